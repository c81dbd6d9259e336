// The one-sample rows' per-pixel stages on eight lanes: the same operations
// in the same order as the row's scalar loop, eight pixels at a time, for the
// stretches of a row where every pixel qualifies; the caller takes the
// scalar loop for the rest.
#pragma once

#include <cstdint>

#include "core/ImageViews.h"
#include "core/SubSampleUv.h"
#include "core/lanes/WideLanes.h"

#if VELUND_WIDE_LANES
// Clamp(v, lo, hi) of the shader on eight lanes: lo below, hi above, else v
// (a NaN stays).
VELUND_WIDE inline __m256 ClampWide(__m256 v, float lo, float hi) {
  const __m256 low = _mm256_set1_ps(lo);
  const __m256 high = _mm256_set1_ps(hi);
  const __m256 above = _mm256_blendv_ps(v, high, _mm256_cmp_ps(v, high, _CMP_GT_OQ));
  return _mm256_blendv_ps(above, low, _mm256_cmp_ps(v, low, _CMP_LT_OQ));
}

// The covered pixels' first stage for the eight decoded cells at uv (u, v
// side by side) and c: the normalised coverage Clamp(c / level, 0, 1) and
// the pixel's UV, ClampUv(premultiplied * (1 / max(c, 1e-4))), widened to
// double. False, with nothing written, when one of the eight is not covered.
VELUND_WIDE inline bool CoveredPixelsWide(const float* uv, const float* c, float level, float* norm,
                                          double* u, double* v) {
  const __m256 cov = _mm256_loadu_ps(c);
  if (_mm256_movemask_ps(_mm256_cmp_ps(cov, _mm256_setzero_ps(), _CMP_GT_OQ)) != 0xFF) return false;
  const __m256 least = _mm256_set1_ps(1e-4f);
  const __m256 kc = _mm256_div_ps(
      _mm256_set1_ps(1.0f), _mm256_blendv_ps(least, cov, _mm256_cmp_ps(cov, least, _CMP_GT_OQ)));
  _mm256_storeu_ps(norm, ClampWide(_mm256_div_ps(cov, _mm256_set1_ps(level)), 0.0f, 1.0f));
  // (u0 v0 u1 v1 | u2 v2 u3 v3) and (u4 v4 u5 v5 | u6 v6 u7 v7) apart, in order.
  const __m256 a = _mm256_loadu_ps(uv);
  const __m256 b = _mm256_loadu_ps(uv + 8);
  const __m256 us = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
  const __m256 vs = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
  const __m256 cu = ClampWide(_mm256_mul_ps(us, kc), -0.25f, 1.25f);
  const __m256 cv = ClampWide(_mm256_mul_ps(vs, kc), -0.25f, 1.25f);
  _mm256_storeu_pd(u, _mm256_cvtps_pd(_mm256_castps256_ps128(cu)));
  _mm256_storeu_pd(u + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(cu, 1)));
  _mm256_storeu_pd(v, _mm256_cvtps_pd(_mm256_castps256_ps128(cv)));
  _mm256_storeu_pd(v + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(cv, 1)));
  return true;
}

