/*
 * These tests pin down how a UV pass is turned into output pixels, from decoding a single UV value
 * up to shading a whole pixel. Each test builds small in-memory images, wraps them as UV and
 * texture sources, sets the options, and compares the result with numbers worked out by hand or
 * with the lower-level functions called directly. Expected colours are straight, not multiplied by
 * alpha, and the ramp texture makes a sampled colour readable as the position that was sampled.
 * The sources only view the pixels of their helper objects, so those must outlive every shading
 * call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Footprint.h"
#include "core/MipPyramid.h"
#include "core/MipSampling.h"
#include "core/PixelShader.h"
#include "core/ShadingPath.h"
#include "core/TextureSampling.h"
#include "tests/core/SpineTestWorlds.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The checks are non-fatal, so all four channels are reported for one mismatch. A NaN result fails
// at any tolerance, and a tolerance of 0 demands equality.
void ExpectRgba(const Rgba& got, const Rgba& want, float tol) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  EXPECT_NEAR(got.a, want.a, tol);
}

// A UV pass in an ARGB world as the input layer carries it: U red, V green,
// coverage blue. Values are stored as given (premultiplied or not).
struct UvWorld {
  TestWorld world;
  UvSource source;
  UvWorld(PixelDepth depth, int w, int h, int originX = 0, int originY = 0) : world(depth, w, h) {
    // Channels are numbered in ARGB order, so 0 is alpha and red, green and blue are 1 to 3. The
    // origin shifts the coordinates used for reading: with originX = 5, world pixel 1 is read at x
    // = 6.
    source.u = world.Channel(1, originX, originY);
    source.v = world.Channel(2, originX, originY);
    source.mask = world.Channel(3, originX, originY);
  }
  // Takes world coordinates, without the origin. The world's alpha is fixed at 1 because coverage
  // travels in blue.
  void Set(int x, int y, float u, float v, float c) { world.Set(x, y, Rgba{u, v, c, 1.0f}); }
};

// A 64 x 64 float texture whose red is s and green is t, so bilinear sampling
// inside it returns the sampled position itself.
struct RampTexture {
  TestWorld world{PixelDepth::Float32, 64, 64};
  TextureSource source;
  RampTexture() {
    // Each texel stores the position of its own centre. Texels 31 and 32 hold 31.5/64 and 32.5/64,
    // so a bilinear sample at 0.5, midway between them, gives exactly 0.5. This breaks down within
    // half a texel of the border, where there is no second texel to blend with.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) world.Set(x, y, Rgba{(x + 0.5f) / 64, (y + 0.5f) / 64, 0.0f, 1.0f});
    source.pixels = world.View();
    source.fullWidth = source.fullHeight = 64;
  }
};

MapSettings Settings(OutputMode output, int samples = 1) {
  MapSettings s;
  s.output = output;
  s.samplesPerSide = samples;
  // With V not flipped, the sampled t equals v, so the ramp's green can be compared with V
  // directly.
  s.vGoesUp = false;
  return s;
}

TEST(DecodeUvAt, CoverageAndPremultiplication) {
  struct Case {
    const char* name;
    float u, v, c;
    bool premultiplied;
    MaskSource mask;
    UvSample expected;
  };
  // Straight UVs are multiplied by coverage while premultiplied ones pass through: 0.6 * 0.5 = 0.3
  // in the straight case. Negative or non-finite coverage counts as 0, which wipes straight UVs
  // but leaves premultiplied ones as stored. A non-finite U or V, including one produced by the
  // multiplication (3e38 * 10 overflows a float), clears all three values, so the sample reads as
  // uncovered.
  const Case cases[] = {
      {"premultiplied", 0.3f, 0.2f, 0.5f, true, MaskSource::BlueChannel, {0.3f, 0.2f, 0.5f}},
      {"straight", 0.6f, 0.2f, 0.5f, false, MaskSource::BlueChannel, {0.3f, 0.1f, 0.5f}},
      {"alpha mask reads the mask view", 0.6f, 0.2f, 0.5f, false, MaskSource::Alpha, {0.3f, 0.1f, 0.5f}},
      {"no mask", 0.6f, 0.2f, 0.25f, false, MaskSource::None, {0.6f, 0.2f, 1.0f}},
      {"negative coverage", 0.6f, 0.2f, -0.5f, false, MaskSource::BlueChannel, {0.0f, 0.0f, 0.0f}},
      {"negative coverage premultiplied", 0.6f, 0.2f, -0.5f, true, MaskSource::BlueChannel, {0.6f, 0.2f, 0.0f}},
      {"infinite coverage", 0.6f, 0.2f, kInf, false, MaskSource::BlueChannel, {0.0f, 0.0f, 0.0f}},
      {"NaN coverage", 0.6f, 0.2f, kNaN, true, MaskSource::BlueChannel, {0.6f, 0.2f, 0.0f}},
      {"NaN u", kNaN, 0.2f, 1.0f, true, MaskSource::BlueChannel, {0.0f, 0.0f, 0.0f}},
      {"infinite v", 0.5f, -kInf, 1.0f, true, MaskSource::None, {0.0f, 0.0f, 0.0f}},
      {"overflowing product", 3e38f, 0.2f, 10.0f, false, MaskSource::BlueChannel, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UvWorld uv(PixelDepth::Float32, 1, 1);
    uv.Set(0, 0, c.u, c.v, c.c);
    MapSettings s;
    s.uvPremultiplied = c.premultiplied;
    s.maskSource = c.mask;
    // The results are compared exactly below, so the decoding may not add any rounding beyond the
    // one float product.
    const UvSample d = DecodeUvAt(uv.source, s, 0, 0);
    EXPECT_EQ(d.uPremul, c.expected.uPremul);
    EXPECT_EQ(d.vPremul, c.expected.vPremul);
    EXPECT_EQ(d.coverage, c.expected.coverage);
  }
}

TEST(DecodeUvAt, IntegerDepthsAndOutsideTheView) {
  for (PixelDepth depth : kAllDepths) {
    UvWorld uv(depth, 2, 1, /*originX=*/5);
    uv.Set(1, 0, 0.75f, 0.25f, 0.5f);
    MapSettings s;
    s.uvPremultiplied = false;
    // Integer depths round what was stored, so the exact expectation is built from the values read
    // back, not from 0.75 and 0.5.
    const float u = ReadChannel(uv.source.u, 6, 0);
    const float c = ReadChannel(uv.source.mask, 6, 0);
    const UvSample d = DecodeUvAt(uv.source, s, 6, 0);
    EXPECT_EQ(d.uPremul, u * c);
    EXPECT_EQ(d.coverage, c);
    // Guards against both reads being wrong in the same way: 0.75 * 0.5 = 0.375, with room for
    // 8-bit rounding.
    EXPECT_NEAR(d.uPremul, 0.375f, 0.003f);
    // The view is 2 pixels wide from x = 5, so it ends at x = 6 and x = 7 is the first column
    // outside. Reading there must give an uncovered sample.
    const UvSample out = DecodeUvAt(uv.source, s, 7, 0);
    EXPECT_EQ(out.coverage, 0.0f);
    EXPECT_EQ(out.uPremul, 0.0f);
  }
}

