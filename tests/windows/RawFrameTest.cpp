// The raw frame files and their comparison: a difference must be found,
// measured in the depth's own units and placed at its pixel and channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/windows/RawFrame.h"

namespace {

// Fills the bytes with a pattern in which neighbours differ, so a mix-up of position would show.
RawFrame Frame(int depth, int width = 3, int height = 2) {
  RawFrame f;
  f.depth = depth;
  f.width = width;
  f.height = height;
  f.pixels.resize(static_cast<size_t>(width * height * 4 * (depth / 8)));
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<unsigned char>(i * 7 + 1);
  // The byte pattern could form NaNs or extreme values as floats, so each is replaced by its byte
  // offset over 100; value 9, at byte 36, becomes 0.36.
  if (depth == 32) {
    for (size_t i = 0; i < f.pixels.size(); i += 4) {
      const float v = static_cast<float>(i) / 100.0f;
      std::memcpy(&f.pixels[i], &v, 4);
    }
  }
  return f;
}

// The index counts channel values and not bytes, so value 9 is channel 1 of pixel 2.
void SetFloat(RawFrame& f, size_t value, float v) { std::memcpy(&f.pixels[value * 4], &v, 4); }
float GetFloat(const RawFrame& f, size_t value) {
  float v;
  std::memcpy(&v, &f.pixels[value * 4], 4);
  return v;
}

// Each case changes a copy of one frame and states the expected finding. A largest of -1 means
// that the exact size is not compared.
TEST(RawFrame, ComparisonMeasuresAndPlacesTheLargestDifference) {
  const struct Case {
    const char* what;
    int depth;
    std::function<void(RawFrame&)> change;
    bool comparable, identical;
    double largest;
    int x, y, channel;
    bool accepted;
  } cases[] = {
      {"same bytes", 8, [](RawFrame&) {}, true, true, 0, -1, -1, -1, true},
      {"8-bit one step", 8, [](RawFrame& f) { f.pixels[4 * 4 + 2] += 1; }, true, false, 1, 1, 1, 2, true},
      {"8-bit the larger of two", 8,
       [](RawFrame& f) {
         // Channel 1 of the first pixel changes by 1 and the last value by 3, so the later, larger
         // difference must replace the earlier one.
         f.pixels[1] -= 1;
         f.pixels[23] += 3;
       },
       true, false, 3, 2, 1, 3, false},
      {"float one ulp", 32,
       [](RawFrame& f) { SetFloat(f, 9, std::nextafter(GetFloat(f, 9), 2.0f)); }, true, false, -1, 2,
       0, 1, true},
      {"float NaN", 32, [](RawFrame& f) { SetFloat(f, 0, std::numeric_limits<float>::quiet_NaN()); },
       true, false, std::numeric_limits<double>::infinity(), 0, 0, 0, false},
      {"other size", 8, [](RawFrame& f) { f.width = 2; }, false, false, 0, -1, -1, -1, false},
      {"other depth", 8, [](RawFrame& f) { f.depth = 16; }, false, false, 0, -1, -1, -1, false},
      {"bytes missing", 8, [](RawFrame& f) { f.pixels.pop_back(); }, false, false, 0, -1, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RawFrame expected = Frame(c.depth);
    RawFrame actual = expected;
    c.change(actual);
    const FrameDifference d = CompareRawFrames(expected, actual);
    EXPECT_EQ(d.comparable, c.comparable);
    EXPECT_EQ(d.identical, c.identical);
    // The remaining fields carry a measurement only when the frames could be compared and differ.
    if (!c.comparable || c.identical) continue;
    // Skipped for the one-ulp case, whose difference near 0.36 is about 3e-8. That it lies under
    // the accepted 1e-6 is checked below.
    if (c.largest >= 0) {
      EXPECT_EQ(d.largest, c.largest);
    }
    EXPECT_EQ(d.x, c.x);
    EXPECT_EQ(d.y, c.y);
    if (c.channel >= 0) {
      EXPECT_EQ(d.channel, c.channel);
    }
    EXPECT_EQ(d.largest <= AcceptedDifference(c.depth), c.accepted) << d.largest;
  }
}

// Both bytes of one value change, yet the result must be one value differing by 1. Comparing byte
// by byte would report two differences, the larger being 255.
TEST(RawFrame, SixteenBitDifferenceIsInCodeSteps) {
  RawFrame a = Frame(16), b = a;
  a.pixels[2] = 0xFF;
  a.pixels[3] = 0x00;  // 255
  b.pixels[2] = 0x00;
  b.pixels[3] = 0x01;  // 256
  const FrameDifference d = CompareRawFrames(a, b);
  EXPECT_EQ(d.largest, 1.0);
  EXPECT_EQ(d.valuesDiffering, 1);
  EXPECT_EQ(d.channel, 1);
}

TEST(RawFrame, FilesRoundTripAndBadHeadersAreRefused) {
  const RawFrame frame = Frame(32, 5, 4);
  const std::vector<unsigned char> bytes = EncodeRawFrame(frame);
  // The header plus 5 * 4 pixels of 16 bytes each, 336 in all.
  ASSERT_EQ(bytes.size(), 16u + 5 * 4 * 16);
  RawFrame back;
  std::string error;
  ASSERT_TRUE(DecodeRawFrame(bytes, back, error)) << error;
  EXPECT_TRUE(CompareRawFrames(frame, back).identical);

  // Each case damages a single byte of a good file, and the reason text shows which check refused
  // it. The height case has a valid header: 5 rows need 400 pixel bytes where 320 are present.
  const struct {
    const char* what;
    size_t at;
    unsigned char value;
    const char* reason;
  } bad[] = {
      {"magic", 0, 'X', "not a raw frame"},
      {"depth", 4, 24, "depth 24"},
      {"zero width", 8, 0, "out of range"},
      {"height", 12, 5, "pixel bytes where the header says"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    std::vector<unsigned char> damaged = bytes;
    damaged[b.at] = b.value;
    EXPECT_FALSE(DecodeRawFrame(damaged, back, error));
    EXPECT_NE(error.find(b.reason), std::string::npos) << error;
  }
  std::vector<unsigned char> huge = bytes;
  // The third byte of the width adds 65536 to the 5 already there, which exceeds the limit of
  // 32768.
  huge[10] = 0x01;  // width 65541
  EXPECT_FALSE(DecodeRawFrame(huge, back, error));
  // One byte short of a header with the magic intact, so the length test is what must refuse it.
  EXPECT_FALSE(DecodeRawFrame(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 15), back, error));
}

}  // namespace
