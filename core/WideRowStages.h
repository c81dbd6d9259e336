// The one-sample rows' per-pixel stages on eight lanes: the same operations
// in the same order as the row's scalar loop, eight pixels at a time, for the
// stretches of a row where every pixel qualifies; the caller takes the
// scalar loop for the rest.
#pragma once

#include <cstdint>

#include "core/ImageViews.h"
#include "core/SubSampleUv.h"
#include "core/lanes/WideLanes.h"

// Clamp(v, lo, hi) of the shader on eight lanes: lo below, hi above, else v
// (a NaN stays: min and max keep their second operand when one is not a
// number, and v is it).
VELUND_WIDE VELUND_ALWAYS_INLINE Floats8 ClampWide(Floats8 v, float lo, float hi) {
  return WideMin(Floats8Splat(hi), WideMax(Floats8Splat(lo), v));
}

// The UV of the eight decoded cells at uv (u, v side by side) with coverage
// cov, as a covered pixel and a probe take it: ClampUv(premultiplied *
// (1 / max(c, 1e-4))).
VELUND_WIDE VELUND_ALWAYS_INLINE void CoveredUvWide(const float* uv, Floats8 cov, Floats8& u,
                                                    Floats8& v) {
  // 1 / (c > 1e-4 ? c : 1e-4): max takes its second operand for a NaN, as the test does.
  const Floats8 kc = WideDiv(Floats8Splat(1.0f), WideMax(cov, Floats8Splat(1e-4f)));
  Floats8 us, vs;
  WideDeinterleave(WideLoad(uv), WideLoad(uv + 8), us, vs);
  u = ClampWide(WideMul(us, kc), -0.25f, 1.25f);
  v = ClampWide(WideMul(vs, kc), -0.25f, 1.25f);
}

// The covered pixels' first stage for the eight decoded cells at uv (u, v
// side by side) and c: the normalised coverage Clamp(c / level, 0, 1) and
// the pixel's UV, ClampUv(premultiplied * (1 / max(c, 1e-4))), widened to
// double. False, with nothing written, when one of the eight is not covered.
VELUND_WIDE inline bool CoveredPixelsWide(const float* uv, const float* c, float level, float* norm,
                                          double* u, double* v) {
  const Floats8 cov = WideLoad(c);
  if (WideMaskBits(WideGreater(cov, Floats8Zero())) != 0xFF) return false;
  WideStore(norm, ClampWide(WideDiv(cov, Floats8Splat(level)), 0.0f, 1.0f));
  Floats8 cu, cv;
  CoveredUvWide(uv, cov, cu, cv);
  WideStore(u, WideToDoubles(LowHalf(cu)));
  WideStore(u + 4, WideToDoubles(HighHalf(cu)));
  WideStore(v, WideToDoubles(LowHalf(cv)));
  WideStore(v + 4, WideToDoubles(HighHalf(cv)));
  return true;
}

// One axis of MapUvWith without fine-tuning on eight coordinates: MapAxisWide
// on each four, flipped to 1 - x where flip holds.
VELUND_WIDE VELUND_ALWAYS_INLINE void MapAxisEightWide(const double* from, double min, double width,
                                                       bool flip, double* to) {
  for (int h = 0; h < 8; h += 4) {
    Doubles4 m = MapAxisWide(WideLoad(from + h), Doubles4Splat(min), Doubles4Splat(width),
                             Doubles4Zero(), false);
    if (flip) m = WideSub(Doubles4Splat(1.0), m);
    WideStore(to + h, m);
  }
}

// CoveredPixelsWide with the pixels' UV then mapped to texture positions s
// and t as MapUvWith maps them without fine-tuning: (u - uMin) / uWidth,
// flipped to 1 - s where flipU holds, likewise for v.
VELUND_WIDE inline bool CoveredPositionsWide(const float* uv, const float* c, float level,
                                             const double* min, const double* width,
                                             const bool* flip, float* norm, double* s, double* t) {
  alignas(32) double u[8], v[8];
  if (!CoveredPixelsWide(uv, c, level, norm, u, v)) return false;
  MapAxisEightWide(u, min[0], width[0], flip[0], s);
  MapAxisEightWide(v, min[1], width[1], flip[1], t);
  return true;
}

