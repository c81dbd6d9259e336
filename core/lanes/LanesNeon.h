// The lanes of core/lanes/Lanes.h on NEON registers (64-bit ARM): Lanes is a
// float32x4_t, Lanes2 a float64x2_t. Included by core/lanes/Lanes.h only; the one
// file that names NEON. Each function gives the bits its SSE2 twin
// (core/lanes/LanesSse2.h) gives: the same IEEE operations one by one (no fused
// multiply-add), and the SSE2 rules where the instructions differ (min and
// max keep their second operand when one is not a number; a truncation is
// made only where the value is known to fit).
#pragma once

#include <arm_neon.h>

#include "core/ImageViews.h"

// Four float lanes, r, g, b, a: every lane runs the scalar code's operation
// sequence, so each channel's value is the scalar one.
using Lanes = float32x4_t;
inline Lanes LanesOf(const Rgba& c) {
  const float f[4] = {c.r, c.g, c.b, c.a};
  return vld1q_f32(f);
}
inline Rgba RgbaOf(Lanes v) {
  float f[4];
  vst1q_f32(f, v);
  return Rgba{f[0], f[1], f[2], f[3]};
}
inline Lanes LanesZero() { return vdupq_n_f32(0.0f); }
inline Lanes LanesSplat(float f) { return vdupq_n_f32(f); }
inline Lanes LanesAdd(Lanes a, Lanes b) { return vaddq_f32(a, b); }
inline Lanes LanesSub(Lanes a, Lanes b) { return vsubq_f32(a, b); }
inline Lanes LanesMul(Lanes a, Lanes b) { return vmulq_f32(a, b); }
inline Lanes LanesLoad(const float* p) { return vld1q_f32(p); }

// Asks for the cache line at p.
VELUND_ALWAYS_INLINE void PrefetchLine(const unsigned char* p) { __builtin_prefetch(p, 0, 3); }

// A texel for alpha-weighted interpolation: r, g, b and 1 in the lanes (a
// weight times 1 is the weight itself), alpha apart for the weights, from
// the float texel stored (a, r, g, b) at p.
inline Lanes WeightTexelAt(const unsigned char* p, float& alpha) {
  const float32x4_t argb = vld1q_f32(reinterpret_cast<const float*>(p));
  alpha = vgetq_lane_f32(argb, 0);
  return vsetq_lane_f32(1.0f, vextq_f32(argb, argb, 1), 3);
}

// The float texel stored (a, r, g, b) at p as level 0 holds it: r * a, g * a, b * a, a.
inline Lanes PremultipliedTexelAt(const unsigned char* p) {
  const float32x4_t argb = vld1q_f32(reinterpret_cast<const float*>(p));
  const float32x4_t rgba = vextq_f32(argb, argb, 1);
  const float32x4_t prod = vmulq_f32(rgba, vdupq_laneq_f32(argb, 0));
  return vsetq_lane_f32(vgetq_lane_f32(argb, 0), prod, 3);
}

// Two double lanes (x, y), each lane running the scalar code's operations.
using Lanes2 = float64x2_t;

