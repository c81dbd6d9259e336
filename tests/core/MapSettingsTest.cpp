/*
 * Checks how DeriveMapSettings turns raw parameter values into a settings record: percentages
 * become fractions and inverse scales, 16.16 degrees become a cosine and sine, and popup numbers
 * become enum values or a sample count. The tests start from default MapParamValues, set the
 * fields of interest and compare the result exactly, with negative, extreme and NaN inputs among
 * the cases.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/MapSettings.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DeriveMapSettings, DefaultsGiveTheDefaultRecord) {
  const MapSettings s = DeriveMapSettings(MapParamValues{});
  const MapSettings d;
  EXPECT_EQ(s.uvPremultiplied, d.uvPremultiplied);
  EXPECT_EQ(s.maskSource, d.maskSource);
  EXPECT_EQ(s.maskLevel, d.maskLevel);
  EXPECT_EQ(s.vGoesUp, d.vGoesUp);
  EXPECT_EQ(s.flipU, d.flipU);
  EXPECT_EQ(s.uMin, d.uMin);
  EXPECT_EQ(s.uMax, d.uMax);
  EXPECT_EQ(s.vMin, d.vMin);
  EXPECT_EQ(s.vMax, d.vMax);
  // From here on most expected values are literals, so a default changed in both the parameters
  // and the record is still caught.
  EXPECT_FALSE(s.fineTune);
  EXPECT_EQ(s.moveX, 0.0);
  EXPECT_EQ(s.moveY, 0.0);
  EXPECT_EQ(s.invScaleX, 1.0);
  EXPECT_EQ(s.invScaleY, 1.0);
  EXPECT_EQ(s.cosRot, 1.0);
  EXPECT_EQ(s.sinRot, 0.0);
  EXPECT_EQ(s.outside, OutsideMode::Black);
  EXPECT_EQ(s.filter, FilterMode::Bilinear);
  EXPECT_EQ(s.samplesPerSide, 3);
  EXPECT_EQ(s.output, OutputMode::MappedTexture);
  EXPECT_TRUE(s.maskToAlpha);
}

TEST(DeriveMapSettings, FineTuneTransform) {
  struct Case {
    const char* name;
    double moveX, moveY, scaleX, scaleY;
    int32_t rotation;  // 16.16 degrees
    bool fineTune;
    double eMoveX, eMoveY, eInvX, eInvY, degrees;
  };
  // Moves are percentages (10 gives 0.1) and scales are inverted (200 gives 100 / 200 = 0.5).
  // Scales below 0.001, and NaN, count as 0.001, which keeps the division finite. The NaN row
  // matters because std::max keeps or drops a NaN depending on argument order. A full 360 turn
  // still sets fineTune.
  const Case cases[] = {
      {"defaults", 0, 0, 100, 100, 0, false, 0, 0, 1, 1, 0},
      {"move x", 10, 0, 100, 100, 0, true, 0.1, 0, 1, 1, 0},
      {"move y", 0, -25, 100, 100, 0, true, 0, -0.25, 1, 1, 0},
      {"scale x 200", 0, 0, 200, 100, 0, true, 0, 0, 0.5, 1, 0},
      {"scale y 50", 0, 0, 100, 50, 0, true, 0, 0, 1, 2, 0},
      {"scale 0", 0, 0, 0, -3, 0, true, 0, 0, 100 / 0.001, 100 / 0.001, 0},
      {"scale at the floor", 0, 0, 0.001, 0.002, 0, true, 0, 0, 100 / 0.001, 100 / 0.002, 0},
      {"scale NaN", 0, 0, kNaN, 100, 0, true, 0, 0, 100 / 0.001, 1, 0},
      {"rotation 90", 0, 0, 100, 100, 90 << 16, true, 0, 0, 1, 1, 90},
      {"rotation 360", 0, 0, 100, 100, 360 << 16, true, 0, 0, 1, 1, 360},
      {"rotation 1/65536", 0, 0, 100, 100, 1, true, 0, 0, 1, 1, 1.0 / 65536.0},
      {"rotation -0.5", 0, 0, 100, 100, -(1 << 15), true, 0, 0, 1, 1, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapParamValues p;
    p.moveX = c.moveX;
    p.moveY = c.moveY;
    p.scaleX = c.scaleX;
    p.scaleY = c.scaleY;
    p.rotation = c.rotation;
    const MapSettings s = DeriveMapSettings(p);
    EXPECT_EQ(s.fineTune, c.fineTune);
    EXPECT_EQ(s.moveX, c.eMoveX);
    EXPECT_EQ(s.moveY, c.eMoveY);
    EXPECT_EQ(s.invScaleX, c.eInvX);
    EXPECT_EQ(s.invScaleY, c.eInvY);
    // Multiplies before dividing; another order can round differently, and cosRot and sinRot are
    // compared exactly.
    const double radians = (c.degrees * 3.141592653589793) / 180.0;
    EXPECT_EQ(s.cosRot, std::cos(radians));
    EXPECT_EQ(s.sinRot, std::sin(radians));
  }
}

// NaN compares unequal to 0, so a != test sees a move, whereas a threshold such as fabs(moveY) >
// eps would not.
TEST(DeriveMapSettings, NaNMoveSwitchesFineTuneOn) {
  MapParamValues p;
  p.moveY = kNaN;
  EXPECT_TRUE(DeriveMapSettings(p).fineTune);
}

TEST(DeriveMapSettings, SamplesPerPixelTable) {
  // Popups 1 to 6 select the side counts, with 5 and 6 jumping to 6 and 8. Values outside take the
  // nearest end: 0 gives 1 and 9 gives 8.
  const struct {
    int32_t popup;
    int32_t side;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 8},
               {0, 1}, {9, 8}, {-7, 1}, {INT_MIN, 1}, {INT_MAX, 8}};
  for (const auto& c : cases) {
    MapParamValues p;
    p.samplesPerPixel = c.popup;
    EXPECT_EQ(DeriveMapSettings(p).samplesPerSide, c.side) << "popup " << c.popup;
  }
}

TEST(DeriveMapSettings, PopupsAndCheckboxes) {
  MapParamValues p;
  // Popup numbers start at 1 and enum values at 0, so the result is the number minus one.
  p.maskFrom = 3;
  p.outside = 4;
  p.filter = 3;
  p.output = 4;
  p.uvPremultiplied = 0;
  p.vGoesUp = 0;
  p.flipU = -1;  // any nonzero value is on
  p.maskToAlpha = 0;
  p.maskLevel = 0.3;
  p.uMin = 0.9;  // reversed ranges are kept as they are
  p.uMax = 0.1;
  p.vMin = -2.5;
  p.vMax = 7.0;
  MapSettings s = DeriveMapSettings(p);
  EXPECT_EQ(s.maskSource, MaskSource::None);
  EXPECT_EQ(s.outside, OutsideMode::ExtendEdge);
  EXPECT_EQ(s.filter, FilterMode::Mipmap);
  EXPECT_EQ(s.output, OutputMode::DiagnosticMask);
  EXPECT_FALSE(s.uvPremultiplied);
  EXPECT_FALSE(s.vGoesUp);
  EXPECT_TRUE(s.flipU);
  EXPECT_FALSE(s.maskToAlpha);
  // The level is held in single precision: 0.3 as a double would not equal 0.3f.
  EXPECT_EQ(s.maskLevel, 0.3f);
  EXPECT_EQ(s.uMin, 0.9);
  EXPECT_EQ(s.uMax, 0.1);
  EXPECT_EQ(s.vMin, -2.5);
  EXPECT_EQ(s.vMax, 7.0);

  // Out-of-range popup values are taken as they come, without overflow.
  p.maskFrom = 9;
  p.outside = 0;
  p.filter = INT_MIN;
  p.output = INT_MAX;
  s = DeriveMapSettings(p);
  EXPECT_EQ(static_cast<int32_t>(s.maskSource), 8);
  EXPECT_EQ(static_cast<int32_t>(s.outside), -1);
  // INT_MIN - 1 wraps round to INT_MAX. Signed overflow is undefined, so the subtraction must not
  // be done in plain 32-bit signed arithmetic.
  EXPECT_EQ(static_cast<int32_t>(s.filter), INT_MAX);
  EXPECT_EQ(static_cast<int32_t>(s.output), INT_MAX - 1);
}

}  // namespace
