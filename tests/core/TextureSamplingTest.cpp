/*
 * Checks texture sampling in three stages: the mapping from U, V to a normalised position, the
 * folding of a texel index into the texture, and the filtered, premultiplied colour read at the
 * end. The first two are mostly tables fed straight to the function. The sampler tests build a
 * TextureFixture, paint its world, call Finish to hand the pixels to the source, then sample with
 * settings from Plain. Finish has to come before SampleTexture, because the constructor sets only
 * the full size. Where the expected colour comes from ReadPixel, a depth's own rounding does not
 * count as an error.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/TextureSampling.h"
#include "tests/core/SpineTestWorlds.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default tolerance of 0 demands equal channels, which the tests use where the weights and
// stored codes leave no rounding. A NaN in either colour fails at any tolerance.
void ExpectRgba(const Rgba& got, const Rgba& want, float tol = 0.0f) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  EXPECT_NEAR(got.a, want.a, tol);
}

TEST(MapUvToTexture, RangesFlipsAndFineTune) {
  struct Case {
    const char* name;
    MapSettings settings;
    double w, h;  // texture full size
    double u, v;
    double s, t;
  };
  // Applies the edit to a default MapSettings, so a row of the table names just the fields it
  // changes.
  auto make = [](auto edit) {
    MapSettings s;
    edit(s);
    return s;
  };
  // Fine-tuning works backwards from the picture to the texture. Moving by 10% subtracts it, so u
  // 0.6 reads s 0.5; scaling to 200% is stored as its inverse 0.5 and acts about the centre, so
  // 0.5 + (0.75 - 0.5) * 0.5 = 0.625.
  const Case cases[] = {
      {"defaults", MapSettings{}, 8, 8, 0.25, 0.2, 0.25, 0.8},
      {"v goes down", make([](MapSettings& s) { s.vGoesUp = false; }), 8, 8, 0.25, 0.2, 0.25, 0.2},
      {"flip u", make([](MapSettings& s) { s.flipU = true; }), 8, 8, 0.25, 0.2, 0.75, 0.8},
      {"ranges", make([](MapSettings& s) {
         // A range may run downwards: with vMin 1 and vMax 0, v 0.25 gives (0.25 - 1) / (0 - 1) =
         // 0.75. The U range gives (0.75 - 0.5) / 0.5 = 0.5.
         s.uMin = 0.5; s.uMax = 1.0; s.vMin = 1.0; s.vMax = 0.0; s.vGoesUp = false;
       }), 8, 8, 0.75, 0.25, 0.5, 0.75},
      {"move x 10%", make([](MapSettings& s) { s.fineTune = true; s.moveX = 0.1; s.vGoesUp = false; }),
       8, 8, 0.6, 0.5, 0.5, 0.5},
      {"scale x 200%", make([](MapSettings& s) { s.fineTune = true; s.invScaleX = 0.5; s.vGoesUp = false; }),
       8, 8, 0.75, 0.5, 0.625, 0.5},
      {"rotation 90", make([](MapSettings& s) {
         // The cosine comes out near 6e-17 instead of 0, which the 1e-12 tolerance below absorbs.
         // A quarter to the right of the centre turns into a quarter above it: t = 0.5 - 0.25.
         s.fineTune = true; s.cosRot = std::cos(std::numbers::pi / 2); s.sinRot = 1.0; s.vGoesUp = false;
       }), 8, 8, 0.75, 0.5, 0.5, 0.25},
      // The rotation acts in texels: a quarter width to the right becomes two
      // texels up, which is half the height of an 8 x 4 texture.
      {"rotation 90 non-square", make([](MapSettings& s) {
         s.fineTune = true; s.cosRot = std::cos(std::numbers::pi / 2); s.sinRot = 1.0; s.vGoesUp = false;
       }), 8, 4, 0.75, 0.5, 0.5, 0.0},
      {"fine-tune off ignores its fields", make([](MapSettings& s) {
         s.moveX = 0.3; s.invScaleY = 4; s.sinRot = 1; s.vGoesUp = false;
       }), 8, 8, 0.3, 0.6, 0.3, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureSource tex;
    // The full size matters to the mapping only through the rotation in texels; the source gets no
    // pixels here.
    tex.fullWidth = c.w;
    tex.fullHeight = c.h;
    const TexturePosition p = MapUvToTexture(c.settings, tex, c.u, c.v);
    EXPECT_NEAR(p.s, c.s, 1e-12);
    EXPECT_NEAR(p.t, c.t, 1e-12);
  }
}

// Both widths are replaced by +1e-12, so offsets of 1e-13 and -2e-13 become 0.1 and -0.2. If the
// sign of the V width were kept, the second would come out positive. Doubles near 0.7 are about
// 1e-16 apart, an error of about 1e-4 after the division, hence the loose tolerance.
TEST(MapUvToTexture, EmptyRangeUsesTinyPositiveWidth) {
  MapSettings s;
  s.uMin = s.uMax = 0.4;
  s.vMin = 0.7;
  s.vMax = 0.7 - 1e-13;  // |width| below the guard, negative: still +1e-12
  s.vGoesUp = false;
  const TexturePosition p = MapUvToTexture(s, TextureSource{}, 0.4 + 1e-13, 0.7 - 2e-13);
  EXPECT_NEAR(p.s, 0.1, 1e-3);
  EXPECT_NEAR(p.t, -0.2, 1e-3);
}

TEST(WrapCoord, Modes) {
  struct Case {
    OutsideMode mode;
    int i, n, expected;
  };
  // Repeat needs a true modulo, since % keeps the sign in C++: -9 % 4 is -1, which must end up as
  // 3. Mirror has a period of 2n, so with n 4 index 8 is back at 0 and -5 is the same as 3. Black
  // clamps like ExtendEdge here, as does an unknown mode; turning outside positions transparent is
  // left to SampleTexture.
  const Case cases[] = {
      {OutsideMode::Repeat, -1, 4, 3},  {OutsideMode::Repeat, 4, 4, 0},
      {OutsideMode::Repeat, -9, 4, 3},  {OutsideMode::Repeat, 2, 4, 2},
      {OutsideMode::Mirror, -1, 4, 0},  {OutsideMode::Mirror, 4, 4, 3},
      {OutsideMode::Mirror, 8, 4, 0},   {OutsideMode::Mirror, -5, 4, 3},
      {OutsideMode::Black, -5, 4, 0},   {OutsideMode::Black, 9, 4, 3},
      {OutsideMode::ExtendEdge, -5, 4, 0}, {OutsideMode::ExtendEdge, 9, 4, 3},
      {static_cast<OutsideMode>(42), 9, 4, 3},
      {OutsideMode::Repeat, 7, 1, 0},   {OutsideMode::Mirror, -7, 1, 0},
      // Texel counts near INT_MAX must not overflow 2n or i % n + n.
      {OutsideMode::Repeat, INT_MIN, INT_MAX, INT_MAX - 1},
      {OutsideMode::Repeat, INT_MAX, INT_MAX, 0},
      {OutsideMode::Mirror, INT_MAX, INT_MAX, INT_MAX - 1},
      {OutsideMode::Mirror, INT_MIN, INT_MAX, INT_MAX - 1},
      {OutsideMode::Mirror, -1, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapCoord(c.i, c.n, c.mode), c.expected)
        << "mode " << static_cast<int>(c.mode) << " i " << c.i << " n " << c.n;
  }
  // The mirror pattern repeats the edge texel at each turn.
  const int expected[] = {2, 1, 0, 0, 1, 2, 2, 1, 0};
  // The offset of 3 turns index -3 into the first entry of the table, covering the turns at both
  // ends.
  for (int i = -3; i <= 5; ++i) EXPECT_EQ(WrapCoord(i, 3, OutsideMode::Mirror), expected[i + 3]) << i;
}

// A texture with distinct, exactly representable texels in every depth.
struct TextureFixture {
  // The source views the bytes owned by this world, so the fixture has to outlive each use of the
  // source.
  TestWorld world;
  TextureSource source;
  TextureFixture(PixelDepth depth, int w, int h) : world(depth, w, h) {
    source.fullWidth = w;
    source.fullHeight = h;
  }
  // A nonzero origin places the stored pixels elsewhere in the texture's coordinates, while the
  // full size stays as set.
  void Finish(int originX = 0, int originY = 0) { source.pixels = world.View(originX, originY); }
};

MapSettings Plain(FilterMode filter, OutsideMode outside) {
  MapSettings s;
  s.vGoesUp = false;  // u, v are then s, t directly
  s.filter = filter;
  s.outside = outside;
  return s;
}

TEST(SampleTexture, NearestPicksTheTexelUnderThePosition) {
  struct Case {
    OutsideMode outside;
    double s;
    int texel;  // -1: transparent black
  };
  // The texel is floor(s * 4) before wrapping: -0.125 gives -1, which Repeat turns into 3, and
  // 1.375 gives 5, which Mirror turns into 2. Under Black the range 0..1 includes both ends, so s
  // 1.0 still reads texel 3 instead of transparent black.
  const Case cases[] = {
      {OutsideMode::Black, 0.5, 2},        {OutsideMode::Black, 0.0, 0},
      {OutsideMode::Black, 1.0, 3},        {OutsideMode::Black, -0.001, -1},
      {OutsideMode::Black, 1.001, -1},     {OutsideMode::Repeat, 1.25, 1},
      {OutsideMode::Repeat, -0.125, 3},    {OutsideMode::ExtendEdge, 1.25, 3},
      {OutsideMode::ExtendEdge, -0.2, 0},  {OutsideMode::Mirror, 1.125, 3},
      {OutsideMode::Mirror, 1.375, 2},
  };
  for (PixelDepth depth : kAllDepths) {
    TextureFixture t(depth, 4, 1);
    // The texels are red, green, blue and, after the next statement, white. All are opaque, so
    // premultiplying leaves them unchanged and they compare exactly with ReadPixel.
    for (int i = 0; i < 4; ++i) t.world.Set(i, 0, Rgba{i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 1.0f});
    t.world.Set(3, 0, Rgba{1.0f, 1.0f, 1.0f, 1.0f});
    t.Finish();
    for (const Case& c : cases) {
      const Rgba got = SampleTexture(t.source, Plain(FilterMode::Nearest, c.outside), c.s, 0.5);
      const Rgba want = c.texel < 0 ? Rgba{} : ReadPixel(t.source.pixels, c.texel, 0);
      SCOPED_TRACE(testing::Message() << "depth " << static_cast<int>(depth) << " s " << c.s);
      ExpectRgba(got, want);
    }
  }
}

TEST(SampleTexture, ResultsArePremultiplied) {
  for (PixelDepth depth : kAllDepths) {
    TextureFixture t(depth, 2, 2);
    t.world.Fill(Rgba{1.0f, 0.0f, 0.0f, 0.5f});
    t.Finish();
    // At 8 bits 0.5 is stored as code 128, since 127.5 rounds away from zero, so the test expects
    // the alpha read back and not 0.5. Full red times that alpha must equal the alpha itself.
    const float a = ReadPixel(t.source.pixels, 0, 0).a;  // 0.5 up to the depth's rounding
    for (FilterMode f : {FilterMode::Nearest, FilterMode::Bilinear}) {
      ExpectRgba(SampleTexture(t.source, Plain(f, OutsideMode::Black), 0.3, 0.6), Rgba{a, 0, 0, a}, 1e-6f);
    }
  }
}

TEST(SampleTexture, BilinearAtTexelCentresIsExact) {
  for (PixelDepth depth : kAllDepths) {
    TextureFixture t(depth, 3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) t.world.Set(x, y, Rgba{0.25f * x, 0.5f * y, 0.125f, 0.5f + 0.25f * x});
    t.Finish();
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const Rgba p = ReadPixel(t.source.pixels, x, y);
        // At a centre, s * width - 0.5 is a whole number, so one texel gets the full weight and
        // its neighbours none. The comparison is exact, so any leak from a neighbour fails.
        const Rgba got = SampleTexture(t.source, Plain(FilterMode::Bilinear, OutsideMode::Black),
                                       (x + 0.5) / 3.0, (y + 0.5) / 2.0);
        ExpectRgba(got, Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a});
      }
    }
  }
}

TEST(SampleTexture, BilinearWeightsByAlpha) {
  // Opaque red left, transparent green right, halfway between their centres.
  for (PixelDepth depth : kAllDepths) {
    TextureFixture t(depth, 2, 1);
    t.world.Set(0, 0, Rgba{1.0f, 0.0f, 0.0f, 1.0f});
    t.world.Set(1, 0, Rgba{0.0f, 1.0f, 0.0f, 0.0f});
    t.Finish();
    // Colours are multiplied by alpha before they are mixed: half of (1, 0, 0, 1) plus half of (0,
    // 0, 0, 0). Mixing straight colours first would let the invisible green show.
    ExpectRgba(SampleTexture(t.source, Plain(FilterMode::Bilinear, OutsideMode::Black), 0.5, 0.5),
               Rgba{0.5f, 0.0f, 0.0f, 0.5f});
  }
}

TEST(SampleTexture, BilinearAtTheBorderPerOutsideMode) {
  // Texels 0.0, 0.5, 1.0 (red, all opaque): at s = 0 the filter reaches half a
  // texel beyond the left edge.
  struct Case {
    OutsideMode outside;
    double s;
    float red;
  };
  const Case cases[] = {
      {OutsideMode::Black, 0.0, 0.0f},       // edge taps clamp: no fade to black
      {OutsideMode::Black, 1.0, 1.0f},
      {OutsideMode::ExtendEdge, 0.0, 0.0f},
      {OutsideMode::Repeat, 0.0, 0.5f},      // mixes the last and the first texel
      {OutsideMode::Repeat, 1.0, 0.5f},
      {OutsideMode::Mirror, 0.0, 0.0f},
      {OutsideMode::Mirror, 4.0 / 3.0, 0.75f},  // x 4: between mirrored texels 2 and 1
  };
  for (PixelDepth depth : kAllDepths) {
    TextureFixture t(depth, 3, 1);
    for (int i = 0; i < 3; ++i) t.world.Set(i, 0, Rgba{0.5f * i, 0.0f, 0.0f, 1.0f});
    t.Finish();
    for (const Case& c : cases) {
      const Rgba got = SampleTexture(t.source, Plain(FilterMode::Bilinear, c.outside), c.s, 0.5);
      // At 8 bits the middle texel is 128/255, about 0.502, so the tolerance has to exceed 0.002.
      // Alpha is full in each texel and stays exactly 1 whatever the weights.
      EXPECT_NEAR(got.r, c.red, 0.003f) << "mode " << static_cast<int>(c.outside) << " s " << c.s;
      EXPECT_EQ(got.a, 1.0f);
    }
  }
}

TEST(SampleTexture, TexelCountsFromTheFullSize) {
  struct Case {
    double fullWidth;
    int lastTexel;  // -1: no texel at all
  };
  // A fractional size counts the partly covered texel, so 40.5 has 41 texels and 0.5 has one, but
  // an excess as small as 5e-7 is ignored. Zero, negative and NaN sizes have no texels and give
  // transparent black.
  const Case cases[] = {{40.5, 40}, {40.0000005, 39}, {40.0, 39}, {0.0, -1}, {0.5, 0}, {-3.0, -1}, {kNaN, -1}};
  TextureFixture t(PixelDepth::Float32, 42, 1);
  for (int i = 0; i < 42; ++i) t.world.Set(i, 0, Rgba{static_cast<float>(i), 0.0f, 0.0f, 1.0f});
  t.Finish();
  for (const Case& c : cases) {
    t.source.fullWidth = c.fullWidth;
    // Position 5.0 lies far past the right edge, so ExtendEdge returns the last texel, whose red
    // value is its own index.
    const Rgba got = SampleTexture(t.source, Plain(FilterMode::Nearest, OutsideMode::ExtendEdge), 5.0, 0.5);
    if (c.lastTexel < 0) {
      ExpectRgba(got, Rgba{});
    } else {
      EXPECT_EQ(got.r, static_cast<float>(c.lastTexel)) << c.fullWidth;
    }
  }
}

TEST(SampleTexture, TexelsAreLayerCoordinatesOfTheWorld) {
  // The world holds texels 2..3 only: texels 0 and 1 read as transparent.
  TextureFixture t(PixelDepth::Bits16, 2, 1);
  t.world.Fill(Rgba{1.0f, 1.0f, 1.0f, 1.0f});
  t.source.fullWidth = 4;
  t.Finish(/*originX=*/2);
  const MapSettings s = Plain(FilterMode::Nearest, OutsideMode::Black);
  // 0.3 * 4 falls in texel 1, inside the texture but left of the stored pixels, so the
  // transparency comes from the view and not from the Black rule. 0.6 and 0.9 fall in texels 2 and
  // 3.
  EXPECT_EQ(SampleTexture(t.source, s, 0.3, 0.5).a, 0.0f);
  EXPECT_EQ(SampleTexture(t.source, s, 0.6, 0.5).a, 1.0f);
  EXPECT_EQ(SampleTexture(t.source, s, 0.9, 0.5).a, 1.0f);
}

