// The footprint estimate, the anisotropic sampler, and the Mipmap path of the
// shader on a receding checkerboard plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Footprint.h"
#include "core/MipPyramid.h"
#include "core/MipSampling.h"
#include "core/PixelShader.h"
#include "core/TextureSampling.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A float ARGB world filled from straight colour.
struct FloatImage {
  int width = 0;
  int height = 0;
  std::vector<float> argb;

  FloatImage(int w, int h) : width(w), height(h), argb(static_cast<size_t>(w) * h * 4, 0.0f) {}
  void Set(int x, int y, Rgba c) {
    float* p = &argb[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = c.a;
    p[1] = c.r;
    p[2] = c.g;
    p[3] = c.b;
  }
  void Fill(Rgba c) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Set(x, y, c);
  }
  PixelView View() const {
    PixelView v;
    v.data = reinterpret_cast<const unsigned char*>(argb.data());
    v.rowBytes = static_cast<int64_t>(width) * 16;
    v.width = width;
    v.height = height;
    return v;
  }
  TextureSource Texture() const {
    TextureSource t;
    t.pixels = View();
    t.fullWidth = width;
    t.fullHeight = height;
    return t;
  }
};

bool Same(const Rgba& a, const Rgba& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// ---------------------------------------------------------------- sampler

MapSettings SamplerSettings(OutsideMode outside) {
  MapSettings s;
  s.filter = FilterMode::Mipmap;
  s.outside = outside;
  return s;
}

TEST(SampleMipAniso, SmallFootprintsOrNoPyramidGiveExactlyTheBilinearSample) {
  FloatImage img(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      img.Set(x, y, Rgba{0.1f * x, 0.05f * y + 0.2f, 0.3f, 0.125f * (x ^ y) + 0.1f});
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, img.Texture()), CoreStatus::Ok);
  TextureSource withPyramid = img.Texture();
  withPyramid.pyramid = &pyramid;
  struct Case {
    Vec2d dX;
    Vec2d dY;
    bool usePyramid;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}, true},        // no estimate
      {{1.001, 0}, {0, 0.5}, true},  // exactly at the limit
      {{0.6, 0.8}, {-0.7, 0.7}, true},
      {{0.2, 0}, {0, 1.0009}, true},  // longer vector along y, still within
      {{kNaN, 0}, {0, 30}, true},     // a length that does not compare: dX rules, no minification
      {{30, 0}, {0, 30}, false},      // minified, but no pyramid
  };
  const OutsideMode modes[] = {OutsideMode::Black, OutsideMode::Repeat, OutsideMode::Mirror};
  const FilterMode filters[] = {FilterMode::Mipmap, FilterMode::Nearest};
  for (const Case& c : cases)
    for (OutsideMode mode : modes)
      for (FilterMode filter : filters) {
        SCOPED_TRACE(::testing::Message()
                     << "dX (" << c.dX.x << ", " << c.dX.y << ") dY (" << c.dY.x << ", " << c.dY.y
                     << ") mode " << static_cast<int>(mode) << " filter "
                     << static_cast<int>(filter));
        MapSettings s = SamplerSettings(mode);
        s.filter = filter;
        MapSettings bilinear = s;
        bilinear.filter = FilterMode::Bilinear;
        const TextureSource plain = img.Texture();
        const TextureSource& tex = c.usePyramid ? withPyramid : plain;
        for (double u : {0.33, 0.01, 1.1}) {
          const double v = 0.71;
          const Rgba want = SampleTexture(plain, bilinear, u, v);
          EXPECT_TRUE(Same(SampleMipAniso(tex, s, u, v, c.dX, c.dY), want)) << "u " << u;
        }
      }
  // The positions above are not texel centres, so Nearest would have differed.
  MapSettings nearest = SamplerSettings(OutsideMode::Repeat);
  nearest.filter = FilterMode::Nearest;
  MapSettings bilinear = nearest;
  bilinear.filter = FilterMode::Bilinear;
  EXPECT_FALSE(Same(SampleTexture(img.Texture(), nearest, 0.33, 0.71),
                    SampleTexture(img.Texture(), bilinear, 0.33, 0.71)));
}

// Each level holds one uniform, distinct red, so the result tells which levels
// were read and how they were blended.
struct TaggedPyramid {
  FloatImage base{8, 8};
  MipPyramid pyramid;
  TextureSource texture;
  static float Red(int level) { return 0.125f * static_cast<float>(level + 1); }

