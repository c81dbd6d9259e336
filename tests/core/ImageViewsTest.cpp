/*
 * Checks how ReadChannel and ReadPixel turn a layer coordinate into a stored value and then into a
 * float, at 8-bit, 16-bit and float depth. The tests build a small buffer, take a view of it with
 * a chosen origin and read through that view. Values are compared exactly, and reads outside the
 * view or without data must give zero.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/ImageViews.h"
#include "tests/core/SpineTestWorlds.h"

namespace {

TEST(ReadChannel, ConvertsEachDepthToFloat) {
  struct Case {
    PixelDepth depth;
    double stored;
    float expected;
  };
  // The 8-bit expectations multiply by 1.0f / 255.0f because the comparison is exact, and dividing
  // by 255 may round to a different float.
  const Case cases[] = {
      {PixelDepth::Float32, 1.5, 1.5f},
      {PixelDepth::Float32, -0.25, -0.25f},
      {PixelDepth::Bits16, 32768, 1.0f},
      {PixelDepth::Bits16, 16384, 0.5f},
      {PixelDepth::Bits16, 65535, 65535.0f / 32768.0f},  // not clipped on reading
      {PixelDepth::Bits8, 255, 1.0f},
      {PixelDepth::Bits8, 128, 128.0f * (1.0f / 255.0f)},
      {static_cast<PixelDepth>(7), 51, 51.0f * (1.0f / 255.0f)},  // unknown codes read as 8-bit
  };
  for (const Case& c : cases) {
    TestWorld w(c.depth, 2, 2);
    w.SetRaw(1, 1, 3, c.stored);
    EXPECT_EQ(ReadChannel(w.Channel(3), 1, 1), c.expected)
        << "depth " << static_cast<int>(c.depth) << " stored " << c.stored;
    EXPECT_EQ(ReadChannel(w.Channel(3), 0, 1), 0.0f);
  }
}

TEST(ReadChannel, LayerCoordinatesAndBounds) {
  for (PixelDepth depth : kAllDepths) {
    TestWorld w(depth, 3, 2, /*padBytes=*/5);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) w.Set(x, y, Rgba{0.0f, 0.0f, 0.0f, 1.0f});
    // The pixel is the layer coordinate minus the origin: (12, -3) becomes (2, 1), the last pixel
    // of the 3 x 2 world.
    const ChannelView alpha = w.Channel(0, /*originX=*/10, /*originY=*/-4);
    struct Case {
      int x, y;
      float expected;
    };
    const Case cases[] = {
        {10, -4, 1.0f}, {12, -3, 1.0f},     // first and last pixel
        {9, -4, 0.0f},  {13, -4, 0.0f},     // left of / right of the view
        {10, -5, 0.0f}, {10, -2, 0.0f},     // above / below
        {INT_MIN, INT_MIN, 0.0f}, {INT_MAX, INT_MAX, 0.0f},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ReadChannel(alpha, c.x, c.y), c.expected) << c.x << "," << c.y;
    }
  }
}

TEST(ReadChannel, ExtremeOriginsDoNotWrap) {
  TestWorld w(PixelDepth::Float32, 2, 1);
  w.Set(1, 0, Rgba{0.0f, 0.0f, 0.0f, 1.0f});
  ChannelView v = w.Channel(0, INT_MAX - 1, 0);
  EXPECT_EQ(ReadChannel(v, INT_MAX, 0), 1.0f);
  EXPECT_EQ(ReadChannel(v, INT_MIN, 0), 0.0f);  // would land inside with 32-bit wrap-around
  v = w.Channel(0, INT_MIN, 0);
  EXPECT_EQ(ReadChannel(v, INT_MIN + 1, 0), 1.0f);
  // The offset INT_MAX - INT_MIN is 4294967295, which does not fit a 32-bit int, so the
  // subtraction needs a wider type.
  EXPECT_EQ(ReadChannel(v, INT_MAX, 0), 0.0f);
}

TEST(ReadChannel, AuxiliaryChannelStride) {
  // A 3-dimensional float chunk: channel k of pixel (x, y) at (y * width + x) * 3 + k.
  std::vector<float> chunk(2 * 2 * 3);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i);
  ChannelView v;
  // Starts at k = 1. Steps of 12 bytes (3 floats) and 24 bytes (2 pixels) take (1, 1) to element
  // (1 * 2 + 1) * 3 + 1 = 10, and each element holds its own index.
  v.data = reinterpret_cast<const unsigned char*>(chunk.data()) + 1 * sizeof(float);
  v.pixelStride = 12;
  v.rowBytes = 24;
  v.width = 2;
  v.height = 2;
  v.depth = PixelDepth::Float32;
  EXPECT_EQ(ReadChannel(v, 0, 0), 1.0f);
  EXPECT_EQ(ReadChannel(v, 1, 0), 4.0f);
  EXPECT_EQ(ReadChannel(v, 1, 1), 10.0f);
}

TEST(ReadViews, NullDataReadsZeroEverywhere) {
  ChannelView c;
  // A nonzero size puts 0, 5 and 99 inside the bounds, so the zeros there come from the missing
  // data.
  c.width = c.height = 100;
  PixelView p;
  p.width = p.height = 100;
  for (int xy : {0, 5, 99, -1}) {
    EXPECT_EQ(ReadChannel(c, xy, xy), 0.0f);
    const Rgba px = ReadPixel(p, xy, xy);
    EXPECT_EQ(px.r, 0.0f);
    EXPECT_EQ(px.g, 0.0f);
    EXPECT_EQ(px.b, 0.0f);
    EXPECT_EQ(px.a, 0.0f);
  }
}

TEST(ReadPixel, ArgbOrderInEveryDepth) {
  struct Case {
    PixelDepth depth;
    double a, r, g, b;  // stored codes
    Rgba expected;
  };
  const float k8 = 1.0f / 255.0f;
  // The last row has alpha 0.5 yet expects red -1 and green 2 unchanged: colour is neither
  // multiplied by alpha nor clamped.
  const Case cases[] = {
      {PixelDepth::Bits8, 255, 10, 20, 30, {10 * k8, 20 * k8, 30 * k8, 1.0f}},
      {PixelDepth::Bits16, 32768, 8192, 16384, 0, {0.25f, 0.5f, 0.0f, 1.0f}},
      {PixelDepth::Float32, 0.5, -1.0, 2.0, 0.125, {-1.0f, 2.0f, 0.125f, 0.5f}},
  };
  for (const Case& c : cases) {
    TestWorld w(c.depth, 3, 2, /*padBytes=*/3);
    w.SetRaw(2, 1, 0, c.a);
    w.SetRaw(2, 1, 1, c.r);
    w.SetRaw(2, 1, 2, c.g);
    w.SetRaw(2, 1, 3, c.b);
    const PixelView v = w.View(-1, 4);
    // With origin (-1, 4), layer (1, 5) is pixel (2, 1), the one set above.
    const Rgba p = ReadPixel(v, 1, 5);
    EXPECT_EQ(p.r, c.expected.r);
    EXPECT_EQ(p.g, c.expected.g);
    EXPECT_EQ(p.b, c.expected.b);
    EXPECT_EQ(p.a, c.expected.a);
    for (int x : {-2, 2}) {  // just outside either side of the row
      const Rgba o = ReadPixel(v, x, 5);
      EXPECT_EQ(o.a + o.r + o.g + o.b, 0.0f);
    }
    EXPECT_EQ(ReadPixel(v, 1, 6).a, 0.0f);
    EXPECT_EQ(ReadPixel(v, 0, 4).a, 0.0f);  // a different, still empty pixel
  }
}

}  // namespace