TEST(ShadePixel, OutputModesAtOneSample) {
  struct Case {
    const char* name;
    OutputMode output;
    float u, v, c;  // stored premultiplied unless `straight`
    bool straight;
    float maskLevel;
    bool maskToAlpha;
    bool flipU;
    Rgba expected;
  };
  const OutputMode kMap = OutputMode::MappedTexture, kClean = OutputMode::CleanUv,
                   kDiagUv = OutputMode::DiagnosticUv, kDiagMask = OutputMode::DiagnosticMask;
  // Coverage just over 1 still shows white in the mask view, while 1.01 turns red. Clean UV
  // divides by coverage (0.15 / 0.5 = 0.3) and limits the result to -0.25..1.25. For mapped
  // output, alpha is coverage over mask level, 0.25 / 0.5 = 0.5, capped at 1; a mask level of 0
  // therefore still gives alpha 1 instead of a division by zero. The mask view shows the raw
  // coverage, so 0.25 stays 0.25 at mask level 0.5.
  const Case cases[] = {
      {"mask at full", kDiagMask, 0.1f, 0.1f, 1.0005f, false, 1, true, false, {1, 1, 1, 1}},
      {"mask over full", kDiagMask, 0.1f, 0.1f, 1.01f, false, 1, true, false, {1, 0, 0, 1}},
      {"mask grey", kDiagMask, 0.1f, 0.1f, 0.25f, false, 0.5f, true, false, {0.25f, 0.25f, 0.25f, 1}},
      {"mask uncovered", kDiagMask, 0.1f, 0.1f, 0.0f, false, 1, true, false, {0, 0, 0, 1}},
      {"mask NaN u", kDiagMask, kNaN, 0.1f, 0.5f, false, 1, true, false, {0, 0, 0, 1}},
      {"uncovered mapped", kMap, 0.5f, 0.5f, 0.0f, false, 1, true, false, {0, 0, 0, 0}},
      {"uncovered clean", kClean, 0.5f, 0.5f, 0.0f, false, 1, true, false, {0, 0, 0, 0}},
      {"uncovered diagnostic uv", kDiagUv, 0.5f, 0.5f, 0.0f, false, 1, true, false, {0, 0, 0, 1}},
      {"NaN u is uncovered", kMap, kNaN, 0.5f, 1.0f, false, 1, true, false, {0, 0, 0, 0}},
      {"clean uv alpha is norm", kClean, 0.15f, 0.1f, 0.5f, false, 1, false, false, {0.3f, 0.2f, 0, 0.5f}},
      {"clean uv straight", kClean, 0.6f, 0.3f, 0.5f, true, 1, true, false, {0.6f, 0.3f, 0, 0.5f}},
      {"clean uv premultiplied", kClean, 0.6f, 0.3f, 0.5f, false, 1, true, false, {1.2f, 0.6f, 0, 0.5f}},
      {"clean uv clamps", kClean, 1.4f, -0.4f, 1.0f, false, 1, true, false, {1.25f, -0.25f, 0, 1}},
      {"diagnostic uv", kDiagUv, 0.5f, 0.2f, 1.0f, false, 1, true, false, {0.5f, 0.2f, 0, 1}},
      {"diagnostic uv outside", kDiagUv, 1.1f, 0.2f, 1.0f, false, 1, true, false, {1, 0.2f, 1, 1}},
      {"diagnostic uv flip", kDiagUv, 0.3f, 0.2f, 1.0f, false, 1, true, true, {0.7f, 0.2f, 0, 1}},
      {"mapped norm to alpha", kMap, 0.125f, 0.125f, 0.25f, false, 0.5f, true, false, {0.5f, 0.5f, 0, 0.5f}},
      {"mapped alpha without mask", kMap, 0.125f, 0.125f, 0.25f, false, 0.5f, false, false, {0.5f, 0.5f, 0, 1}},
      {"mask level near zero", kMap, 0.0625f, 0.0625f, 0.125f, false, 0.0f, true, false, {0.5f, 0.5f, 0, 1}},
  };
  RampTexture tex;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UvWorld uv(PixelDepth::Float32, 1, 1);
    uv.Set(0, 0, c.u, c.v, c.c);
    MapSettings s = Settings(c.output);
    s.uvPremultiplied = !c.straight;
    s.maskLevel = c.maskLevel;
    s.maskToAlpha = c.maskToAlpha;
    s.flipU = c.flipU;
    s.vGoesUp = true;  // the diagnostic view ignores it; the ramp cases sit on t = 0.5
    ExpectRgba(ShadePixel(uv.source, tex.source, s, 0, 0), c.expected, 1e-6f);
  }
}

