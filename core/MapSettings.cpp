#include "core/MapSettings.h"

#include <cmath>

namespace {

// A 1-based popup value as its 0-based enumeration value. Wraps instead of
// overflowing for INT_MIN; values outside the popup are taken as they come.
int32_t PopupIndex(int32_t popup) {
  return static_cast<int32_t>(static_cast<uint32_t>(popup) - 1u);
}

// A scale in percent that is not above 0.001 (or not a number) counts as 0.001.
double InvScale(double percent) { return 100.0 / (percent > 0.001 ? percent : 0.001); }

}  // namespace

MapSettings DeriveMapSettings(const MapParamValues& values) {
  MapSettings s;
  s.uvPremultiplied = values.uvPremultiplied != 0;
  s.maskSource = static_cast<MaskSource>(PopupIndex(values.maskFrom));
  s.maskLevel = static_cast<float>(values.maskLevel);
  s.vGoesUp = values.vGoesUp != 0;
  s.flipU = values.flipU != 0;
  s.uMin = values.uMin;
  s.uMax = values.uMax;
  s.vMin = values.vMin;
  s.vMax = values.vMax;

  const double degrees = static_cast<double>(values.rotation) * (1.0 / 65536.0);
  // != is true for NaN, so a value that is not a number switches the transform on.
  const bool active = values.moveX != 0.0 || values.moveY != 0.0 || values.scaleX != 100.0 ||
                      values.scaleY != 100.0 || degrees != 0.0;
  if (active) {
    s.fineTune = true;
    s.moveX = values.moveX / 100.0;
    s.moveY = values.moveY / 100.0;
    s.invScaleX = InvScale(values.scaleX);
    s.invScaleY = InvScale(values.scaleY);
    const double radians = (degrees * 3.141592653589793) / 180.0;
    s.cosRot = std::cos(radians);
    s.sinRot = std::sin(radians);
  } else {
    s.fineTune = false;
    s.moveX = 0.0;
    s.moveY = 0.0;
    s.invScaleX = 1.0;
    s.invScaleY = 1.0;
    s.cosRot = 1.0;
    s.sinRot = 0.0;
  }

  s.outside = static_cast<OutsideMode>(PopupIndex(values.outside));
  s.filter = static_cast<FilterMode>(PopupIndex(values.filter));
  s.output = static_cast<OutputMode>(PopupIndex(values.output));
  s.maskToAlpha = values.maskToAlpha != 0;

  const int32_t item = values.samplesPerPixel < 1 ? 0
                       : values.samplesPerPixel > kSamplesPerSideItemCount
                           ? kSamplesPerSideItemCount - 1
                           : values.samplesPerPixel - 1;
  s.samplesPerSide = kSamplesPerSideItems[item];
  return s;
}
