// Render settings, made once per render from the effect's parameter values.
#pragma once

#include <cstdint>

// Each enumeration is its popup's 1-based value minus 1.
enum class MaskSource : int32_t { BlueChannel = 0, Alpha = 1, None = 2 };
enum class OutsideMode : int32_t { Black = 0, Repeat = 1, Mirror = 2, ExtendEdge = 3 };
enum class FilterMode : int32_t { Nearest = 0, Bilinear = 1, Mipmap = 2 };
enum class OutputMode : int32_t { MappedTexture = 0, CleanUv = 1, DiagnosticUv = 2, DiagnosticMask = 3 };

struct MapSettings {
  bool uvPremultiplied = true;
  MaskSource maskSource = MaskSource::BlueChannel;
  float maskLevel = 1.0f;
  bool vGoesUp = true;
  bool flipU = false;
  double uMin = 0.0;
  double uMax = 1.0;
  double vMin = 0.0;
  double vMax = 1.0;
  bool fineTune = false;
  double moveX = 0.0;
  double moveY = 0.0;
  double invScaleX = 1.0;
  double invScaleY = 1.0;
  double cosRot = 1.0;
  double sinRot = 0.0;
  OutsideMode outside = OutsideMode::Black;
  FilterMode filter = FilterMode::Bilinear;
  int32_t samplesPerSide = 3;
  OutputMode output = OutputMode::MappedTexture;
  bool maskToAlpha = true;

  bool operator==(const MapSettings&) const = default;
};

// The mask level coverage is normalised by: never below 1e-6.
inline float MaskLevelOf(const MapSettings& settings) {
  return settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
}

// The parameter values in the host's representation (popups 1-based,
// checkboxes nonzero for on, float sliders as doubles, the angle as 16.16
// fixed-point degrees). The initial values are the parameters' defaults.
struct MapParamValues {
  int32_t uvPremultiplied = 1;
  int32_t maskFrom = 1;
  double maskLevel = 1.0;
  int32_t vGoesUp = 1;
  int32_t flipU = 0;
  double uMin = 0.0;
  double uMax = 1.0;
  double vMin = 0.0;
  double vMax = 1.0;
  double moveX = 0.0;  // percent
  double moveY = 0.0;
  double scaleX = 100.0;  // percent
  double scaleY = 100.0;
  int32_t rotation = 0;  // degrees, 16.16 fixed point
  int32_t outside = 1;
  int32_t filter = 2;
  int32_t samplesPerPixel = 3;
  int32_t output = 1;
  int32_t maskToAlpha = 1;
};

// The sub-samples per side that the "Samples per pixel" items 1, 2, ... stand for.
inline constexpr int32_t kSamplesPerSideItems[] = {1, 2, 3, 4, 6, 8};
inline constexpr int32_t kSamplesPerSideItemCount =
    static_cast<int32_t>(sizeof(kSamplesPerSideItems) / sizeof(kSamplesPerSideItems[0]));

MapSettings DeriveMapSettings(const MapParamValues& values);