TEST(ShadePixel, DiagnosticUvUsesTheRanges) {
  UvWorld uv(PixelDepth::Float32, 1, 1);
  uv.Set(0, 0, 0.4f, 0.1f, 1.0f);
  MapSettings s = Settings(OutputMode::DiagnosticUv);
  // U is rescaled to its range: (0.4 - 0.2) / (0.6 - 0.2) = 0.5. Blue at 1 marks a value outside
  // the range, here caused by V alone.
  s.uMin = 0.2;
  s.uMax = 0.6;
  s.vMin = 0.3;
  s.vMax = 0.3;  // empty: every other V is far outside
  ExpectRgba(ShadePixel(uv.source, TextureSource{}, s, 0, 0), Rgba{0.5f, 0.0f, 1.0f, 1.0f}, 1e-6f);
}

TEST(ShadePixel, TransparentTextureGivesTransparentBlack) {
  TestWorld world(PixelDepth::Bits8, 2, 2);
  // The hidden colour is white, so any leak of it into the result would show. With zero alpha
  // there is nothing to divide by, and the result must be exactly zero.
  world.Fill(Rgba{1.0f, 1.0f, 1.0f, 0.0f});
  TextureSource tex{world.View(), 2, 2, nullptr};
  UvWorld uv(PixelDepth::Float32, 1, 1);
  uv.Set(0, 0, 0.5f, 0.5f, 1.0f);
  // One sample and several samples take different paths through the shader, so both are checked.
  for (int n : {1, 3}) {
    ExpectRgba(ShadePixel(uv.source, tex, Settings(OutputMode::MappedTexture, n), 0, 0), Rgba{}, 0.0f);
  }
}

