// The pyramid build (sizes, box filter, premultiplication, out of memory) and
// the bilinear lookup of one level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/MipPyramid.h"

namespace {

// An ARGB world of any depth, filled from straight 0..1 values.
struct TestImage {
  int width = 0;
  int height = 0;
  PixelDepth depth = PixelDepth::Float32;
  std::vector<unsigned char> bytes;

  TestImage(int w, int h, PixelDepth d) : width(w), height(h), depth(d) {
    bytes.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4 * ChannelBytes(d), 0);
  }
  void Set(int x, int y, float r, float g, float b, float a) {
    const float ch[4] = {a, r, g, b};
    const int64_t cb = ChannelBytes(depth);
    unsigned char* p = bytes.data() + (static_cast<int64_t>(y) * width + x) * 4 * cb;
    for (int c = 0; c < 4; ++c, p += cb) {
      if (depth == PixelDepth::Float32) {
        std::memcpy(p, &ch[c], 4);
      } else if (depth == PixelDepth::Bits16) {
        const uint16_t v = static_cast<uint16_t>(std::lround(ch[c] * 32768.0f));
        std::memcpy(p, &v, 2);
      } else {
        *p = static_cast<unsigned char>(std::lround(ch[c] * 255.0f));
      }
    }
  }
  PixelView View(int originX = 0, int originY = 0) const {
    PixelView v;
    v.data = bytes.data();
    v.rowBytes = static_cast<int64_t>(width) * 4 * ChannelBytes(depth);
    v.width = width;
    v.height = height;
    v.originX = originX;
    v.originY = originY;
    v.depth = depth;
    return v;
  }
};

// Deterministic, uneven values (colour and alpha) so that sums and rounding matter.
void FillPattern(TestImage& img) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      img.Set(x, y, std::fmod(0.37f * x + 0.11f * y, 1.0f), std::fmod(0.05f * x * y + 0.3f, 1.0f),
              0.9f - 0.04f * x, std::fmod(0.21f * x + 0.43f * y + 0.1f, 1.0f));
}

TextureSource Texture(const PixelView& pixels, double fullWidth, double fullHeight) {
  TextureSource t;
  t.pixels = pixels;
  t.fullWidth = fullWidth;
  t.fullHeight = fullHeight;
  return t;
}