TEST(SampleTexture, EmptyUvRangeIsBlackExceptAtItsValue) {
  TextureFixture t(PixelDepth::Bits8, 4, 4);
  t.world.Fill(Rgba{1.0f, 1.0f, 1.0f, 1.0f});
  t.Finish();
  MapSettings s = Plain(FilterMode::Bilinear, OutsideMode::Black);
  s.uMin = s.uMax = 0.5;
  // With the width taken as 1e-12, u 0.5 maps to s 0, which still counts as inside. An offset of
  // 0.0001 maps to 1e8, far outside.
  EXPECT_EQ(SampleTexture(t.source, s, 0.5, 0.5).a, 1.0f);
  EXPECT_EQ(SampleTexture(t.source, s, 0.5001, 0.5).a, 0.0f);
  EXPECT_EQ(SampleTexture(t.source, s, 0.4999, 0.5).a, 0.0f);
}

TEST(SampleTexture, PositionsBeyondTheIntRangeStayInTheTexture) {
  TextureFixture t(PixelDepth::Float32, 3, 3);
  t.world.Fill(Rgba{0.5f, 0.25f, 1.0f, 1.0f});
  t.Finish();
  struct Case {
    double uMin, uMax, u, fullSize;
  };
  // Converting a double outside int's range to int is undefined in C++, so positions and texel
  // counts must be limited first. The third row gives 0.9 / 1e-9 * 3 = 2.7e9, against an INT_MAX
  // of about 2.1e9.
  const Case cases[] = {
      {0.0, 1e-11, 0.9, 3.0},        // texel x about +2.7e11
      {1.0, 1.0 - 1e-11, 1.1, 3.0},  // about -3e10
      {0.0, 1e-9, 0.9, 3.0},         // just beyond INT_MAX
      {0.0, 1.0, 0.9, 1e300},        // a huge full size: the texel count clamps too
  };
  for (const Case& c : cases) {
    for (OutsideMode outside : {OutsideMode::Repeat, OutsideMode::Mirror, OutsideMode::ExtendEdge}) {
      for (FilterMode filter : {FilterMode::Nearest, FilterMode::Bilinear}) {
        MapSettings s = Plain(filter, outside);
        s.uMin = c.uMin;
        s.uMax = c.uMax;
        t.source.fullWidth = t.source.fullHeight = c.fullSize;
        const Rgba got = SampleTexture(t.source, s, c.u, 0.7);
        // Whatever texel is read, it is one of the texture's or zero: all finite.
        EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.a));
        EXPECT_LE(got.a, 1.0f);
        EXPECT_GE(got.a, 0.0f);
      }
    }
  }
}

TEST(SampleTexture, NaNSettingsDoNotBreakTheSampler) {
  TextureFixture t(PixelDepth::Float32, 2, 2);
  t.world.Fill(Rgba{0.5f, 0.5f, 0.5f, 1.0f});
  t.Finish();
  MapSettings s = Plain(FilterMode::Bilinear, OutsideMode::Repeat);
  // The offset is ignored unless fine-tuning is on, so this flag is what lets the NaN reach the
  // position. Any finite colour passes.
  s.fineTune = true;
  s.moveX = kNaN;
  const Rgba got = SampleTexture(t.source, s, 0.5, 0.5);
  EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.a));
}

}  // namespace