TEST(ShadePixel, OneSampleReadsTheUvPixelUnderTheCentre) {
  // U of UV-source pixel (x, y) is x / 16 and V is y / 16.
  UvWorld uv(PixelDepth::Float32, 12, 12, /*originX=*/-2, /*originY=*/-2);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) uv.Set(x, y, (x - 2) / 16.0f, (y - 2) / 16.0f, 1.0f);
  struct Case {
    double scaleX, scaleY;
    int x, y;
    int px, py;
  };
  // The pixel read is floor((x + 0.5) * scale). At scale 1.5, x = 2 gives 3.75 and so pixel 3; at
  // scale 0.25, y = 5 gives 1.375 and so pixel 1. The negative case needs a true floor: x = -1
  // gives -0.5, which must become -1, where truncation would give 0.
  const Case cases[] = {
      {1, 1, 3, 4, 3, 4},     {2, 2, 1, 3, 3, 7},   {0.5, 0.5, 3, 2, 1, 1},
      {1.5, 0.25, 2, 5, 3, 1}, {1, 1, -1, -2, -1, -2},
  };
  for (const Case& c : cases) {
    uv.source.scaleX = c.scaleX;
    uv.source.scaleY = c.scaleY;
    // Clean UV output does not depend on the texture, so an empty one will do. Sixteenths are
    // exact in float, which allows the exact comparisons.
    const Rgba got = ShadePixel(uv.source, TextureSource{}, Settings(OutputMode::CleanUv), c.x, c.y);
    EXPECT_EQ(got.r, c.px / 16.0f) << c.scaleX << " " << c.x;
    EXPECT_EQ(got.g, c.py / 16.0f) << c.scaleY << " " << c.y;
  }
}

