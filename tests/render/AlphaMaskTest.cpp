// The input's alpha laid out on the channels' pixel grid, on the effect's own
// function: each channel pixel takes the world pixel under its centre.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/AlphaMask.h"

namespace {

// An 8-bit alpha world of w x h at (ox, oy) whose pixel (x, y) holds 10 * x + y + 1.
struct AlphaWorld {
  std::vector<unsigned char> bytes;
  ChannelView view;
  // The view points into this object's own buffer, so a copied AlphaWorld would still read the
  // original's bytes. Values come from world coordinates, not buffer positions: a tile at (2, 1)
  // starts with 10 * 2 + 1 + 1 = 22, so a mask that mishandles the origin reads a wrong value.
  AlphaWorld(int w, int h, int ox, int oy) : bytes(static_cast<size_t>(w * h * 4)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes[static_cast<size_t>((y * w + x) * 4)] = static_cast<unsigned char>(10 * (ox + x) + (oy + y) + 1);
    view.data = bytes.data();
    view.pixelStride = 4;
    view.rowBytes = w * 4;
    view.width = w;
    view.height = h;
    view.originX = ox;
    view.originY = oy;
    view.depth = PixelDepth::Bits8;
  }
  static float At(int x, int y) { return static_cast<float>(10 * x + y + 1) / 255.0f; }
};

// Reads over every pixel of these tests' channels.
constexpr AlphaMaskReads kEverywhere{-1000, -1000, 2000, 2000, 0};

UvSource Uv(int width, int height, double sx, double sy) {
  UvSource uv;
  uv.u.width = width;
  uv.u.height = height;
  uv.scaleX = sx;
  uv.scaleY = sy;
  return uv;
}

TEST(AlphaMask, EachChannelPixelReadsTheWorldPixelUnderItsCentre) {
  const struct { const char* what; int ox, oy, w, h; double sx, sy; int uw, uh; int x0, y0, x1, y1; } cases[] = {
      {"half resolution", 0, 0, 4, 3, 2.0, 2.0, 8, 6, 0, 0, 8, 6},
      {"a third, one axis", 0, 0, 3, 6, 3.0, 1.0, 9, 6, 0, 0, 9, 6},
      {"a tile with its margin", 2, 1, 3, 2, 2.0, 2.0, 16, 12, 4, 2, 10, 6},
      {"a tile reaching past the channels", -1, -1, 4, 3, 2.0, 2.0, 4, 2, 0, 0, 4, 2},
      {"channels of 1.5 times the render size", 0, 0, 4, 4, 1.5, 1.5, 6, 6, 0, 0, 6, 6},
      {"channels smaller than the render", 0, 0, 8, 8, 0.5, 0.5, 4, 4, 0, 0, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AlphaWorld world(c.w, c.h, c.ox, c.oy);
    const UvSource uv = Uv(c.uw, c.uh, c.sx, c.sy);
    std::vector<float> storage;
    ChannelView mask;
    ASSERT_EQ(AlphaMaskOnUvGrid(world.view, uv, kEverywhere, storage, mask), PF_Err_NONE);
    EXPECT_EQ(mask.originX, c.x0);
    EXPECT_EQ(mask.originY, c.y0);
    EXPECT_EQ(mask.width, c.x1 - c.x0);
    EXPECT_EQ(mask.height, c.y1 - c.y0);
    EXPECT_EQ(mask.depth, PixelDepth::Float32);
    for (int y = c.y0 - 1; y <= c.y1; ++y) {
      for (int x = c.x0 - 1; x <= c.x1; ++x) {
        const int wx = static_cast<int>(std::floor((x + 0.5) / c.sx));
        const int wy = static_cast<int>(std::floor((y + 0.5) / c.sy));
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1 && wx >= c.ox && wx < c.ox + c.w &&
                            wy >= c.oy && wy < c.oy + c.h;
        // The very value the alpha view reads there (8-bit 10 * wx + wy + 1).
        EXPECT_EQ(ReadChannel(mask, x, y), inside ? ReadChannel(world.view, wx, wy) : 0.0f) << x << ", " << y;
        if (inside) {
          EXPECT_NEAR(ReadChannel(mask, x, y), AlphaWorld::At(wx, wy), 1e-6f) << x << ", " << y;
        }
      }
    }
  }
}

// Only the part the render of the output can read is laid out: the
// output's part of the channels, grown by the cleaner's reach or by the
// samples' and footprints' own (the scale rounded up, plus 2).
TEST(AlphaMask, OnlyWhatTheOutputReadsIsLaidOut) {
  const AlphaWorld world(80, 60, 0, 0);
  const struct { AlphaMaskReads reads; int x0, x1, y0, y1; } cases[] = {
      {{40, 20, 4, 6, 0}, 17, 25, 7, 16},
      {{40, 20, 4, 6, 12}, 8, 34, 0, 25},
      {{-30, 50, 10, 40, 0}, 0, 0, 0, 0},  // nothing of the world under it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x0);
    std::vector<float> storage;
    ChannelView mask;
    ASSERT_EQ(AlphaMaskOnUvGrid(world.view, Uv(40, 30, 0.5, 0.5), c.reads, storage, mask), PF_Err_NONE);
    EXPECT_EQ(mask.width, c.x1 - c.x0);
    if (c.x1 == c.x0) continue;
    EXPECT_EQ(mask.originX, c.x0);
    EXPECT_EQ(mask.originY, c.y0);
    EXPECT_EQ(mask.height, c.y1 - c.y0);
    EXPECT_EQ(ReadChannel(mask, c.x0, c.y0), ReadChannel(world.view, 2 * c.x0 + 1, 2 * c.y0 + 1));
    EXPECT_EQ(ReadChannel(mask, c.x1 - 1, c.y1 - 1), ReadChannel(world.view, 2 * c.x1 - 1, 2 * c.y1 - 1));
  }
}

TEST(AlphaMask, ScaleOneIsTheAlphaViewAndABadScaleMapsNothing) {
  const AlphaWorld world(4, 3, 0, 0);
  std::vector<float> storage{1.0f};
  ChannelView mask;
  ASSERT_EQ(AlphaMaskOnUvGrid(world.view, Uv(4, 3, 1.0, 1.0), kEverywhere, storage, mask), PF_Err_NONE);
  EXPECT_EQ(mask.data, world.view.data);  // no copy
  EXPECT_EQ(mask.depth, PixelDepth::Bits8);
  EXPECT_TRUE(storage.empty());
  for (const double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(AlphaMaskOnUvGrid(world.view, Uv(8, 6, bad, 2.0), kEverywhere, storage, mask), PF_Err_NONE);
    EXPECT_EQ(mask.data, nullptr);
    EXPECT_EQ(ReadChannel(mask, 0, 0), 0.0f);
  }
}

}  // namespace