// One axis of MapUvWith without fine-tuning on eight coordinates: MapAxisWide
// on each four, flipped to 1 - x where flip holds.
VELUND_WIDE VELUND_ALWAYS_INLINE void MapAxisEightWide(const double* from, double min, double width,
                                                       bool flip, double* to) {
  for (int h = 0; h < 8; h += 4) {
    __m256d m = MapAxisWide(_mm256_loadu_pd(from + h), _mm256_set1_pd(min), _mm256_set1_pd(width),
                            _mm256_setzero_pd(), false);
    if (flip) m = _mm256_sub_pd(_mm256_set1_pd(1.0), m);
    _mm256_storeu_pd(to + h, m);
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
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(places),
                      _mm256_add_epi32(_mm256_set1_epi32(p), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Whether the eight UV-source columns at px are px[0], px[0] + 1, ...
VELUND_WIDE inline bool ConsecutiveWide(const int32_t* px) {
  const __m256i want =
      _mm256_add_epi32(_mm256_set1_epi32(px[0]), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i have = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(want, have)) == -1;
}
// The one-sample pixels q .. q + 7 finished from their samples' channels:
// FinishPixel's operations for N = 1 on sums that start at 0, each pixel
// stored to out[pixel[j]].
VELUND_WIDE inline void FinishSinglesLanes(bool maskToAlpha, __m256 norm, const int* pixel,
                                           __m256 r, __m256 g, __m256 b, __m256 a, Rgba* out) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 sumR = _mm256_add_ps(zero, r);
  const __m256 sumG = _mm256_add_ps(zero, g);
  const __m256 sumB = _mm256_add_ps(zero, b);
  const __m256 sumA = _mm256_add_ps(zero, a);
  const __m256 some = _mm256_cmp_ps(sumA, _mm256_set1_ps(1e-8f), _CMP_GT_OQ);
  const __m256 q = _mm256_div_ps(one, sumA);
  const __m256 outR = _mm256_and_ps(some, _mm256_mul_ps(q, sumR));
  const __m256 outG = _mm256_and_ps(some, _mm256_mul_ps(q, sumG));
  const __m256 outB = _mm256_and_ps(some, _mm256_mul_ps(q, sumB));
  const __m256 f = maskToAlpha ? norm : one;
  const __m256 outA = _mm256_mul_ps(f, ClampWide(_mm256_div_ps(sumA, one), 0.0f, 1.0f));
  // Channels to pixels: (r g b a) of pixel j in the low half, of j + 4 in the high.
  const __m256 t0 = _mm256_unpacklo_ps(outR, outG);
  const __m256 t1 = _mm256_unpacklo_ps(outB, outA);
  const __m256 t2 = _mm256_unpackhi_ps(outR, outG);
  const __m256 t3 = _mm256_unpackhi_ps(outB, outA);
  const __m256 p[4] = {_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)),
                       _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2))};
  for (int j = 0; j < 4; ++j) {
    _mm_storeu_ps(&out[pixel[j]].r, _mm256_castps256_ps128(p[j]));
    _mm_storeu_ps(&out[pixel[j + 4]].r, _mm256_extractf128_ps(p[j], 1));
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
  const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs)));
  const __m256d v = _mm256_mul_pd(_mm256_add_pd(x, _mm256_set1_pd(0.5)), _mm256_set1_pd(scale));
  const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(-2147483648.0), _CMP_GT_OQ),
                                        _mm256_cmp_pd(v, _mm256_set1_pd(2147483647.0), _CMP_LT_OQ));
  if (_mm256_movemask_pd(inRange) != 15) return false;
  const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
  // One less where truncation went up (a negative non-integer).
  const __m256d f =
      _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, v, _CMP_GT_OQ), _mm256_set1_pd(1.0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm256_cvttpd_epi32(f));
  return true;
}

VELUND_WIDE inline int CentreCoordSpanWide(const int* xs, int count, double scale, int* px, int& lo,
                                           int& hi) {
  __m256i least = _mm256_set1_epi32(lo);
  __m256i most = _mm256_set1_epi32(hi);
  int q = 0;
  for (; q + 8 <= count; q += 8) {
    __m256i c;
    if (scale == 1.0) {
      // (x + 0.5) * 1 is exact and its floor is x, for every int x.
      c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + q));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + q), c);
    } else {
      if (!CentreCoordsWide(xs + q, scale, px + q) || !CentreCoordsWide(xs + q + 4, scale, px + q + 4))
        break;
      c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + q));
    }
    least = _mm256_min_epi32(least, c);
    most = _mm256_max_epi32(most, c);
  }
  alignas(32) int32_t l[8], m[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), least);
  _mm256_store_si256(reinterpret_cast<__m256i*>(m), most);
  for (int j = 0; j < 8; ++j) {
    lo = l[j] < lo ? l[j] : lo;
    hi = m[j] > hi ? m[j] : hi;
  }
  return q;
}
#endif