// p, p + 1, ..., p + 7 into places.
VELUND_WIDE inline void StorePlacesWide(int p, int* places) {
  WideStore(places, Ints8Run(p));
}

// Whether the eight UV-source columns at px are px[0], px[0] + 1, ...
VELUND_WIDE inline bool ConsecutiveWide(const int32_t* px) {
  return WideAll(WideEqual(Ints8Run(px[0]), WideLoad(px)));
}
// The one-sample pixels q .. q + 7 finished from their samples' channels:
// FinishPixel's operations for N = 1 on sums that start at 0, each pixel
// stored to out[pixel[j]].
VELUND_WIDE inline void FinishSinglesLanes(bool maskToAlpha, Floats8 norm, const int* pixel,
                                           Floats8 r, Floats8 g, Floats8 b, Floats8 a, Rgba* out) {
  const Floats8 zero = Floats8Zero();
  const Floats8 one = Floats8Splat(1.0f);
  const Floats8 sumR = WideAdd(zero, r);
  const Floats8 sumG = WideAdd(zero, g);
  const Floats8 sumB = WideAdd(zero, b);
  const Floats8 sumA = WideAdd(zero, a);
  const Floats8 some = WideGreater(sumA, Floats8Splat(1e-8f));
  const Floats8 q = WideDiv(one, sumA);
  // Channels to pixels: (r g b a) of pixel j in the low half, of j + 4 in the high.
  Floats8 p[4] = {WideAnd(some, WideMul(q, sumR)), WideAnd(some, WideMul(q, sumG)),
                  WideAnd(some, WideMul(q, sumB)),
                  WideMul(maskToAlpha ? norm : one, ClampWide(WideDiv(sumA, one), 0.0f, 1.0f))};
  WideTranspose(p[0], p[1], p[2], p[3]);
  for (int j = 0; j < 4; ++j) {
    LanesStore(&out[pixel[j]].r, LowHalf(p[j]));
    LanesStore(&out[pixel[j + 4]].r, HighHalf(p[j]));
  }
}
// CentreCoord of the output columns xs[q], q < count, into px, with the
// least and greatest of them folded into lo and hi; returns how many it did
// (it stops at a product FloorToInt would clamp).
VELUND_WIDE inline int CentreCoordSpanWide(const int* xs, int count, double scale, int* px, int& lo,
                                           int& hi);

// CentreCoord of the four output columns at xs into px: FloorToInt((x + 0.5)
// * scale) in the register; false, with nothing written, when a product lies
// outside the range FloorToInt truncates (or is not a number).
VELUND_WIDE inline bool CentreCoordsWide(const int* xs, double scale, int* px) {
  const Doubles4 x = WideToDoubles(Ints4Load(xs));
  const Doubles4 v = WideMul(WideAdd(x, Doubles4Splat(0.5)), Doubles4Splat(scale));
  Ints4 floor;
  if (!FloorWide(v, floor)) return false;
  WideStore(px, floor);
  return true;
}

VELUND_WIDE inline int CentreCoordSpanWide(const int* xs, int count, double scale, int* px, int& lo,
                                           int& hi) {
  Ints8 least = Ints8Splat(lo);
  Ints8 most = Ints8Splat(hi);
  int q = 0;
  for (; q + 8 <= count; q += 8) {
    Ints8 c;
    if (scale == 1.0) {
      // (x + 0.5) * 1 is exact and its floor is x, for every int x.
      c = WideLoad(xs + q);
      WideStore(px + q, c);
    } else {
      if (!CentreCoordsWide(xs + q, scale, px + q) || !CentreCoordsWide(xs + q + 4, scale, px + q + 4))
        break;
      c = WideLoad(px + q);
    }
    least = WideMin(least, c);
    most = WideMax(most, c);
  }
  alignas(32) int32_t l[8], m[8];
  WideStoreAligned(l, least);
  WideStoreAligned(m, most);
  for (int j = 0; j < 8; ++j) {
    lo = l[j] < lo ? l[j] : lo;
    hi = m[j] > hi ? m[j] : hi;
  }
  return q;
}
