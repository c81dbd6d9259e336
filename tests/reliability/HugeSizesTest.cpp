// Sizes and rectangles at the ends of the 32-bit range, as a host may report
// them: the frame renders or reports out of memory, never anything else, and
// the sanitizers see no overflow or stray read. Where a size only moves the
// frame, the pixels must equal those of the ordinary frame.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "tests/reliability/SweepScene.h"

namespace reliability {
namespace {

constexpr A_long kMax = INT32_MAX, kMin = INT32_MIN;
constexpr PF_LRect kAll{kMin, kMin, kMax, kMax};
constexpr PF_LRect kInputExtent{0, 0, kW, kH};
constexpr PF_LRect kTextureExtent{0, 0, kTW, kTH};

PF_CheckoutResult Answer(const PF_LRect& extent, A_long refWidth, A_long refHeight) {
  PF_CheckoutResult r{};
  r.result_rect = r.max_result_rect = extent;
  r.ref_width = refWidth;
  r.ref_height = refHeight;
  return r;
}

// Channels of 64 x 64 real floats holding the scene's 16 x 12 UV in their
// corner (zero elsewhere), so that a chunk may claim a larger size while every
// read the frame makes still lands in memory the host owns.
void RoomyChannels(SimHost& host, int32_t reportedWidth, int32_t reportedHeight) {
  SimLayer& input = host.layers["uv"];
  for (SimChannel& c : input.channels) {
    SimChannel roomy = Channel(c.name, 64, 64, 0.0f);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        roomy.values[static_cast<size_t>(y * 64 + x)] = c.values[static_cast<size_t>(y * kW + x)];
    roomy.reportedWidth = reportedWidth;
    roomy.reportedHeight = reportedHeight;
    c = std::move(roomy);
  }
}

enum class Expect { Render, SamePixels, OutOfMemory };

struct HugeCase {
  const char* what;
  Scene scene;
  std::function<void(SimHost&)> arrange;
  PF_LRect rect;
  Expect expect;
  std::function<void(SimHost&)> baseline;  // for SamePixels: how the ordinary frame is set up
};

const Scene kChannelsMip{"", true, 1, 3, 2, true, 50, 1, 32};
const Scene kChannelsMipNoGrain{"", true, 1, 3, 2, false, 50, 1, 32};
const Scene kChannelsBilinear{"", true, 1, 2, 1, true, 50, 1, 16};
const Scene kPixelsMip{"", false, 1, 3, 2, false, 50, 1, 32};
const Scene kPixelsMipGrain{"", false, 1, 3, 2, true, 50, 1, 32};
const Scene kPixelsCleanUv{"", false, 2, 3, 1, false, 0, 1, 32};

auto Answers(std::map<A_long, PF_CheckoutResult> answers) {
  return [answers](SimHost& h) { h.checkoutAnswers = answers; };
}

auto Downsample(PF_RationalScale x, PF_RationalScale y) {
  return [x, y](SimHost& h) {
    h.settings.downsampleX = x;
    h.settings.downsampleY = y;
  };
}

// The layers lie at (dx, dy): input, texture stays, glare moves with the input.
auto Shifted(A_long dx, A_long dy) {
  return [dx, dy](SimHost& h) {
    h.checkoutAnswers[0] = Answer(kAll, kW, kH);
    h.renderHooks.worldOriginShifts[0] = {dx, dy};
    h.renderHooks.worldOriginShifts[3] = {dx, dy};
  };
}

TEST(HugeSizes, LimitSizesFromTheHostRenderOrRunOutOfMemory) {
  const PF_LRect top{kMax - kW, kMax - kH, kMax, kMax};
  const PF_LRect bottom{kMin, kMin, kMin + kW, kMin + kH};
  const HugeCase cases[] = {
      {"input extent and size at the limits", kChannelsMip, Answers({{0, Answer(kAll, kMax, kMax)}}), kWholeFrame, Expect::Render, {}},
      {"input size 1 x 1", kChannelsMip, Answers({{0, Answer(kInputExtent, 1, 1)}}), kWholeFrame, Expect::Render, {}},
      {"input size at the negative limit", kChannelsMip, Answers({{0, Answer(kInputExtent, kMin, kMin)}}), kWholeFrame, Expect::Render, {}},
      {"input extent empty", kChannelsMip, Answers({{0, Answer(PF_LRect{0, 0, 0, 0}, kW, kH)}}), kWholeFrame, Expect::Render, {}},
      {"texture size at the limits, mipmap", kChannelsMip, Answers({{2, Answer(kTextureExtent, kMax, kMax)}}), kWholeFrame, Expect::OutOfMemory, {}},
      {"texture 2^31 - 1 x 1, mipmap", kChannelsMip, Answers({{2, Answer(kTextureExtent, kMax, 1)}}), kWholeFrame, Expect::OutOfMemory, {}},
      {"texture 2^20 x 1, mipmap (a pyramid of 8 MB)", kChannelsMip, Answers({{2, Answer(kTextureExtent, 1 << 20, 1)}}), kWholeFrame, Expect::Render, {}},
      {"texture size at the limits, bilinear", kChannelsBilinear, Answers({{2, Answer(kTextureExtent, kMax, kMax)}}), kWholeFrame, Expect::Render, {}},
      {"texture size at the negative limit, mipmap", kChannelsMip, Answers({{2, Answer(kTextureExtent, kMin, kMin)}}), kWholeFrame, Expect::Render, {}},
      {"texture probe extent at the limits", kChannelsMip, Answers({{1, Answer(kAll, kMax, kMax)}}), kWholeFrame, Expect::Render, {}},
      {"downsample 2^31 - 1, mipmap", kChannelsMip, Downsample({kMax, 1}, {kMax, 1}), kWholeFrame, Expect::OutOfMemory, {}},
      {"downsample 2^31 - 1, layer pixels, clean UV", kPixelsCleanUv, Downsample({kMax, 1}, {kMax, 1}), kWholeFrame, Expect::Render, {}},
      {"downsample 1 / (2^31 - 1)", kChannelsMip, Downsample({1, static_cast<A_u_long>(kMax)}, {1, static_cast<A_u_long>(kMax)}), kWholeFrame, Expect::Render, {}},
      {"downsample negative", kChannelsMip, Downsample({-3, 1}, {kMin, 1}), kWholeFrame, Expect::Render, {}},
      {"output at the top of the range", kPixelsMip, Shifted(kMax - kW, kMax - kH), top, Expect::SamePixels, {}},
      {"output at the bottom of the range", kPixelsMip, Shifted(kMin, kMin), bottom, Expect::SamePixels, {}},
      // The grain cleaner's padded grid would reach past the range: it cannot be had.
      {"output at the top of the range, grain", kPixelsMipGrain, Shifted(kMax - kW, kMax - kH), top, Expect::OutOfMemory, {}},
      {"output at the bottom of the range, grain", kPixelsMipGrain, Shifted(kMin, kMin), bottom, Expect::OutOfMemory, {}},
      {"output at the top of the range, channels", kChannelsMip, [](SimHost& h) { h.checkoutAnswers[0] = Answer(kAll, kW, kH); }, top, Expect::Render, {}},
      {"request at the limits", kChannelsMip, {}, kAll, Expect::Render, {}},
      {"chunks claiming 2^31 - 1 x 2^31 - 1 for as large an input", kChannelsMip,
       [](SimHost& h) {
         RoomyChannels(h, kMax, kMax);
         h.checkoutAnswers[0] = Answer(kInputExtent, kMax, kMax);
       },
       kWholeFrame, Expect::SamePixels, [](SimHost& h) { RoomyChannels(h, kW, kH); }},
      {"chunks claiming 2^31 - 1 x 2^31 - 1 for as large an input, no grain", kChannelsMipNoGrain,
       [](SimHost& h) {
         RoomyChannels(h, kMax, kMax);
         h.checkoutAnswers[0] = Answer(kInputExtent, kMax, kMax);
       },
       kWholeFrame, Expect::SamePixels, [](SimHost& h) { RoomyChannels(h, kW, kH); }},
      // The grain region (the whole claimed chunk at that scale) cannot be had;
      // the final render, which would read where the host has no memory, never runs.
      {"chunks claiming 2^31 - 1 x 2^31 - 1 for a 1 x 1 input, grain", kChannelsMip,
       [](SimHost& h) {
         RoomyChannels(h, kMax, kMax);
         h.checkoutAnswers[0] = Answer(kInputExtent, 1, 1);
       },
       kWholeFrame, Expect::OutOfMemory, {}},
  };
  for (const HugeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = SceneHost(c.scene, 2);
    ASSERT_TRUE(host);
    if (c.arrange) c.arrange(*host);
    const FrameRun run = RunFrame(*host, FaultPlan{}, -1, c.rect);
    EXPECT_FALSE(run.preRenderFailed);
    EXPECT_EQ(run.err, c.expect == Expect::OutOfMemory ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE);
    EXPECT_TRUE(run.problems.empty()) << Lines(run.problems);
    if (c.expect == Expect::SamePixels) {
      auto plain = SceneHost(c.scene, 2);
      ASSERT_TRUE(plain);
      if (c.baseline) c.baseline(*plain);
      const FrameRun ordinary = RunFrame(*plain);
      ASSERT_EQ(ordinary.err, PF_Err_NONE);
      EXPECT_FALSE(ordinary.pixels.empty());
      EXPECT_EQ(run.pixels, ordinary.pixels);
    }
  }
}

}  // namespace
}  // namespace reliability