  TaggedPyramid() {
    base.Fill(Rgba{Red(0), 0.0f, 0.0f, 1.0f});
    pyramid.baseWidth = 8;
    pyramid.baseHeight = 8;
    for (int k = 1; k <= 3; ++k) {
      MipLevel level;
      level.width = 8 >> k;
      level.height = 8 >> k;
      for (int i = 0; i < level.width * level.height; ++i) {
        const float t[4] = {Red(k), 0.0f, 0.0f, 1.0f};
        level.texels.insert(level.texels.end(), t, t + 4);
      }
      pyramid.levels.push_back(std::move(level));
    }
    texture = base.Texture();
    texture.pyramid = &pyramid;
  }
};

TEST(SampleMipAniso, LevelFollowsTheMinorLengthUntilTheTapsRunOut) {
  const TaggedPyramid tagged;
  auto blend = [](int l0, double lod) {
    const float frac = static_cast<float>(lod - l0);
    return (TaggedPyramid::Red(l0 + 1) - TaggedPyramid::Red(l0)) * frac + TaggedPyramid::Red(l0);
  };
  struct Case {
    const char* what;
    Vec2d dX;
    Vec2d dY;
    float wantRed;
  };
  const Case cases[] = {
      {"8 and 2: 4 taps on level 1", {8, 0}, {0, 2}, TaggedPyramid::Red(1)},
      {"4 and 1: 4 taps on level 0", {0, 4}, {1, 0}, TaggedPyramid::Red(0)},
      {"40 and 1: 16 taps, levels 1 and 2", {40, 0}, {0, 1}, blend(1, std::log2(2.5))},
      {"3 and 3: one tap, levels 1 and 2", {3, 0}, {0, 3}, blend(1, std::log2(3.0))},
      {"no minor length: 16 taps on level 0", {2, 0}, {0, 0}, TaggedPyramid::Red(0)},
      {"beyond the last level: clamped to it", {0, 1000}, {1000, 0}, TaggedPyramid::Red(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rgba got = SampleMipAniso(tagged.texture, SamplerSettings(OutsideMode::ExtendEdge), 0.5,
                                    0.5, c.dX, c.dY);
    EXPECT_FLOAT_EQ(got.r, c.wantRed);
    EXPECT_FLOAT_EQ(got.a, 1.0f);
  }
  const Rgba w = SampleMipAniso(tagged.texture, SamplerSettings(OutsideMode::ExtendEdge), 0.5, 0.5,
                                {40, 0}, {0, 1});
  EXPECT_NEAR((w.r - TaggedPyramid::Red(1)) / (TaggedPyramid::Red(2) - TaggedPyramid::Red(1)), 0.32,
              0.005);
}

// With the sample centred on the texture's left (or top) border and Black,
// the taps beyond it are skipped but still counted, so the kept fraction of
// the taps shows their number and which vector they run along.
TEST(SampleMipAniso, TapsRunAlongTheLongerVectorAndBlackSkipsThoseOutside) {
  FloatImage img(64, 64);
  img.Fill(Rgba{0.8f, 0.4f, 0.2f, 1.0f});
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, img.Texture()), CoreStatus::Ok);
  TextureSource tex = img.Texture();
  tex.pyramid = &pyramid;
  struct Case {
    const char* what;
    Vec2d dX;
    Vec2d dY;
    bool atLeftBorder;  // else at the top border
    int taps;
    int kept;  // taps not beyond the border under Black
  };
  const Case cases[] = {
      {"1.5 and 1.5: one tap on the border", {1.5, 0}, {0, 1.5}, true, 1, 1},
      {"3 and 1", {3, 0}, {0, 1}, true, 3, 2},
      {"4 and 1", {4, 0}, {0, 1}, true, 4, 2},
      {"4.2 and 1: rounded up to 5", {4.2, 0}, {0, 1}, true, 5, 3},
      {"8 and 2", {8, 0}, {0, 2}, true, 4, 2},
      {"17 and 1: capped at 16", {17, 0}, {0, 1}, true, 16, 8},
      {"40 and 1: capped at 16", {40, 0}, {0, 1}, true, 16, 8},
      {"along dY when it is longer", {0, 2}, {0, 5}, false, 3, 2},
      {"not across the left border when dY is longer", {2, 0}, {0, 5}, true, 3, 3},
      {"along dX when dY's length does not compare", {5, 0}, {kNaN, 0}, true, 16, 8},
      {"along dX even when dX points down", {0, 5}, {2, 0}, false, 3, 2},
      {"diagonal", {-3, 3}, {0.45, 0.45}, true, 7, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Left border: s = 0 at t = 0.5; top border: t = 0 (V goes up, so v = 1) at s = 0.5.
    const double u = c.atLeftBorder ? 0.0 : 0.5;
    const double v = c.atLeftBorder ? 0.5 : 1.0;
    const Rgba black = SampleMipAniso(tex, SamplerSettings(OutsideMode::Black), u, v, c.dX, c.dY);
    const float share = static_cast<float>(c.kept) / static_cast<float>(c.taps);
    EXPECT_FLOAT_EQ(black.a, share);
    EXPECT_FLOAT_EQ(black.r, 0.8f * share);
    EXPECT_FLOAT_EQ(black.b, 0.2f * share);
    // Extend edge counts every tap: the full colour.
    const Rgba edge =
        SampleMipAniso(tex, SamplerSettings(OutsideMode::ExtendEdge), u, v, c.dX, c.dY);
    EXPECT_FLOAT_EQ(edge.a, 1.0f);
    EXPECT_FLOAT_EQ(edge.r, 0.8f);
  }
}

TEST(SampleMipAniso, TinyOrEmptyBases) {
  // 1 x 1: no levels, so a minified sample reads level 0 alone, premultiplied.
  FloatImage one(1, 1);
  one.Set(0, 0, Rgba{1.0f, 0.5f, 0.0f, 0.5f});
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, one.Texture()), CoreStatus::Ok);
  ASSERT_TRUE(pyramid.levels.empty());
  TextureSource tex = one.Texture();
  tex.pyramid = &pyramid;
  const Rgba got =
      SampleMipAniso(tex, SamplerSettings(OutsideMode::ExtendEdge), 0.5, 0.5, {40, 0}, {0, 1});
  EXPECT_FLOAT_EQ(got.r, 0.5f);
  EXPECT_FLOAT_EQ(got.g, 0.25f);
  EXPECT_FLOAT_EQ(got.b, 0.0f);
  EXPECT_FLOAT_EQ(got.a, 0.5f);
  // A base without texels: minified samples are transparent black.
  MipPyramid empty;
  empty.baseWidth = 0;
  empty.baseHeight = 1;
  tex.pyramid = &empty;
  EXPECT_TRUE(Same(
      SampleMipAniso(tex, SamplerSettings(OutsideMode::Repeat), 0.5, 0.5, {4, 0}, {0, 4}), Rgba{}));
}

