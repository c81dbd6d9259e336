// Finishing a pixel: straight colour and alpha from its samples' sums (one,
// N x N, or four pixels a lane each), and the two diagnostic views.
#pragma once

#include <cstdint>

#include "core/MapSettings.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/UvDecode.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

inline Rgba DiagnosticMask(float c) {
  const float m = Clamp(c, 0.0f, 1.0f);
  Rgba out{m, m, m, 1.0f};
  if (c > 1.001f) out.g = out.b = 0.0f;  // over-full coverage shows as pure red
  return out;
}

// UV normalised by the ranges only: "V goes up" and the fine-tune transform are left out.
inline Rgba DiagnosticUv(const MapSettings& settings, float uPix, float vPix) {
  double s = (static_cast<double>(uPix) - settings.uMin) /
             GuardedRangeWidth(settings.uMin, settings.uMax);
  if (settings.flipU) s = 1.0 - s;
  const double t =
      (static_cast<double>(vPix) - settings.vMin) / GuardedRangeWidth(settings.vMin, settings.vMax);
  const bool outside = s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0;
  return Rgba{Clamp(static_cast<float>(s), 0.0f, 1.0f), Clamp(static_cast<float>(t), 0.0f, 1.0f),
              outside ? 1.0f : 0.0f, 1.0f};
}

// The pixel from its sub-samples' sums.
inline Rgba FinishPixel(const MapSettings& settings, int n, float norm, float sumR, float sumG,
                        float sumB, float sumA) {
  Rgba out;
  if (sumA > 1e-8f) {
    const float q = 1.0f / sumA;
    out.r = q * sumR;
    out.g = q * sumG;
    out.b = q * sumB;
  }
  // 64-bit product: N is at most 8 from the parameters, but the record may hold anything.
  const float count = static_cast<float>(static_cast<int64_t>(n) * n);
  const float f = settings.maskToAlpha ? norm : 1.0f;
  out.a = f * Clamp(sumA / count, 0.0f, 1.0f);
  return out;
}

// A one-sample pixel from its sample, summed from zero as the sub-samples are.
inline Rgba FinishOneSample(const MapSettings& settings, float norm, const Rgba& sample) {
  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  sumR += sample.r;
  sumG += sample.g;
  sumB += sample.b;
  sumA += sample.a;
  return FinishPixel(settings, 1, norm, sumR, sumG, sumB, sumA);
}

// Four pixels of N x N sub-samples from their sums, a pixel to a lane:
// FinishPixel's operations. norms holds four values (those beyond m are
// not used); the first m pixels are written to out[places[l]].
VELUND_ALWAYS_INLINE void FinishFourPixels(const MapSettings& settings, int n, Lanes sumR,
                                           Lanes sumG, Lanes sumB, Lanes sumA, const float* norms,
                                           const int* places, int m, Rgba* out) {
  const Lanes some = LanesGreater(sumA, LanesSplat(1e-8f));
  const Lanes inverse = LanesDiv(LanesSplat(1.0f), sumA);
  Lanes r = LanesAnd(some, LanesMul(inverse, sumR));
  Lanes g = LanesAnd(some, LanesMul(inverse, sumG));
  Lanes b = LanesAnd(some, LanesMul(inverse, sumB));
  // 64-bit product: as FinishPixel counts the sub-samples.
  const float count = static_cast<float>(static_cast<int64_t>(n) * n);
  const Lanes share = LanesDiv(sumA, LanesSplat(count));
  // Clamp(share, 0, 1): 0 below, 1 above, else the share (a NaN stays).
  const Lanes upper = LanesSelect(LanesGreater(share, LanesSplat(1.0f)), LanesSplat(1.0f), share);
  const Lanes clamped = LanesSelect(LanesLess(share, LanesZero()), LanesZero(), upper);
  const Lanes f = settings.maskToAlpha ? LanesLoad(norms) : LanesSplat(1.0f);
  Lanes a = LanesMul(f, clamped);
  LanesTranspose(r, g, b, a);
  const Lanes pixel[4] = {r, g, b, a};
  for (int l = 0; l < 4 && l < m; ++l) LanesStore(&out[places[l]].r, pixel[l]);
}
