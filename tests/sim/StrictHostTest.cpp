// The simulated host is as strict as a real one: for each of its rules, a
// deliberately faulty module (FaultyEffect.cpp) makes the mistake the rule is
// there for, and the host reports it in its books or refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/SimFrame.h"
#include "sim/SimWorld.h"
#include "tests/sim/FaultyModule.h"

namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return all;
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Output worlds come filled with a pattern: a row the effect skips keeps it,
// at every depth; at 16 bits, where the pattern is no value an effect may
// write, the books name the unwritten pixels.
TEST(StrictHost, OutputPixelsNeverWrittenShowUp) {
  FaultyModule good("none"), faulty("skips-the-last-row");
  auto goodHost = good.OpenWithLayer();
  auto faultyHost = faulty.OpenWithLayer();
  ASSERT_TRUE(goodHost && faultyHost);
  for (const int depth : {8, 16, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    goodHost->settings.bitDepth = faultyHost->settings.bitDepth = static_cast<A_short>(depth);
    ResetBooks(*faultyHost);
    const SimFrameResult want = RenderFrame(*goodHost, SimFrameRequest{});
    const SimFrameResult got = RenderFrame(*faultyHost, SimFrameRequest{});
    EXPECT_TRUE(want.bookProblems.empty()) << Lines(want.bookProblems);
    ASSERT_EQ(got.err, PF_Err_NONE);
    ASSERT_EQ(got.height, 4);
    const int64_t bpp = BytesPerPixel(depth);
    for (A_long y = 0; y < got.height; ++y) {
      for (A_long x = 0; x < got.width; ++x) {
        const size_t at = static_cast<size_t>(y * got.rowBytes + x * bpp);
        EXPECT_EQ(PixelUnwritten(&got.pixels[at], depth), y == 3) << x << ", " << y;
        EXPECT_FALSE(PixelUnwritten(&want.pixels[at], depth)) << x << ", " << y;
      }
    }
    EXPECT_NE(got.pixels, want.pixels);
    if (depth == 16) {
      EXPECT_TRUE(AnyLineHas(got.bookProblems, "left 6 of 24 output pixels unwritten")) << Lines(got.bookProblems);
    } else {
      EXPECT_TRUE(got.bookProblems.empty()) << Lines(got.bookProblems);
    }
  }
}

}  // namespace