// ---------------------------------------------------------------- footprint

// A UV pass of float U, V and coverage channels, each in its own buffer.
struct UvPass {
  int width = 0;
  int height = 0;
  std::vector<float> u, v, mask;

  UvPass(int w, int h)
      : width(w), height(h), u(static_cast<size_t>(w) * h), v(u.size()), mask(u.size()) {}
  void Set(int x, int y, float uu, float vv, float c) {
    const size_t i = static_cast<size_t>(y) * width + x;
    u[i] = uu;
    v[i] = vv;
    mask[i] = c;
  }
  ChannelView Channel(const std::vector<float>& data) const {
    ChannelView c;
    c.data = reinterpret_cast<const unsigned char*>(data.data());
    c.pixelStride = 4;
    c.rowBytes = static_cast<int64_t>(width) * 4;
    c.width = width;
    c.height = height;
    return c;
  }
  UvSource Source(double scaleX = 1.0, double scaleY = 1.0) const {
    UvSource s;
    s.u = Channel(u);
    s.v = Channel(v);
    s.mask = Channel(mask);
    s.scaleX = scaleX;
    s.scaleY = scaleY;
    return s;
  }
};

// U and V are stored straight, so the probe sees them whatever the coverage.
MapSettings FootprintSettings() {
  MapSettings s;
  s.uvPremultiplied = false;
  s.filter = FilterMode::Mipmap;
  return s;
}

// 64 x 32 texels: position (64 U, 32 (1 - V)).
TextureSource FootprintTexture() {
  TextureSource t;
  t.fullWidth = 64;
  t.fullHeight = 32;
  return t;
}