TEST(ShadePixel, SubSamplesInterpolateByCoverage) {
  // 3 x 3 UV pass, output pixel (1, 1), 2 x 2 sub-samples at scale 1: each
  // sub-column mixes two UV columns 0.25 / 0.75 (likewise in y), and the ramp
  // texture turns every sub-sample's (u, v) into its colour.
  struct Case {
    const char* name;
    float colCoverage[3];
    float rowCoverage[3];
    float meanU, meanV;
  };
  // Sub-sample centres lie at 1.25 and 1.75, between pixel centres 0.5, 1.5 and 2.5, hence the
  // 0.25 / 0.75 weights. With the bottom row uncovered, the lower sub-row takes row 1 alone and V
  // becomes 0.4.
  const Case cases[] = {
      // u: (0.25*0.1 + 0.75*0.5, 0.75*0.5 + 0.25*0.6) = (0.4, 0.525); v: (0.35, 0.525)
      {"all covered", {1, 1, 1}, {1, 1, 1}, (0.4f + 0.525f) / 2, (0.35f + 0.525f) / 2},
      // an uncovered column adds nothing: the first sub-column takes column 1 alone
      {"left column uncovered", {0, 1, 1}, {1, 1, 1}, (0.5f + 0.525f) / 2, (0.35f + 0.525f) / 2},
      {"bottom row uncovered", {1, 1, 1}, {1, 1, 0}, (0.4f + 0.525f) / 2, (0.35f + 0.4f) / 2},
  };
  const float us[3] = {0.1f, 0.5f, 0.6f};
  const float vs[3] = {0.2f, 0.4f, 0.9f};
  RampTexture tex;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UvWorld uv(PixelDepth::Float32, 3, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const float cov = c.colCoverage[x] * c.rowCoverage[y];
        // UVs are stored premultiplied, so an uncovered pixel holds zeros and the interpolated sum
        // has to be divided by the interpolated coverage. Without that division, the missing
        // column would pull U towards 0.
        uv.Set(x, y, us[x] * cov, vs[y] * cov, cov);
      }
    }
    const Rgba got = ShadePixel(uv.source, tex.source, Settings(OutputMode::MappedTexture, 2), 1, 1);
    EXPECT_NEAR(got.r, c.meanU, 1e-6f);
    EXPECT_NEAR(got.g, c.meanV, 1e-6f);
    EXPECT_EQ(got.a, 1.0f);
  }
}

TEST(ShadePixel, SubSampleWithoutCoveredNeighboursKeepsThePixelUv) {
  // At scale 4 the pixel's own UV comes from UV column 2, while its left
  // sub-samples interpolate columns 0 and 1, which are uncovered.
  UvWorld uv(PixelDepth::Float32, 4, 1);
  uv.Set(2, 0, 0.8f, 0.5f, 1.0f);
  uv.source.scaleX = 4.0;
  RampTexture tex;
  // With n = 2 the sub-samples fall at UV positions 1 and 3; position 1 lies between the centres
  // of columns 0 and 1, both uncovered. With n = 4 they fall at 0.5, 1.5, 2.5 and 3.5, so only the
  // third meets column 2 and the others rely on the fallback.
  for (int n : {2, 4}) {
    const Rgba got = ShadePixel(uv.source, tex.source, Settings(OutputMode::MappedTexture, n), 0, 0);
    EXPECT_NEAR(got.r, 0.8f, 1e-6f) << n;
    EXPECT_NEAR(got.g, 0.5f, 1e-6f) << n;
    EXPECT_EQ(got.a, 1.0f) << n;  // every sub-sample was taken
  }
}

TEST(ShadePixel, SupersamplingAveragesTheTexture) {
  // A 2 x 1 texture, opaque red left and transparent right, seen by one pixel
  // whose UV spans it: colour stays pure red, alpha is the covered fraction.
  TestWorld world(PixelDepth::Bits16, 2, 1);
  world.Set(0, 0, Rgba{1.0f, 0.0f, 0.0f, 1.0f});
  world.Set(1, 0, Rgba{0.0f, 1.0f, 0.0f, 0.0f});
  TextureSource tex{world.View(), 2, 1, nullptr};
  UvWorld uv(PixelDepth::Float32, 3, 1);
  // U rises by 1 per pixel, so across the middle pixel it runs from 0 to 1 and the sub-samples
  // land at 1/16, 3/16 and so on up to 15/16. The first four are below 0.5, the border between the
  // two texels.
  uv.Set(0, 0, -0.5f, 0.5f, 1.0f);
  uv.Set(1, 0, 0.5f, 0.5f, 1.0f);
  uv.Set(2, 0, 1.5f, 0.5f, 1.0f);
  MapSettings s = Settings(OutputMode::MappedTexture, 8);
  s.uvPremultiplied = false;
  s.filter = FilterMode::Nearest;
  s.outside = OutsideMode::ExtendEdge;
  const Rgba got = ShadePixel(uv.source, tex, s, 1, 0);
  // Red stays at 1 because colours are summed weighted by alpha and divided by the summed alpha. A
  // plain average would give 0.5 and let in the green hidden in the transparent texel.
  EXPECT_NEAR(got.r, 1.0f, 1e-6f);
  EXPECT_EQ(got.g, 0.0f);
  EXPECT_NEAR(got.a, 0.5f, 1e-6f);  // sub-columns 0..3 of 8 land on the red texel
}