bool Same(const Rgba& a, const Rgba& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

::testing::AssertionResult TexelIs(const MipLevel& level, int x, int y, const Rgba& want) {
  const float* t = &level.texels[(static_cast<size_t>(y) * level.width + x) * 4];
  const Rgba got{t[0], t[1], t[2], t[3]};
  if (Same(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "texel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", " << got.b
         << ", " << got.a << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
         << want.a << ")";
}

// Naive reference: each level as a grid of Rgba, built from the one before.
using Grid = std::vector<std::vector<Rgba>>;  // [y][x]

Grid BaseGrid(const PixelView& pixels, int w, int h) {
  Grid g(static_cast<size_t>(h), std::vector<Rgba>(static_cast<size_t>(w)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba p = ReadPixel(pixels, x, y);
      g[y][x] = Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
    }
  return g;
}

Grid Halve(const Grid& src) {
  const int h = static_cast<int>(src.size());
  const int w = static_cast<int>(src[0].size());
  const int nw = (w + 1) / 2;
  const int nh = (h + 1) / 2;
  Grid g(static_cast<size_t>(nh), std::vector<Rgba>(static_cast<size_t>(nw)));
  for (int y = 0; y < nh; ++y)
    for (int x = 0; x < nw; ++x) {
      const Rgba& a = src[2 * y][2 * x];
      const Rgba& b = src[2 * y][std::min(2 * x + 1, w - 1)];
      const Rgba& c = src[std::min(2 * y + 1, h - 1)][2 * x];
      const Rgba& d = src[std::min(2 * y + 1, h - 1)][std::min(2 * x + 1, w - 1)];
      g[y][x] = Rgba{((((0.0f + a.r) + b.r) + c.r) + d.r) * 0.25f,
                     ((((0.0f + a.g) + b.g) + c.g) + d.g) * 0.25f,
                     ((((0.0f + a.b) + b.b) + c.b) + d.b) * 0.25f,
                     ((((0.0f + a.a) + b.a) + c.a) + d.a) * 0.25f};
    }
  return g;
}

struct Size {
  int w;
  int h;
};

TEST(BuildMipPyramid, LevelSizesFollowTheFullSizeRoundingUp) {
  struct Case {
    double fullWidth;
    double fullHeight;
    Size base;
    std::vector<Size> levels;
  };
  const Case cases[] = {
      {1920,
       1080,
       {1920, 1080},
       {{960, 540},
        {480, 270},
        {240, 135},
        {120, 68},
        {60, 34},
        {30, 17},
        {15, 9},
        {8, 5},
        {4, 3},
        {2, 2},
        {1, 1}}},
      {3, 1, {3, 1}, {{2, 1}, {1, 1}}},
      {1, 5, {1, 5}, {{1, 3}, {1, 2}, {1, 1}}},
      {100.0000005,
       100.5,
       {100, 101},
       {{50, 51}, {25, 26}, {13, 13}, {7, 7}, {4, 4}, {2, 2}, {1, 1}}},
      {1, 1, {1, 1}, {}},
      {0, 0, {0, 0}, {}},
      {std::nan(""), 0.5, {0, 1}, {}},
      // One side empty: the other still halves, into levels without texels.
      {0, 4, {0, 4}, {{0, 2}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fullWidth << " x " << c.fullHeight);
    MipPyramid pyramid;
    pyramid.levels.resize(3);  // a previous build's levels are dropped
    ASSERT_EQ(BuildMipPyramid(pyramid, Texture(PixelView{}, c.fullWidth, c.fullHeight)), CoreStatus::Ok);
    EXPECT_EQ(pyramid.baseWidth, c.base.w);
    EXPECT_EQ(pyramid.baseHeight, c.base.h);
    ASSERT_EQ(pyramid.levels.size(), c.levels.size());
    for (size_t k = 0; k < c.levels.size(); ++k) {
      EXPECT_EQ(pyramid.levels[k].width, c.levels[k].w) << "level " << k + 1;
      EXPECT_EQ(pyramid.levels[k].height, c.levels[k].h) << "level " << k + 1;
      EXPECT_EQ(pyramid.levels[k].texels.size(),
                static_cast<size_t>(c.levels[k].w) * static_cast<size_t>(c.levels[k].h) * 4);
    }
  }
}

TEST(BuildMipPyramid, ThreeByOneAveragesPairsAndRepeatsTheOddTexel) {
  TestImage img(3, 1, PixelDepth::Float32);
  img.Set(0, 0, 1.0f, 0.0f, 0.5f, 1.0f);
  img.Set(1, 0, 0.0f, 1.0f, 0.25f, 0.5f);
  img.Set(2, 0, 0.5f, 0.5f, 1.0f, 0.25f);
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, Texture(img.View(), 3, 1)), CoreStatus::Ok);
  ASSERT_EQ(pyramid.levels.size(), 2u);
  // Premultiplied texels: (1, 0, 0.5, 1), (0, 0.5, 0.125, 0.5), (0.125, 0.125, 0.25, 0.25).
  EXPECT_TRUE(TexelIs(pyramid.levels[0], 0, 0, Rgba{0.5f, 0.25f, 0.3125f, 0.75f}));
  EXPECT_TRUE(TexelIs(pyramid.levels[0], 1, 0, Rgba{0.125f, 0.125f, 0.25f, 0.25f}));
  EXPECT_TRUE(TexelIs(pyramid.levels[1], 0, 0, Rgba{0.3125f, 0.1875f, 0.28125f, 0.5f}));
}

// Every level equals a naive reference built texel by texel: odd sizes in both
// directions, all three depths, and worlds placed three ways against the full
// size: smaller and offset from the layer origin (texels it does not hold are
// zero), holding every texel with rows longer than the level's, and holding
// every texel from a negative origin.
TEST(BuildMipPyramid, MatchesNaiveReductionAtEveryDepth) {
  struct Case {
    int originX, originY;
    double fullWidth, fullHeight;
    int w, h;
  };
  const Case cases[] = {{1, 0, 6.5, 5.0, 7, 5}, {0, 0, 5.0, 3.0, 5, 3}, {-1, -1, 5.0, 3.0, 5, 3}};
  const PixelDepth depths[] = {PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8};
  for (const Case& c : cases) {
    for (PixelDepth depth : depths) {
      SCOPED_TRACE(::testing::Message() << "depth " << static_cast<int>(depth) << ", origin "
                                        << c.originX << ", " << c.originY);
      TestImage img(6, 4, depth);
      FillPattern(img);
      const PixelView view = img.View(c.originX, c.originY);
      MipPyramid pyramid;
      ASSERT_EQ(BuildMipPyramid(pyramid, Texture(view, c.fullWidth, c.fullHeight)), CoreStatus::Ok);
      Grid ref = BaseGrid(view, c.w, c.h);
      ASSERT_EQ(pyramid.levels.size(), 3u);  // 4 x 3, 2 x 2, 1 x 1 or 3 x 2, 2 x 1, 1 x 1
      for (const MipLevel& level : pyramid.levels) {
        ref = Halve(ref);
        ASSERT_EQ(level.height, static_cast<int>(ref.size()));
        ASSERT_EQ(level.width, static_cast<int>(ref[0].size()));
        for (int y = 0; y < level.height; ++y)
          for (int x = 0; x < level.width; ++x) EXPECT_TRUE(TexelIs(level, x, y, ref[y][x]));
      }
    }
  }
}

// Level 0 is read from the world and premultiplied on the fly, whatever its depth.
TEST(SampleMipLevel, LevelZeroIsPremultipliedAtEveryDepth) {
  const PixelDepth depths[] = {PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8};
  for (PixelDepth depth : depths) {
    SCOPED_TRACE(::testing::Message() << "depth " << static_cast<int>(depth));
    TestImage img(1, 1, depth);
    img.Set(0, 0, 1.0f, 0.0f, 0.0f, 0.5f);
    MipPyramid pyramid;
    ASSERT_EQ(BuildMipPyramid(pyramid, Texture(img.View(), 1, 1)), CoreStatus::Ok);
    const float a = ReadPixel(img.View(), 0, 0).a;  // 0.5, or 128/255 at 8 bits
    const Rgba got = SampleMipLevel(img.View(), pyramid, OutsideMode::ExtendEdge, 0, 0.5, 0.5);
    EXPECT_TRUE(Same(got, Rgba{a, 0.0f, 0.0f, a}));
  }
}

TEST(BuildMipPyramid, SizesThatCannotBeHeldAreOutOfMemoryAndLeaveItEmpty) {
  struct Case {
    double fullWidth;
    double fullHeight;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e6, 1e6},      // 2.5e11 texels in the first level
      {3e9, 2},        // beyond the int range: clamped, still far too many
      {inf, inf},      // clamped to the int range in both directions
      {32768, 32770},  // first level just above the element limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fullWidth << " x " << c.fullHeight);
    MipPyramid pyramid;
    ASSERT_EQ(BuildMipPyramid(pyramid, Texture(PixelView{}, 4, 4)), CoreStatus::Ok);
    ASSERT_FALSE(pyramid.levels.empty());
    EXPECT_EQ(BuildMipPyramid(pyramid, Texture(PixelView{}, c.fullWidth, c.fullHeight)), CoreStatus::OutOfMemory);
    EXPECT_TRUE(pyramid.levels.empty());
    EXPECT_EQ(pyramid.baseWidth, 0);
    EXPECT_EQ(pyramid.baseHeight, 0);
  }
}

// A hand-made 4 x 2 level with distinct texels (red carries the column, green the row).
MipPyramid FourByTwoLevel() {
  MipPyramid p;
  p.baseWidth = 8;
  p.baseHeight = 4;
  MipLevel level;
  level.width = 4;
  level.height = 2;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const float t[4] = {0.125f * (x + 1), 0.25f * (y + 1), 0.5f, 1.0f};
      level.texels.insert(level.texels.end(), t, t + 4);
    }
  p.levels.push_back(std::move(level));
  return p;
}

TEST(SampleMipLevel, WrapsTheFourTapsByOutsideMode) {
  const MipPyramid pyramid = FourByTwoLevel();
  const float col[4] = {0.125f, 0.25f, 0.375f, 0.5f};
  struct Case {
    OutsideMode mode;
    double x;
    float wantRed;
  };
  const Case cases[] = {
      // x = 0.25: taps at columns -1 and 0, weights 0.25 and 0.75.
      {OutsideMode::Repeat, 0.25, col[3] * 0.25f + col[0] * 0.75f},
      {OutsideMode::Mirror, 0.25, col[0] * 0.25f + col[0] * 0.75f},
      {OutsideMode::ExtendEdge, 0.25, col[0] * 0.25f + col[0] * 0.75f},
      {OutsideMode::Black, 0.25, col[0] * 0.25f + col[0] * 0.75f},
      // x = 4.0: taps at columns 3 and 4, weights 0.5 each.
      {OutsideMode::Repeat, 4.0, col[0] * 0.5f + col[3] * 0.5f},
      {OutsideMode::Mirror, 4.0, col[3] * 0.5f + col[3] * 0.5f},
      {OutsideMode::Black, 4.0, col[3] * 0.5f + col[3] * 0.5f},
      // Inside: plain interpolation of columns 1 and 2.
      {OutsideMode::Black, 2.25, col[2] * 0.75f + col[1] * 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " x " << c.x);
    const Rgba got = SampleMipLevel(PixelView{}, pyramid, c.mode, 1, c.x, 0.5);
    EXPECT_EQ(got.r, c.wantRed);
    EXPECT_EQ(got.g, 0.25f);
    EXPECT_EQ(got.a, 1.0f);
  }
}

TEST(SampleMipLevel, WeightsBothAxesInSinglePrecision) {
  const MipPyramid pyramid = FourByTwoLevel();
  // x = 1.8, y = 1.3: columns 1, 2 and rows 0, 1 with fx = 0.3, fy = 0.8 (rounded to float).
  const Rgba got = SampleMipLevel(PixelView{}, pyramid, OutsideMode::Black, 1, 1.8, 1.3);
  const float fx = static_cast<float>((1.8 - 0.5) - 1.0);
  const float fy = static_cast<float>(1.3 - 0.5);
  const float w00 = (1.0f - fy) * (1.0f - fx), w10 = (1.0f - fy) * fx;
  const float w01 = (1.0f - fx) * fy, w11 = fy * fx;
  EXPECT_EQ(got.r, ((0.375f * w10 + 0.25f * w00) + 0.25f * w01) + 0.375f * w11);
  EXPECT_EQ(got.g, ((0.25f * w10 + 0.25f * w00) + 0.5f * w01) + 0.5f * w11);
}

TEST(SampleMipLevel, LevelsThatDoNotExistOrHoldNoTexelsReadZero) {
  MipPyramid pyramid = FourByTwoLevel();
  const Rgba zero{};
  EXPECT_TRUE(Same(SampleMipLevel(PixelView{}, pyramid, OutsideMode::Repeat, 2, 1.0, 1.0), zero));
  EXPECT_TRUE(Same(SampleMipLevel(PixelView{}, pyramid, OutsideMode::Repeat, -1, 1.0, 1.0), zero));
  pyramid.levels[0].texels.resize(12);  // shorter than 4 x 2 texels
  EXPECT_TRUE(Same(SampleMipLevel(PixelView{}, pyramid, OutsideMode::Repeat, 1, 3.5, 1.5), zero));
  pyramid.baseWidth = 0;  // empty base: nothing to read at level 0
  TestImage img(1, 1, PixelDepth::Float32);
  img.Set(0, 0, 1, 1, 1, 1);
  EXPECT_TRUE(Same(SampleMipLevel(img.View(), pyramid, OutsideMode::Repeat, 0, 0.5, 0.5), zero));
}

}  // namespace