TEST(ProbeTexelPosition, NeedsHalfTheMaskLevelAtEveryMaskDepth) {
  struct Case {
    PixelDepth depth;
    float floatValue;  // the coverage as stored, for Float32
    uint16_t stored;   // the coverage as stored, for the integer depths
    float maskLevel;
    bool present;
  };
  const Case cases[] = {
      {PixelDepth::Float32, 0.5f, 0, 1.0f, true},
      {PixelDepth::Float32, 0.4999f, 0, 1.0f, false},
      {PixelDepth::Float32, 2.0f, 0, 1.0f, true},
      {PixelDepth::Bits16, 0, 16384, 1.0f, true},
      {PixelDepth::Bits16, 0, 16383, 1.0f, false},
      {PixelDepth::Bits8, 0, 128, 1.0f, true},
      {PixelDepth::Bits8, 0, 127, 1.0f, false},
      {PixelDepth::Bits8, 0, 77, 0.5f, true},   // 0.302 of 0.5
      {PixelDepth::Bits8, 0, 63, 0.5f, false},  // 0.247 of 0.5
      {PixelDepth::Bits8, 0, 1, 0.0f, true},    // mask level floored at 1e-6
      {PixelDepth::Bits8, 0, 0, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "depth " << static_cast<int>(c.depth) << " stored " << c.stored << " float "
                 << c.floatValue << " mask level " << c.maskLevel);
    unsigned char bytes[4] = {};
    if (c.depth == PixelDepth::Float32) {
      std::memcpy(bytes, &c.floatValue, 4);
    } else if (c.depth == PixelDepth::Bits16) {
      std::memcpy(bytes, &c.stored, 2);
    } else {
      bytes[0] = static_cast<unsigned char>(c.stored);
    }
    UvPass pass(1, 1);
    pass.Set(0, 0, 0.25f, 0.75f, 0.0f);
    UvSource uv = pass.Source();
    uv.mask.data = bytes;
    uv.mask.depth = c.depth;
    MapSettings s = FootprintSettings();
    s.maskLevel = c.maskLevel;
    const float level = c.maskLevel > 1e-6f ? c.maskLevel : 1e-6f;
    const std::optional<Vec2d> p =
        ProbeTexelPosition(uv, s, FootprintTexture(), 1.0f / level, 0, 0);
    ASSERT_EQ(p.has_value(), c.present);
    if (p) {
      // Stored straight, multiplied and divided by the coverage again.
      EXPECT_NEAR(p->x, 16.0, 1e-5);
      EXPECT_NEAR(p->y, 8.0, 1e-5);
    }
  }
}

// Three columns around the pixel at (1, 1) of a 3 x 3 pass; all rows alike, so dY is (0, 0).
struct Neighbours {
  float uLeft, vLeft, cLeft;
  float uRight, vRight, cRight;
  float cCentre;
};

Footprint FootprintOf(const Neighbours& n) {
  UvPass pass(3, 3);
  for (int y = 0; y < 3; ++y) {
    pass.Set(0, y, n.uLeft, n.vLeft, n.cLeft);
    pass.Set(1, y, 0.5f, 0.5f, n.cCentre);
    pass.Set(2, y, n.uRight, n.vRight, n.cRight);
  }
  return EstimateFootprint(pass.Source(), FootprintSettings(), FootprintTexture(), 1, 1);
}

TEST(EstimateFootprint, TakesTheShorterOneSidedDifference) {
  struct Case {
    const char* what;
    Neighbours n;
    Vec2d wantDX;
  };
  const Case cases[] = {
      {"forward shorter", {0.25f, 0.5f, 1, 0.625f, 0.5f, 1, 1}, {8, 0}},
      {"backward shorter", {0.25f, 0.5f, 1, 0.875f, 0.5f, 1, 1}, {16, 0}},
      // forward (8, 0) and backward (0, 8): equal lengths take forward.
      {"tie takes forward", {0.5f, 0.75f, 1, 0.625f, 0.5f, 1, 1}, {8, 0}},
      {"right border: backward", {0.25f, 0.5f, 1, 0.5625f, 0.5f, 0, 1}, {16, 0}},
      {"right neighbour below half the mask level",
       {0.25f, 0.5f, 1, 0.5625f, 0.5f, 0.49f, 1},
       {16, 0}},
      {"left border: forward", {0.375f, 0.5f, 0, 0.875f, 0.5f, 1, 1}, {24, 0}},
      {"both neighbours missing", {0.25f, 0.5f, 0, 0.875f, 0.5f, 0, 1}, {0, 0}},
      {"no centre", {0.25f, 0.5f, 1, 0.875f, 0.5f, 1, 0.2f}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Footprint fp = FootprintOf(c.n);
    EXPECT_DOUBLE_EQ(fp.dX.x, c.wantDX.x);
    EXPECT_DOUBLE_EQ(fp.dX.y, c.wantDX.y);
    EXPECT_EQ(fp.dY.x, 0.0);
    EXPECT_EQ(fp.dY.y, 0.0);
  }
}

// On a pass whose position grows with the square of the distance from pixel 5
// (and is uncovered before it, so the forward difference is taken), the
// result shows both the probe step and the factor.
TEST(EstimateFootprint, StepIsTheRoundedScaleAndTheFactorRestoresOnePixel) {
  struct Case {
    double scale;
    int step;
  };
  const Case cases[] = {{0.4, 1}, {1.0, 1}, {1.49, 1}, {2.0, 2}, {2.5, 3}, {3.6, 4}};
  for (bool alongY : {false, true}) {
    UvPass pass(12, 12);
    for (int a = 0; a < 12; ++a)
      for (int b = 0; b < 12; ++b) {
        const int j = (alongY ? b : a) - 5;                // distance along the axis under test
        const float q = static_cast<float>(j * j) / 4.0f;  // position in texels
        const float u = alongY ? 0.5f : q / 64.0f;
        const float v = alongY ? 1.0f - q / 32.0f : 0.5f;
        pass.Set(a, b, u, v, j < 0 ? 0.0f : 1.0f);
      }
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (alongY ? "y" : "x") << " scale " << c.scale);
      const UvSource uv = alongY ? pass.Source(1.0, c.scale) : pass.Source(c.scale, 1.0);
      const Footprint fp = EstimateFootprint(uv, FootprintSettings(), FootprintTexture(), 5, 5);
      const double want = (c.step * c.step / 4.0) * (c.scale / c.step);
      const Vec2d along = alongY ? fp.dY : fp.dX;
      const Vec2d across = alongY ? fp.dX : fp.dY;
      EXPECT_DOUBLE_EQ(alongY ? along.y : along.x, want);
      EXPECT_EQ(alongY ? along.x : along.y, 0.0);
      EXPECT_EQ(across.x, 0.0);
      EXPECT_EQ(across.y, 0.0);
    }
  }
}