TEST(ShadePixel, MipmapWithoutPyramidIsBilinear) {
  RampTexture tex;
  UvWorld uv(PixelDepth::Float32, 3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) uv.Set(x, y, 0.1f + 0.3f * x, 0.2f + 0.25f * y, 1.0f);
  for (int n : {1, 3}) {
    MapSettings bilinear = Settings(OutputMode::MappedTexture, n);
    MapSettings mip = bilinear;
    mip.filter = FilterMode::Mipmap;
    const Rgba a = ShadePixel(uv.source, tex.source, bilinear, 1, 1);
    const Rgba b = ShadePixel(uv.source, tex.source, mip, 1, 1);
    // Equality is exact because the fallback must be the bilinear path itself, not a mipmap path
    // that comes close to it.
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.a, b.a);
  }
}

TEST(ShadingPath, DecidedFromOutputFilterPyramidAndSamples) {
  MipPyramid pyramid;
  struct Case {
    OutputMode output;
    FilterMode filter;
    bool withPyramid;
    int samples;
    FilterMode sampleFilter;
    ShadingPath path;
  };
  using F = FilterMode;
  using P = ShadingPath;
  const OutputMode mapped = OutputMode::MappedTexture;
  // Eight samples per side is the largest count that still gets a sub-sampled path; nine goes to
  // the per-pixel one. Outputs other than the mapped texture ignore both filter and sample count
  // when the path is chosen.
  const Case cases[] = {
      {mapped, F::Nearest, false, 1, F::Nearest, P::OneSampleNearest},
      {mapped, F::Bilinear, false, 1, F::Bilinear, P::OneSampleBilinear},
      {mapped, F::Mipmap, true, 1, F::Mipmap, P::OneSampleMipmap},
      {mapped, F::Nearest, true, 3, F::Nearest, P::SubSampledNearest},
      {mapped, F::Bilinear, true, 8, F::Bilinear, P::SubSampledBilinear},
      {mapped, F::Mipmap, true, 2, F::Mipmap, P::SubSampledMipmap},
      // Mipmap requested, no pyramid: the texture itself, sampled bilinear.
      {mapped, F::Mipmap, false, 1, F::Bilinear, P::OneSampleBilinear},
      {mapped, F::Mipmap, false, 3, F::Bilinear, P::SubSampledBilinear},
      // Samples below 1 count as 1; beyond the stack arrays, pixel by pixel.
      {mapped, F::Bilinear, false, 0, F::Bilinear, P::OneSampleBilinear},
      {mapped, F::Mipmap, true, 9, F::Mipmap, P::PerPixel},
      {OutputMode::CleanUv, F::Mipmap, true, 3, F::Mipmap, P::Unmapped},
      {OutputMode::DiagnosticUv, F::Nearest, false, 1, F::Nearest, P::Unmapped},
      {OutputMode::DiagnosticMask, F::Bilinear, false, 8, F::Bilinear, P::Unmapped},
  };
  for (const Case& c : cases) {
    MapSettings s = Settings(c.output, c.samples);
    s.filter = c.filter;
    TextureSource texture;
    texture.pyramid = c.withPyramid ? &pyramid : nullptr;
    // The order matters: the filter is resolved against the pyramid first, and the path is chosen
    // from that result. Passing s.filter instead would pick a mipmap path for a texture that has
    // no pyramid.
    const FilterMode sampleFilter = SampleFilterOf(s, texture);
    EXPECT_EQ(sampleFilter, c.sampleFilter);
    EXPECT_EQ(ShadingPathOf(s, sampleFilter), c.path)
        << static_cast<int>(c.output) << " " << static_cast<int>(c.filter) << " " << c.samples;
  }
}

