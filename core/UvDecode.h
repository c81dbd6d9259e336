// Decoding the UV pass: UV-source pixels read as spans and cleaned into
// premultiplied U, V and coverage (DecodeUvAt's values), the rectangles of
// decoded cells the sub-samples read, and which UV-source pixel and cells an
// output pixel's grid touches.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/MapSettings.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/SubSampleUv.h"
#include "core/UvProbes.h"
#include "core/lanes/Lanes.h"

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// A rectangle of decoded UV-source pixels: one pixel's block or a row's band.
// U and V of a cell sit side by side, so the sub-sample interpolation reads
// both with one load and works on them as two lanes.
struct DecodedCells {
  const float* uv = nullptr;  // u, v per cell
  const float* c = nullptr;
  int x0 = 0;
  int y0 = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool Has(int x, int y) const {
    const int64_t dx = int64_t{x} - x0;
    const int64_t dy = int64_t{y} - y0;
    return dx >= 0 && dy >= 0 && dx < width && dy < height;
  }
  // Whether the cells (x, y) .. (x + count - 1, y) are all here.
  bool HasRun(int x, int y, int count) const {
    const int64_t dx = int64_t{x} - x0;
    const int64_t dy = int64_t{y} - y0;
    return dx >= 0 && dy >= 0 && dx + count <= width && dy < height;
  }
  int64_t Index(int x, int y) const { return (int64_t{y} - y0) * width + (int64_t{x} - x0); }
  UvSample At(int x, int y) const {
    const int64_t i = Index(x, y);
    return UvSample{uv[2 * i], uv[2 * i + 1], c[i]};
  }
  CellPlanes Planes() const { return CellPlanes{uv, c, width}; }
};

// What a covered pixel (coverage above 0) takes from its decode: its
// coverage normalised by the mask level, and its own U and V (the
// premultiplied values divided by the coverage, clamped).
struct CoveredUv {
  float norm = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
};
VELUND_ALWAYS_INLINE CoveredUv CoveredUvOf(const UvSample& d, float level) {
  const float c = d.coverage;
  const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
  return CoveredUv{Clamp(c / level, 0.0f, 1.0f), ClampUv(d.uPremul * kc), ClampUv(d.vPremul * kc)};
}

// Decodes the rectangle [x0, x0 + w) x [y0, y0 + h) into the two arrays:
// DecodeUvAt of every pixel, each row's channels read as spans first, on
// the wide lanes where `wide` (the render's constants' choice) holds.
void DecodeRect(const UvSource& uv, const MapSettings& settings, bool wide, int x0, int y0,
                int64_t w, int64_t h, float* uvOut, float* c);

// The smallest rectangle holding every (index, index + 1) pair of the splits;
// false when it would be empty of splits.
struct SplitSpan {
  int lo = 0;
  int hi = 0;  // largest index; index + 1 fits, SplitFloor stops at INT_MAX - 1
};
inline SplitSpan SpanOf(const FloorSplit* splits, int64_t count) {
  SplitSpan s{splits[0].index, splits[0].index};
  for (int64_t j = 1; j < count; ++j) {
    s.lo = std::min(s.lo, splits[j].index);
    s.hi = std::max(s.hi, splits[j].index);
  }
  return s;
}


// Sub-sample column or row offsets (j + 0.5) / N, the same for every pixel.
inline void SubSampleOffsets(int n, double* offsets) {
  const double nd = static_cast<double>(n);
  for (int j = 0; j < n; ++j) offsets[j] = (j + 0.5) / nd;
}

inline FloorSplit SubSampleSplit(double offset, int coord, double scale) {
  return SplitFloor((offset + static_cast<double>(coord)) * scale - 0.5);
}


// The UV-source pixel an output pixel decodes for itself.
inline int CentreCoord(int coord, double scale) {
  return FloorToInt((static_cast<double>(coord) + 0.5) * scale);
}


// The UV-source pixel each output pixel of the row decodes for itself.
// With wide, four at a time on the wide lanes where the machine has them.
void RowCentres(const UvSource& uv, const int* xs, int count, bool wide, int* pxs);