// ---------------------------------------------------------------- why it exists

// A ground plane seen from above, receding to a horizon: a 2-texel checkerboard
// of 512 x 512 texels spread over a plane 8 wide and 64 deep.
TEST(MipmapPath, RecedingCheckerboardConvergesToItsMeanWhereBilinearAliases) {
  const int W = 256, H = 256;
  const double horizon = 32.0, focal = 256.0, cameraHeight = 4.0, halfWidth = 4.0, depth = 64.0;
  UvPass pass(W, H);
  std::vector<double> distance(static_cast<size_t>(W) * H, 0.0);
  for (int y = 0; y < H; ++y) {
    const double below = y + 0.5 - horizon;
    if (below <= 0.0) continue;
    const double z = focal * cameraHeight / below;
    for (int x = 0; x < W; ++x) {
      const double wx = (x + 0.5 - W / 2.0) * z / focal;
      if (std::fabs(wx) > halfWidth || z > depth) continue;
      pass.Set(x, y, static_cast<float>((wx + halfWidth) / (2 * halfWidth)),
               static_cast<float>(z / depth), 1.0f);
      distance[static_cast<size_t>(y) * W + x] = z;
    }
  }
  FloatImage checker(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const float c = ((x / 2 + y / 2) % 2 == 0) ? 1.0f : 0.0f;
      checker.Set(x, y, Rgba{c, c, c, 1.0f});
    }
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, checker.Texture()), CoreStatus::Ok);

  MapSettings settings;
  settings.samplesPerSide = 1;
  settings.outside = OutsideMode::Repeat;
  const UvSource uv = pass.Source();
  auto farRms = [&](FilterMode filter, const MipPyramid* p, int& count) {
    MapSettings s = settings;
    s.filter = filter;
    TextureSource tex = checker.Texture();
    tex.pyramid = p;
    double sum = 0.0;
    count = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Far enough (depth 24 and more) that one pixel covers at least two
        // squares each way: 6 texels across, 4.5 and more in depth.
        if (distance[static_cast<size_t>(y) * W + x] < 24.0) continue;
        const Rgba px = ShadePixel(uv, tex, s, x, y);
        const double e = px.r - 0.5;
        sum += e * e;
        ++count;
      }
    return std::sqrt(sum / count);
  };
  int nBilinear = 0, nMipmap = 0;
  const double bilinear = farRms(FilterMode::Bilinear, nullptr, nBilinear);
  const double mipmap = farRms(FilterMode::Mipmap, &pyramid, nMipmap);
  char line[160];
  std::snprintf(line, sizeof line, "far-field RMS error over %d pixels: bilinear %.4f, mipmap %.4f",
                nBilinear, bilinear, mipmap);
  std::printf("%s\n", line);
  RecordProperty("far_rms_bilinear", std::to_string(bilinear));
  RecordProperty("far_rms_mipmap", std::to_string(mipmap));
  ASSERT_GT(nBilinear, 200);
  EXPECT_GT(bilinear, 0.2);  // aliasing: samples land on black or white squares
  EXPECT_LT(mipmap, bilinear * 0.25);
}

}  // namespace