TEST(ShadePixel, MipmapPathSamplesThroughTheFootprint) {
  // U rises 0.1 per UV pixel over a 64-texel texture: about 6.4 texels per
  // output pixel, so the texture is minified and the pyramid is used.
  // An irregular texture, so that averaging along the footprint differs from
  // a single bilinear sample.
  RampTexture tex;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      tex.world.Set(x, y, Rgba{((x * x) % 17) / 16.0f, ((x * 5 + y) % 7) / 6.0f, 0.0f, 1.0f});
  // Built after the ramp has been overwritten, since the levels are computed from the texels
  // present at this moment.
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, tex.source), CoreStatus::Ok);
  tex.source.pyramid = &pyramid;
  UvWorld uv(PixelDepth::Float32, 8, 3);
  auto uAt = [](double x) { return 0.05 + 0.1 * x; };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) uv.Set(x, y, static_cast<float>(uAt(x)), 0.5f, 1.0f);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    MapSettings s = Settings(OutputMode::MappedTexture, n);
    s.filter = FilterMode::Mipmap;
    // The footprint is estimated once for the whole output pixel, in texels per pixel step, and
    // then shared by its sub-samples.
    const Footprint fp = EstimateFootprint(uv.source, s, tex.source, 4, 1);
    // Sub-samples sit n times closer together than pixels, so each covers 1/n of the footprint.
    // About 6.4 texels become 3.2 at n = 2, which is still minified, so the pyramid stays in use.
    const Vec2d dX{fp.dX.x / n, fp.dX.y / n};
    const Vec2d dY{fp.dY.x / n, fp.dY.y / n};
    Rgba sum;
    for (int i = 0; i < n; ++i) {
      // V is constant, so the sub-rows repeat the same samples and only j moves U. For n = 2 the
      // positions are 3.75 and 4.25, giving U = 0.425 and 0.475.
      for (int j = 0; j < n; ++j) {
        // U is linear, so the interpolated sub-sample U is the line's value there.
        const double u = n == 1 ? uAt(4) : uAt(4 + (j + 0.5) / n - 0.5);
        const Rgba t = SampleMipAniso(tex.source, s, static_cast<float>(u), 0.5, dX, dY);
        sum.r += t.r;
        sum.g += t.g;
        sum.a += t.a;
      }
    }
    const Rgba got = ShadePixel(uv.source, tex.source, s, 4, 1);
    // The sampler returns premultiplied colour while the shader returns straight colour, so the
    // sums are divided by the summed alpha. Alpha itself is the mean over all n * n sub-samples.
    EXPECT_NEAR(got.r, sum.r / sum.a, 1e-5f);
    EXPECT_NEAR(got.g, sum.g / sum.a, 1e-5f);
    EXPECT_NEAR(got.a, sum.a / static_cast<float>(n * n), 1e-5f);
  }
}

TEST(ShadePixel, ExtremeScalesStayDefined) {
  UvWorld uv(PixelDepth::Float32, 2, 2);
  uv.world.Fill(Rgba{0.5f, 0.5f, 1.0f, 1.0f});
  RampTexture tex;
  // A scale of 1e12 puts the UV position far beyond the range of a 32-bit int, and NaN has no
  // integer value at all; converting either one directly would be undefined behaviour in C++. Zero
  // collapses all positions onto 0.
  const double scales[] = {1e12, -1e12, std::numeric_limits<double>::quiet_NaN(), 0.0};
  for (double scale : scales) {
    uv.source.scaleX = uv.source.scaleY = scale;
    for (int n : {1, 3}) {
      const Rgba got = ShadePixel(uv.source, tex.source, Settings(OutputMode::MappedTexture, n), 1, 1);
      // Only finite output is required, since no particular colour is meaningful at these scales.
      EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.a)) << scale << " " << n;
    }
  }
}

}  // namespace
