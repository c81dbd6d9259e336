// The lanes of core/lanes/Lanes.h on SSE2 registers (x86-64): Lanes is an __m128,
// Lanes2 an __m128d. Included by core/lanes/Lanes.h only; the one file of the
// narrow lanes that names SSE2.
#pragma once

#include <emmintrin.h>

#include "core/ImageViews.h"

// Four float lanes, r, g, b, a: every lane runs the scalar code's operation
// sequence, so each channel's value is the scalar one.
using Lanes = __m128;
inline Lanes LanesOf(const Rgba& c) { return _mm_setr_ps(c.r, c.g, c.b, c.a); }
inline Rgba RgbaOf(Lanes v) {
  float f[4];
  _mm_storeu_ps(f, v);
  return Rgba{f[0], f[1], f[2], f[3]};
}
inline Lanes LanesZero() { return _mm_setzero_ps(); }
inline Lanes LanesSplat(float f) { return _mm_set1_ps(f); }
inline Lanes LanesAdd(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
inline Lanes LanesSub(Lanes a, Lanes b) { return _mm_sub_ps(a, b); }
inline Lanes LanesMul(Lanes a, Lanes b) { return _mm_mul_ps(a, b); }
inline Lanes LanesLoad(const float* p) { return _mm_loadu_ps(p); }

// Asks for the cache line at p.
VELUND_ALWAYS_INLINE void PrefetchLine(const unsigned char* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// A texel for alpha-weighted interpolation: r, g, b and 1 in the lanes (a
// weight times 1 is the weight itself), alpha apart for the weights, from
// the float texel stored (a, r, g, b) at p.
inline Lanes WeightTexelAt(const unsigned char* p, float& alpha) {
  // a to the scalar, 1 into its lane, rotated to r, g, b, 1.
  const __m128 argb = _mm_loadu_ps(reinterpret_cast<const float*>(p));
  alpha = _mm_cvtss_f32(argb);
  const __m128 one = _mm_move_ss(argb, _mm_set_ss(1.0f));
  return _mm_shuffle_ps(one, one, _MM_SHUFFLE(0, 3, 2, 1));
}

// The float texel stored (a, r, g, b) at p as level 0 holds it: r * a, g * a, b * a, a.
inline Lanes PremultipliedTexelAt(const unsigned char* p) {
  const __m128 argb = _mm_loadu_ps(reinterpret_cast<const float*>(p));
  const __m128 rgba = _mm_shuffle_ps(argb, argb, _MM_SHUFFLE(0, 3, 2, 1));
  const __m128 prod = _mm_mul_ps(rgba, _mm_shuffle_ps(argb, argb, 0));
  // Lanes 0..2 from the products, lane 3 the stored alpha itself.
  const __m128 high = _mm_shuffle_ps(prod, rgba, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm_shuffle_ps(prod, high, _MM_SHUFFLE(2, 0, 1, 0));
}

// Two double lanes (x, y), each lane running the scalar code's operations.
using Lanes2 = __m128d;

VELUND_ALWAYS_INLINE Lanes2 Lanes2Of(double x, double y) { return _mm_setr_pd(x, y); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Splat(double v) { return _mm_set1_pd(v); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Zero() { return _mm_setzero_pd(); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Add(Lanes2 a, Lanes2 b) { return _mm_add_pd(a, b); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Sub(Lanes2 a, Lanes2 b) { return _mm_sub_pd(a, b); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Mul(Lanes2 a, Lanes2 b) { return _mm_mul_pd(a, b); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Div(Lanes2 a, Lanes2 b) { return _mm_div_pd(a, b); }
// (x, y) from two floats, widened.
VELUND_ALWAYS_INLINE Lanes2 Lanes2OfFloats(float x, float y) {
  return _mm_cvtps_pd(_mm_setr_ps(x, y, 0.0f, 0.0f));
}
// The two floats at p, widened.
VELUND_ALWAYS_INLINE Lanes2 Lanes2LoadFloats(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// The two doubles at p, and back.
VELUND_ALWAYS_INLINE Lanes2 Lanes2Load(const double* p) { return _mm_loadu_pd(p); }
VELUND_ALWAYS_INLINE void Lanes2Store(double* p, Lanes2 v) { _mm_storeu_pd(p, v); }
// All bits set in the lanes that are true.
VELUND_ALWAYS_INLINE Lanes2 Lanes2Mask(bool x, bool y) {
  return _mm_castsi128_pd(_mm_setr_epi32(x ? -1 : 0, x ? -1 : 0, y ? -1 : 0, y ? -1 : 0));
}
// Per lane: a where the mask is set, else b.
VELUND_ALWAYS_INLINE Lanes2 Lanes2Select(Lanes2 mask, Lanes2 a, Lanes2 b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
// Whether a lane lies below 0 or above its limit (a NaN does neither).
VELUND_ALWAYS_INLINE bool Lanes2Outside(Lanes2 v, Lanes2 limit) {
  return _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(v, _mm_setzero_pd()), _mm_cmpgt_pd(v, limit))) != 0;
}
// Both lanes rounded to float.
VELUND_ALWAYS_INLINE void Lanes2ToFloats(Lanes2 v, float& x, float& y) {
  const __m128 f = _mm_cvtpd_ps(v);
  x = _mm_cvtss_f32(f);
  y = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
}
// Both lanes rounded to float and clamped to lo .. hi (a NaN stays), widened back.
VELUND_ALWAYS_INLINE Lanes2 Lanes2ClampedAsFloat(Lanes2 v, float lo, float hi) {
  __m128 f = _mm_cvtpd_ps(v);
  f = _mm_min_ps(_mm_set1_ps(hi), _mm_max_ps(_mm_set1_ps(lo), f));
  return _mm_cvtps_pd(f);
}

// SplitFloor of both lanes: the indices and fractions SplitFloor gives, or
// false when a lane lies outside the range it splits without clamping.
VELUND_ALWAYS_INLINE bool SplitFloorLanes(Lanes2 x, int& ix, int& iy, Lanes2& frac) {
  const Lanes2 inRange = _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(-2147483648.0)),
                                    _mm_cmplt_pd(x, _mm_set1_pd(2147483647.0)));
  if (_mm_movemask_pd(inRange) != 3) return false;
  const Lanes2 t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
  // One less where truncation went up (a negative non-integer).
  const Lanes2 f = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, x), _mm_set1_pd(1.0)));
  const Lanes2 d = _mm_sub_pd(x, f);
  frac = _mm_andnot_pd(_mm_cmpeq_pd(d, _mm_setzero_pd()), d);  // -0 becomes +0
  const __m128i i = _mm_cvttpd_epi32(f);
  ix = _mm_cvtsi128_si32(i);
  iy = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
  return true;
}

// Per lane all bits set where a > b (a < b), else none; a NaN gives none.
inline Lanes LanesGreater(Lanes a, Lanes b) { return _mm_cmpgt_ps(a, b); }
inline Lanes LanesLess(Lanes a, Lanes b) { return _mm_cmplt_ps(a, b); }
// Per lane: v where the mask is set, else +0.
inline Lanes LanesAnd(Lanes mask, Lanes v) { return _mm_and_ps(mask, v); }
// Per lane: a where the mask is set, else b.
inline Lanes LanesSelect(Lanes mask, Lanes a, Lanes b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// Rows to columns: afterwards r holds lane 0 of r, g, b, a, g lane 1, and so on.
inline void LanesTranspose(Lanes& r, Lanes& g, Lanes& b, Lanes& a) { _MM_TRANSPOSE4_PS(r, g, b, a); }

// A pixel's channels moved from (r, g, b, a) to (a, r, g, b), as the float
// worlds store them.
inline Lanes ArgbLanesOf(const Rgba& pixel) {
  const __m128 rgba = _mm_loadu_ps(&pixel.r);
  return _mm_shuffle_ps(rgba, rgba, _MM_SHUFFLE(2, 1, 0, 3));
}
inline void LanesStore(float* p, Lanes v) { _mm_storeu_ps(p, v); }
// A store past the caches to a 16-byte aligned p; LanesStreamFence after the
// last one, before the stores are reported done.
inline void LanesStream(float* p, Lanes v) { _mm_stream_ps(p, v); }
inline void LanesStreamFence() { _mm_sfence(); }

// Four-lane steps of the probes (ProbesFromSamples): the SSE2 rules of max
// and min (the second operand where the comparison fails, so a NaN in it
// stays), comparisons as all-ones ints, and float pairs widened to doubles.
inline Lanes LanesDiv(Lanes a, Lanes b) { return _mm_div_ps(a, b); }
inline Lanes LanesMax(Lanes a, Lanes b) { return _mm_max_ps(a, b); }
inline Lanes LanesMin(Lanes a, Lanes b) { return _mm_min_ps(a, b); }
// out[j] = -1 where a[j] >= b[j], else 0.
inline void LanesStoreGe(Lanes a, Lanes b, int32_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cmpge_ps(a, b)));
}
// (v0, v0, v1, v1) and (v2, v2, v3, v3).
inline Lanes LanesPairsLow(Lanes v) { return _mm_unpacklo_ps(v, v); }
inline Lanes LanesPairsHigh(Lanes v) { return _mm_unpackhi_ps(v, v); }
// Lanes 0 and 1, or 2 and 3, widened.
VELUND_ALWAYS_INLINE Lanes2 Lanes2OfLow(Lanes v) { return _mm_cvtps_pd(v); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2OfHigh(Lanes v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
// p[0] = x of a, p[1] = x of b; and the same for y.
VELUND_ALWAYS_INLINE void Lanes2StoreXs(Lanes2 a, Lanes2 b, double* p) {
  _mm_storeu_pd(p, _mm_unpacklo_pd(a, b));
}
VELUND_ALWAYS_INLINE void Lanes2StoreYs(Lanes2 a, Lanes2 b, double* p) {
  _mm_storeu_pd(p, _mm_unpackhi_pd(a, b));
}

inline double LaneX(Lanes2 v) { return _mm_cvtsd_f64(v); }
inline double LaneY(Lanes2 v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