VELUND_ALWAYS_INLINE Lanes2 Lanes2Of(double x, double y) {
  return vsetq_lane_f64(y, vdupq_n_f64(x), 1);
}
VELUND_ALWAYS_INLINE Lanes2 Lanes2Splat(double v) { return vdupq_n_f64(v); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Zero() { return vdupq_n_f64(0.0); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Add(Lanes2 a, Lanes2 b) { return vaddq_f64(a, b); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Sub(Lanes2 a, Lanes2 b) { return vsubq_f64(a, b); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Mul(Lanes2 a, Lanes2 b) { return vmulq_f64(a, b); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2Div(Lanes2 a, Lanes2 b) { return vdivq_f64(a, b); }
// (x, y) from two floats, widened.
VELUND_ALWAYS_INLINE Lanes2 Lanes2OfFloats(float x, float y) {
  return vcvt_f64_f32(vset_lane_f32(y, vdup_n_f32(x), 1));
}
// The two floats at p, widened.
VELUND_ALWAYS_INLINE Lanes2 Lanes2LoadFloats(const float* p) { return vcvt_f64_f32(vld1_f32(p)); }
// The two doubles at p, and back.
VELUND_ALWAYS_INLINE Lanes2 Lanes2Load(const double* p) { return vld1q_f64(p); }
VELUND_ALWAYS_INLINE void Lanes2Store(double* p, Lanes2 v) { vst1q_f64(p, v); }
// All bits set in the lanes that are true.
VELUND_ALWAYS_INLINE Lanes2 Lanes2Mask(bool x, bool y) {
  const uint64x2_t m = vsetq_lane_u64(y ? ~uint64_t{0} : 0, vdupq_n_u64(x ? ~uint64_t{0} : 0), 1);
  return vreinterpretq_f64_u64(m);
}
// Per lane: a where the mask is set, else b.
VELUND_ALWAYS_INLINE Lanes2 Lanes2Select(Lanes2 mask, Lanes2 a, Lanes2 b) {
  return vbslq_f64(vreinterpretq_u64_f64(mask), a, b);
}
// Whether a lane lies below 0 or above its limit (a NaN does neither).
VELUND_ALWAYS_INLINE bool Lanes2Outside(Lanes2 v, Lanes2 limit) {
  const uint64x2_t m = vorrq_u64(vcltq_f64(v, vdupq_n_f64(0.0)), vcgtq_f64(v, limit));
  return (vgetq_lane_u64(m, 0) | vgetq_lane_u64(m, 1)) != 0;
}
// Both lanes rounded to float.
VELUND_ALWAYS_INLINE void Lanes2ToFloats(Lanes2 v, float& x, float& y) {
  const float32x2_t f = vcvt_f32_f64(v);
  x = vget_lane_f32(f, 0);
  y = vget_lane_f32(f, 1);
}
// Both lanes rounded to float and clamped to lo .. hi (a NaN stays), widened
// back: max(lo, f) then min(hi, that), each keeping f where the comparison
// fails, as SSE2's max and min do.
VELUND_ALWAYS_INLINE Lanes2 Lanes2ClampedAsFloat(Lanes2 v, float lo, float hi) {
  const float32x2_t f = vcvt_f32_f64(v);
  const float32x2_t low = vdup_n_f32(lo);
  const float32x2_t high = vdup_n_f32(hi);
  const float32x2_t above = vbsl_f32(vcgt_f32(low, f), low, f);
  return vcvt_f64_f32(vbsl_f32(vclt_f32(high, above), high, above));
}

// SplitFloor of both lanes: the indices and fractions SplitFloor gives, or
// false when a lane lies outside the range it splits without clamping.
VELUND_ALWAYS_INLINE bool SplitFloorLanes(Lanes2 x, int& ix, int& iy, Lanes2& frac) {
  const uint64x2_t inRange = vandq_u64(vcgeq_f64(x, vdupq_n_f64(-2147483648.0)),
                                       vcltq_f64(x, vdupq_n_f64(2147483647.0)));
  if ((vgetq_lane_u64(inRange, 0) & vgetq_lane_u64(inRange, 1)) == 0) return false;
  // Truncation toward zero, exact for these values.
  const float64x2_t t = vrndq_f64(x);
  // One less where truncation went up (a negative non-integer).
  const uint64x2_t up = vandq_u64(vcgtq_f64(t, x), vreinterpretq_u64_f64(vdupq_n_f64(1.0)));
  const float64x2_t f = vsubq_f64(t, vreinterpretq_f64_u64(up));
  const float64x2_t d = vsubq_f64(x, f);
  // -0 becomes +0
  frac = vreinterpretq_f64_u64(
      vbicq_u64(vreinterpretq_u64_f64(d), vceqq_f64(d, vdupq_n_f64(0.0))));
  const int64x2_t i = vcvtq_s64_f64(f);
  ix = static_cast<int>(vgetq_lane_s64(i, 0));
  iy = static_cast<int>(vgetq_lane_s64(i, 1));
  return true;
}

// Per lane all bits set where a > b (a < b), else none; a NaN gives none.
inline Lanes LanesGreater(Lanes a, Lanes b) { return vreinterpretq_f32_u32(vcgtq_f32(a, b)); }
inline Lanes LanesLess(Lanes a, Lanes b) { return vreinterpretq_f32_u32(vcltq_f32(a, b)); }
// Per lane: v where the mask is set, else +0.
inline Lanes LanesAnd(Lanes mask, Lanes v) {
  return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(mask), vreinterpretq_u32_f32(v)));
}
// Per lane: a where the mask is set, else b.
inline Lanes LanesSelect(Lanes mask, Lanes a, Lanes b) {
  return vbslq_f32(vreinterpretq_u32_f32(mask), a, b);
}
// Rows to columns: afterwards r holds lane 0 of r, g, b, a, g lane 1, and so on.
inline void LanesTranspose(Lanes& r, Lanes& g, Lanes& b, Lanes& a) {
  const float32x4x2_t rg = vtrnq_f32(r, g);  // r0 g0 r2 g2 | r1 g1 r3 g3
  const float32x4x2_t ba = vtrnq_f32(b, a);  // b0 a0 b2 a2 | b1 a1 b3 a3
  r = vcombine_f32(vget_low_f32(rg.val[0]), vget_low_f32(ba.val[0]));
  g = vcombine_f32(vget_low_f32(rg.val[1]), vget_low_f32(ba.val[1]));
  b = vcombine_f32(vget_high_f32(rg.val[0]), vget_high_f32(ba.val[0]));
  a = vcombine_f32(vget_high_f32(rg.val[1]), vget_high_f32(ba.val[1]));
}

// A pixel's channels moved from (r, g, b, a) to (a, r, g, b), as the float
// worlds store them.
inline Lanes ArgbLanesOf(const Rgba& pixel) {
  const float32x4_t rgba = vld1q_f32(&pixel.r);
  return vextq_f32(rgba, rgba, 3);
}
inline void LanesStore(float* p, Lanes v) { vst1q_f32(p, v); }
// A store to a 16-byte aligned p; LanesStreamFence after the last one. NEON
// has no store past the caches that the compiler exposes: plain stores.
inline void LanesStream(float* p, Lanes v) { vst1q_f32(p, v); }
inline void LanesStreamFence() {}

// Four-lane steps of the probes (ProbesFromSamples): the SSE2 rules of max
// and min (the second operand where the comparison fails, so a NaN in it
// stays), comparisons as all-ones ints, and float pairs widened to doubles.
inline Lanes LanesDiv(Lanes a, Lanes b) { return vdivq_f32(a, b); }
inline Lanes LanesMax(Lanes a, Lanes b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
inline Lanes LanesMin(Lanes a, Lanes b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
// out[j] = -1 where a[j] >= b[j], else 0.
inline void LanesStoreGe(Lanes a, Lanes b, int32_t* out) {
  vst1q_s32(out, vreinterpretq_s32_u32(vcgeq_f32(a, b)));
}
// (v0, v0, v1, v1) and (v2, v2, v3, v3).
inline Lanes LanesPairsLow(Lanes v) { return vzip1q_f32(v, v); }
inline Lanes LanesPairsHigh(Lanes v) { return vzip2q_f32(v, v); }
// Lanes 0 and 1, or 2 and 3, widened.
VELUND_ALWAYS_INLINE Lanes2 Lanes2OfLow(Lanes v) { return vcvt_f64_f32(vget_low_f32(v)); }
VELUND_ALWAYS_INLINE Lanes2 Lanes2OfHigh(Lanes v) { return vcvt_high_f64_f32(v); }
// p[0] = x of a, p[1] = x of b; and the same for y.
VELUND_ALWAYS_INLINE void Lanes2StoreXs(Lanes2 a, Lanes2 b, double* p) {
  vst1q_f64(p, vzip1q_f64(a, b));
}
VELUND_ALWAYS_INLINE void Lanes2StoreYs(Lanes2 a, Lanes2 b, double* p) {
  vst1q_f64(p, vzip2q_f64(a, b));
}

inline double LaneX(Lanes2 v) { return vgetq_lane_f64(v, 0); }
inline double LaneY(Lanes2 v) { return vgetq_lane_f64(v, 1); }
