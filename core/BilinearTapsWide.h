// The taps of many samples at once: on the wide lanes (AVX2) a stretch of
// positions aimed eight at a time (splits and wraps in registers) and blended
// a channel to a register, and SampleTextureBatch, which runs a batch of
// positions through them (or through the narrow lanes' stretch, or one
// sample at a time) with every value SampleTextureAt's.
#pragma once

#include <cstdint>

#include "core/BilinearTaps.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/Wrapping.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

#if VELUND_WIDE_LANES
// Whether every texel's byte offset from texel (0, 0) fits an int32, so
// that eight of them are worked out in one register.
inline bool TexelOffsetsFitInt32(const SamplerConstants& k) {
  const int64_t rows = (int64_t{k.ny} - 1) * k.texelRowBytes;
  const int64_t lo = rows < 0 ? rows : 0;
  const int64_t hi = (rows > 0 ? rows : 0) + int64_t{k.nx} * 16;
  return k.texelRowBytes >= INT32_MIN && k.texelRowBytes <= INT32_MAX && lo >= INT32_MIN &&
         hi <= INT32_MAX;
}

// WrapPair of four indices, i in [a[j], b[j]]: the cases WrapPair settles with
// a comparison (inside, and one period on in Repeat) in the register, any
// other lane's pair by WrapPair itself. n is at least 1.
VELUND_WIDE VELUND_ALWAYS_INLINE void WrapPairsWide(__m128i i, int n, OutsideMode mode, int* a,
                                                    int* b) {
  const __m128i last = _mm_set1_epi32(n - 1);
  // 0 <= i < n - 1
  __m128i settled =
      _mm_andnot_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), i), _mm_cmpgt_epi32(last, i));
  __m128i first = i;
  if (mode == OutsideMode::Repeat) {
    // n <= i and i - n < n - 1: one period on.
    const __m128i size = _mm_set1_epi32(n);
    const __m128i shifted = _mm_sub_epi32(i, size);
    const __m128i next = _mm_andnot_si128(_mm_cmpgt_epi32(size, i), _mm_cmpgt_epi32(last, shifted));
    first = _mm_blendv_epi8(i, shifted, next);
    settled = _mm_or_si128(settled, next);
  }
  if (_mm_movemask_epi8(settled) == 0xFFFF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_add_epi32(first, _mm_set1_epi32(1)));
    return;
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), i);
  for (int j = 0; j < 4; ++j) WrapPair(lanes[j], n, mode, a[j], b[j]);
}

// The floors of four lanes, the one floor of the wide kernels: floor(x) as
// doubles, or false when a lane lies outside [INT_MIN, INT_MAX) (or is not a
// number), where SplitFloor and FloorToInt clamp. Inside, the truncation,
// one less where it went up (a negative non-integer).
VELUND_WIDE VELUND_ALWAYS_INLINE bool FloorFourWide(__m256d x, __m256d& floor) {
  const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-2147483648.0), _CMP_GE_OQ),
                                        _mm256_cmp_pd(x, _mm256_set1_pd(2147483647.0), _CMP_LT_OQ));
  if (_mm256_movemask_pd(inRange) != 15) return false;
  const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(x));
  floor = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, x, _CMP_GT_OQ), _mm256_set1_pd(1.0)));
  return true;
}

// FloorToInt of four lanes, or false where FloorFourWide is.
VELUND_WIDE VELUND_ALWAYS_INLINE bool FloorWide(__m256d x, __m128i& index) {
  __m256d f;
  if (!FloorFourWide(x, f)) return false;
  index = _mm256_cvttpd_epi32(f);
  return true;
}

// SplitFloorLanes on four lanes: the indices and fractions (rounded to
// float), or false where FloorFourWide is.
VELUND_WIDE VELUND_ALWAYS_INLINE bool SplitFloorWide(__m256d x, __m128i& index, __m128& frac) {
  __m256d f;
  if (!FloorFourWide(x, f)) return false;
  const __m256d d = _mm256_sub_pd(x, f);
  // -0 becomes +0
  frac = _mm256_cvtpd_ps(_mm256_andnot_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_EQ_OQ), d));
  index = _mm256_cvttpd_epi32(f);
  return true;
}

// SplitFloorWide for lanes each known to lie well inside the int range, so
// without its range test: the floor is the processor's own rounding, the
// same value (and the difference is never -0, as floor(-0) is -0).
VELUND_WIDE VELUND_ALWAYS_INLINE void SplitFloorInsideWide(__m256d x, __m128i& index, __m128& frac) {
  const __m256d f = _mm256_floor_pd(x);
  frac = _mm256_cvtpd_ps(_mm256_sub_pd(x, f));
  index = _mm256_cvttpd_epi32(f);
}

// AimBilinearTap for taps q .. q + 3 at the texture positions (s[j], t[j]):
// the splits and the common wraps of the four in registers; a group with a
// tap Black leaves out, or a position too far out to split there, aims each
// tap on its own.
template <int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE void AimBilinearTapsWide(TapStretch<kSize>& taps, int q,
                                                          const SamplerConstants& k, __m256d s,
                                                          __m256d t, Lanes2 size, OutsideMode mode,
                                                          bool narrowOffsets) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  bool alone = false;
  if (mode == OutsideMode::Black) {
    const __m256d beyond = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(s, zero, _CMP_LT_OQ), _mm256_cmp_pd(s, one, _CMP_GT_OQ)),
        _mm256_or_pd(_mm256_cmp_pd(t, zero, _CMP_LT_OQ), _mm256_cmp_pd(t, one, _CMP_GT_OQ)));
    alone = _mm256_movemask_pd(beyond) != 0;
  }
  __m128i ix, iy;
  __m128 fx, fy;
  const __m256d half = _mm256_set1_pd(0.5);
  if (!alone) {
    const __m256d x = _mm256_sub_pd(_mm256_mul_pd(s, _mm256_set1_pd(LaneX(size))), half);
    const __m256d y = _mm256_sub_pd(_mm256_mul_pd(t, _mm256_set1_pd(LaneY(size))), half);
    alone = !SplitFloorWide(x, ix, fx) || !SplitFloorWide(y, iy, fy);
  }
  if (alone) {
    alignas(32) double ss[4], ts[4];
    _mm256_store_pd(ss, s);
    _mm256_store_pd(ts, t);
    for (int j = 0; j < 4; ++j) AimBilinearTap(taps, q + j, k, Lanes2Of(ss[j], ts[j]), size, mode);
    return;
  }
  _mm_storeu_ps(taps.fx + q, fx);
  _mm_storeu_ps(taps.fy + q, fy);
  WrapPairsWide(ix, k.nx, mode, taps.xa + q, taps.xb + q);
  WrapPairsWide(iy, k.ny, mode, taps.ya + q, taps.yb + q);
  for (int j = q; j < q + 4; ++j) taps.outside[j] = false;
  if (!narrowOffsets) {
    for (int j = q; j < q + 4; ++j) taps.Request(j, k.texels, k.texelRowBytes);
    return;
  }
  // Request's lines, the four taps' byte offsets worked out in one register.
  const __m128i rowBytes = _mm_set1_epi32(static_cast<int32_t>(k.texelRowBytes));
  const __m128i column =
      _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.xa + q)), 4);
  alignas(16) int32_t rowA[4], rowB[4];
  _mm_store_si128(
      reinterpret_cast<__m128i*>(rowA),
      _mm_add_epi32(
          _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.ya + q)), rowBytes),
          column));
  _mm_store_si128(
      reinterpret_cast<__m128i*>(rowB),
      _mm_add_epi32(
          _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.yb + q)), rowBytes),
          column));
  for (int j = 0; j < 4; ++j) {
    PrefetchLine(k.texels + rowA[j]);
    PrefetchLine(k.texels + rowB[j]);
  }
}

// WrapIndex of eight indices into n >= 1 texels: in the clamping modes every
// index, in Repeat and Mirror an index inside or within one period of the
// grid. settled has all bits set in the lanes it worked out.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256i WrapIndicesWide(__m256i i, int n, OutsideMode mode,
                                                         __m256i& settled) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i last = _mm256_set1_epi32(n - 1);
  if (mode != OutsideMode::Repeat && mode != OutsideMode::Mirror) {
    settled = _mm256_set1_epi32(-1);
    return _mm256_max_epi32(zero, _mm256_min_epi32(i, last));
  }
  const __m256i size = _mm256_set1_epi32(n);
  const __m256i negative = _mm256_cmpgt_epi32(zero, i);
  const __m256i inside = _mm256_andnot_si256(negative, _mm256_cmpgt_epi32(size, i));
  // -n <= i < 0 (i + n cannot overflow there).
  const __m256i raised = _mm256_add_epi32(i, size);
  const __m256i below = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, raised), negative);
  // n <= i < 2n, told as i - n < n (i - n cannot overflow there).
  const __m256i shifted = _mm256_sub_epi32(i, size);
  const __m256i above = _mm256_andnot_si256(_mm256_cmpgt_epi32(size, i), _mm256_cmpgt_epi32(size, shifted));
  __m256i fromBelow = raised;
  __m256i fromAbove = shifted;
  if (mode == OutsideMode::Mirror) {
    fromBelow = _mm256_sub_epi32(_mm256_set1_epi32(-1), i);  // -1 - i
    fromAbove = _mm256_sub_epi32(last, shifted);             // 2n - 1 - i
  }
  settled = _mm256_or_si256(inside, _mm256_or_si256(below, above));
  return _mm256_blendv_epi8(_mm256_blendv_epi8(i, fromBelow, below), fromAbove, above);
}

// WrapIndex of i + 1 in Repeat from a = WrapIndex(i): a + 1, or 0 past the last texel.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256i RepeatNextWide(__m256i a, int n) {
  const __m256i next = _mm256_add_epi32(a, _mm256_set1_epi32(1));
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(next, _mm256_set1_epi32(n)), next);
}

// All bits set in the lanes below 0 or above 1 (a NaN is neither).
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d OutsideUnitWide(__m256d v) {
  return _mm256_or_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ),
                      _mm256_cmp_pd(v, _mm256_set1_pd(1.0), _CMP_GT_OQ));
}

// Whether a position (s, t) of eight lies beyond 0 .. 1 on either axis (a
// NaN does not), s and t four to a register.
VELUND_WIDE VELUND_ALWAYS_INLINE bool BeyondUnitWide(__m256d s0, __m256d s1, __m256d t0,
                                                     __m256d t1) {
  return _mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(OutsideUnitWide(s0), OutsideUnitWide(s1)),
                                         _mm256_or_pd(OutsideUnitWide(t0), OutsideUnitWide(t1)))) != 0;
}

// BilinearTapsLanes for eight texture positions (s, t), four to a register:
// the wrapped tap indices and the fractions, or false when a position is too
// far out to split there or wraps further than one period.
VELUND_WIDE VELUND_ALWAYS_INLINE bool BilinearGroupWide(const SamplerConstants& k, __m256d s0,
                                                        __m256d s1, __m256d t0, __m256d t1,
                                                        OutsideMode mode, __m256i& xa, __m256i& xb,
                                                        __m256i& ya, __m256i& yb, __m256& fx,
                                                        __m256& fy) {
  const __m256d w = _mm256_set1_pd(k.texture->fullWidth);
  const __m256d h = _mm256_set1_pd(k.texture->fullHeight);
  const __m256d half = _mm256_set1_pd(0.5);
  __m128i ix0, ix1, iy0, iy1;
  __m128 fx0, fx1, fy0, fy1;
  if (!SplitFloorWide(_mm256_sub_pd(_mm256_mul_pd(s0, w), half), ix0, fx0) ||
      !SplitFloorWide(_mm256_sub_pd(_mm256_mul_pd(s1, w), half), ix1, fx1) ||
      !SplitFloorWide(_mm256_sub_pd(_mm256_mul_pd(t0, h), half), iy0, fy0) ||
      !SplitFloorWide(_mm256_sub_pd(_mm256_mul_pd(t1, h), half), iy1, fy1))
    return false;
  const __m256i ix = _mm256_set_m128i(ix1, ix0);
  const __m256i iy = _mm256_set_m128i(iy1, iy0);
  __m256i settledXa, settledXb, settledYa, settledYb;
  xa = WrapIndicesWide(ix, k.nx, mode, settledXa);
  ya = WrapIndicesWide(iy, k.ny, mode, settledYa);
  if (mode == OutsideMode::Repeat) {
    // Repeat wraps every index modulo n, so i + 1 lands one on from i, or on 0.
    xb = RepeatNextWide(xa, k.nx);
    yb = RepeatNextWide(ya, k.ny);
    settledXb = settledYb = _mm256_set1_epi32(-1);
  } else {
    // The split index stops at INT_MAX - 1, so index + 1 is an int.
    const __m256i step = _mm256_set1_epi32(1);
    xb = WrapIndicesWide(_mm256_add_epi32(ix, step), k.nx, mode, settledXb);
    yb = WrapIndicesWide(_mm256_add_epi32(iy, step), k.ny, mode, settledYb);
  }
  const __m256i settled = _mm256_and_si256(_mm256_and_si256(settledXa, settledXb),
                                           _mm256_and_si256(settledYa, settledYb));
  if (_mm256_movemask_epi8(settled) != -1) return false;
  fx = _mm256_set_m128(fx1, fx0);
  fy = _mm256_set_m128(fy1, fy0);
  return true;
}

// AimBilinearTap for taps q .. q + 7 at the positions (s, t), four to a
// register, all in the registers; false, with nothing written, when one of
// them is not settled there (then the four-lane aim takes them).
template <int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE bool AimBilinearGroupWide(TapStretch<kSize>& taps, int q,
                                                           const SamplerConstants& k, __m256d s0,
                                                           __m256d s1, __m256d t0, __m256d t1,
                                                           OutsideMode mode, bool narrowOffsets) {
  if (mode == OutsideMode::Black && BeyondUnitWide(s0, s1, t0, t1)) return false;
  __m256i xa, xb, ya, yb;
  __m256 fx, fy;
  if (!BilinearGroupWide(k, s0, s1, t0, t1, mode, xa, xb, ya, yb, fx, fy)) return false;
  _mm256_storeu_ps(taps.fx + q, fx);
  _mm256_storeu_ps(taps.fy + q, fy);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps.xa + q), xa);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps.xb + q), xb);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps.ya + q), ya);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps.yb + q), yb);
  std::memset(taps.outside + q, 0, 8);
  if (!narrowOffsets) {
    for (int j = q; j < q + 8; ++j) taps.Request(j, k.texels, k.texelRowBytes);
    return true;
  }
  // Request's lines, the eight taps' byte offsets worked out in one register.
  const __m256i rowBytes = _mm256_set1_epi32(static_cast<int32_t>(k.texelRowBytes));
  const __m256i column = _mm256_slli_epi32(xa, 4);
  alignas(32) int32_t rowA[8], rowB[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(rowA),
                     _mm256_add_epi32(_mm256_mullo_epi32(ya, rowBytes), column));
  _mm256_store_si256(reinterpret_cast<__m256i*>(rowB),
                     _mm256_add_epi32(_mm256_mullo_epi32(yb, rowBytes), column));
  for (int j = 0; j < 8; ++j) {
    PrefetchLine(k.texels + rowA[j]);
    PrefetchLine(k.texels + rowB[j]);
  }
  return true;
}

// AimBilinearTap for taps 0 .. count - 1 at (s[q], t[q]), eight at a time
// where the registers settle all eight, else four at a time.
template <int kSize>
VELUND_WIDE void AimBilinearStretchWide(TapStretch<kSize>& taps, int count,
                                        const SamplerConstants& k, const double* s, const double* t,
                                        Lanes2 size, OutsideMode mode) {
  const bool narrow = TexelOffsetsFitInt32(k);
  int q = 0;
  for (; q + 8 <= count; q += 8) {
    const __m256d s0 = _mm256_loadu_pd(s + q);
    const __m256d s1 = _mm256_loadu_pd(s + q + 4);
    const __m256d t0 = _mm256_loadu_pd(t + q);
    const __m256d t1 = _mm256_loadu_pd(t + q + 4);
    if (AimBilinearGroupWide(taps, q, k, s0, s1, t0, t1, mode, narrow)) continue;
    AimBilinearTapsWide(taps, q, k, s0, t0, size, mode, narrow);
    AimBilinearTapsWide(taps, q + 4, k, s1, t1, size, mode, narrow);
  }
  for (; q + 4 <= count; q += 4)
    AimBilinearTapsWide(taps, q, k, _mm256_loadu_pd(s + q), _mm256_loadu_pd(t + q), size, mode,
                        narrow);
  for (; q < count; ++q) AimBilinearTap(taps, q, k, Lanes2Of(s[q], t[q]), size, mode);
}

// The same for taps at the positions st[q], (s, t) as two lanes, eight at a
// time where the registers settle all eight.
template <int kSize>
VELUND_WIDE void AimBilinearStretchWide(TapStretch<kSize>& taps, int count,
                                        const SamplerConstants& k, const Lanes2* st, Lanes2 size,
                                        OutsideMode mode) {
  const bool narrow = TexelOffsetsFitInt32(k);
  int q = 0;
  for (; q + 8 <= count; q += 8) {
    // (s0 t0 | s2 t2) and (s1 t1 | s3 t3), then s and t apart; likewise 4 .. 7.
    const __m256d even0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(st[q]), st[q + 2], 1);
    const __m256d odd0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(st[q + 1]), st[q + 3], 1);
    const __m256d even1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(st[q + 4]), st[q + 6], 1);
    const __m256d odd1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(st[q + 5]), st[q + 7], 1);
    const __m256d s0 = _mm256_unpacklo_pd(even0, odd0);
    const __m256d t0 = _mm256_unpackhi_pd(even0, odd0);
    const __m256d s1 = _mm256_unpacklo_pd(even1, odd1);
    const __m256d t1 = _mm256_unpackhi_pd(even1, odd1);
    if (AimBilinearGroupWide(taps, q, k, s0, s1, t0, t1, mode, narrow)) continue;
    AimBilinearTapsWide(taps, q, k, s0, t0, size, mode, narrow);
    AimBilinearTapsWide(taps, q + 4, k, s1, t1, size, mode, narrow);
  }
  for (; q + 4 <= count; q += 4) {
    // (s0 t0 | s2 t2) and (s1 t1 | s3 t3), then s and t apart.
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(st[q]), st[q + 2], 1);
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(st[q + 1]), st[q + 3], 1);
    AimBilinearTapsWide(taps, q, k, _mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd),
                        size, mode, narrow);
  }
  for (; q < count; ++q) AimBilinearTap(taps, q, k, st[q], size, mode);
}
#endif

#if VELUND_WIDE_LANES

// BilinearFromTapsLanes's blend on eight taps at once, from their fractions
// and their four texels, a channel to a register.
struct WideBlend {
  __m256 r, g, b, a;
};
// ((w10 * p10 + w00 * p00) + w01 * p01) + w11 * p11 on eight lanes.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256 BlendChannelWide(__m256 w10, __m256 w00, __m256 w01,
                                                         __m256 w11, __m256 p10, __m256 p00,
                                                         __m256 p01, __m256 p11) {
  __m256 acc = _mm256_add_ps(_mm256_mul_ps(w10, p10), _mm256_mul_ps(w00, p00));
  acc = _mm256_add_ps(acc, _mm256_mul_ps(w01, p01));
  return _mm256_add_ps(acc, _mm256_mul_ps(w11, p11));
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideBlend BlendTexelsWide(__m256 fx, __m256 fy,
                                                           const WideTexels& t00,
                                                           const WideTexels& t10,
                                                           const WideTexels& t01,
                                                           const WideTexels& t11) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_sub_ps(one, fx);
  const __m256 gy = _mm256_sub_ps(one, fy);
  const __m256 w10 = _mm256_mul_ps(_mm256_mul_ps(gy, fx), t10.a);
  const __m256 w00 = _mm256_mul_ps(_mm256_mul_ps(gy, gx), t00.a);
  const __m256 w01 = _mm256_mul_ps(_mm256_mul_ps(gx, fy), t01.a);
  const __m256 w11 = _mm256_mul_ps(_mm256_mul_ps(fy, fx), t11.a);
  // Alpha's texel lane holds 1.
  return WideBlend{BlendChannelWide(w10, w00, w01, w11, t10.r, t00.r, t01.r, t11.r),
                   BlendChannelWide(w10, w00, w01, w11, t10.g, t00.g, t01.g, t11.g),
                   BlendChannelWide(w10, w00, w01, w11, t10.b, t00.b, t01.b, t11.b),
                   BlendChannelWide(w10, w00, w01, w11, one, one, one, one)};
}

// The blends of taps 0 .. count - 1 of a stretch, a channel to an array:
// BilinearFromTapsLanes's operations in its order on eight taps at once
// (a tap Black leaves out is 0). Groups of eight with a tap left out, the
// last few taps, and textures too large for int32 offsets take the
// four-lane blend.
template <int kSize>
VELUND_WIDE void BlendTapStretchWide(const SamplerConstants& k, const TapStretch<kSize>& taps,
                                     int count, float* r, float* g, float* b, float* a) {
  const unsigned char* texels = k.texels;
  const __m256i rowBytes = _mm256_set1_epi32(static_cast<int32_t>(k.texelRowBytes));
  const int wideEnd = TexelOffsetsFitInt32(k) ? count & ~7 : 0;
  int q = 0;
  for (; q < wideEnd; q += 8) {
    uint64_t left = 0;  // eight outside flags
    std::memcpy(&left, taps.outside + q, sizeof left);
    if (left != 0) {
      for (int j = q; j < q + 8; ++j) {
        const Rgba s = taps.outside[j] ? Rgba{} : BilinearFromTaps(k, taps.Get(j));
        r[j] = s.r;
        g[j] = s.g;
        b[j] = s.b;
        a[j] = s.a;
      }
      continue;
    }
    alignas(32) int32_t o00[8], o10[8], o01[8], o11[8];
    // Byte offsets: row times row bytes plus column times 16.
    const __m256i rowA = _mm256_mullo_epi32(WideIntsAt(taps.ya + q), rowBytes);
    const __m256i rowB = _mm256_mullo_epi32(WideIntsAt(taps.yb + q), rowBytes);
    const __m256i colA = _mm256_slli_epi32(WideIntsAt(taps.xa + q), 4);
    const __m256i colB = _mm256_slli_epi32(WideIntsAt(taps.xb + q), 4);
    _mm256_store_si256(reinterpret_cast<__m256i*>(o00), _mm256_add_epi32(rowA, colA));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o10), _mm256_add_epi32(rowA, colB));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o01), _mm256_add_epi32(rowB, colA));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o11), _mm256_add_epi32(rowB, colB));
    const WideBlend blend = BlendTexelsWide(
        _mm256_loadu_ps(taps.fx + q), _mm256_loadu_ps(taps.fy + q), WideTexelsAt(texels, o00),
        WideTexelsAt(texels, o10), WideTexelsAt(texels, o01), WideTexelsAt(texels, o11));
    _mm256_storeu_ps(r + q, blend.r);
    _mm256_storeu_ps(g + q, blend.g);
    _mm256_storeu_ps(b + q, blend.b);
    _mm256_storeu_ps(a + q, blend.a);
  }
  for (; q < count; ++q) {
    const Rgba s = taps.outside[q] ? Rgba{} : BilinearFromTaps(k, taps.Get(q));
    r[q] = s.r;
    g[q] = s.g;
    b[q] = s.b;
    a[q] = s.a;
  }
}
#endif

// fn(q, sample) for the positions (s[q], t[q]), q = 0 .. count - 1 in order,
// the filter chosen once for all of them.
template <class Fn>
inline void SampleTextureBatch(const SamplerConstants& k, FilterMode filter, int count,
                               const double* s, const double* t, Fn&& fn) {
#if VELUND_WIDE_LANES
  if (filter != FilterMode::Nearest && k.texels != nullptr && k.wideLanes) {
    // As below, on the wide lanes: a stretch's taps aimed, then blended a
    // channel to an array. The constants hold every texel.
    constexpr int kStretch = 64;
    TapStretch<kStretch> taps;
    float r[kStretch], g[kStretch], b[kStretch], a[kStretch];
    const OutsideMode mode = k.settings->outside;
    const Lanes2 size = Lanes2Of(k.texture->fullWidth, k.texture->fullHeight);
    for (int first = 0; first < count; first += kStretch) {
      const int m = count - first < kStretch ? count - first : kStretch;
      AimBilinearStretchWide(taps, m, k, s + first, t + first, size, mode);
      BlendTapStretchWide(k, taps, m, r, g, b, a);
      for (int q = 0; q < m; ++q) fn(first + q, Rgba{r[q], g[q], b[q], a[q]});
    }
    return;
  }
#endif
#if VELUND_VECTOR_LANES
  if (filter != FilterMode::Nearest && k.texels != nullptr) {
    // The taps of a stretch of positions first, each texel row's cache line
    // requested as its taps are known, then the blends: the loads of many
    // positions are then on their way at once, instead of one after another.
    constexpr int kStretch = 64;
    TapStretch<kStretch> taps;
    const TextureSource& texture = *k.texture;
    const OutsideMode mode = k.settings->outside;
    const Lanes2 size = Lanes2Of(texture.fullWidth, texture.fullHeight);
    for (int first = 0; first < count; first += kStretch) {
      const int m = count - first < kStretch ? count - first : kStretch;
      for (int q = 0; q < m; ++q)
        AimBilinearTap(taps, q, k, Lanes2Of(s[first + q], t[first + q]), size, mode);
      for (int q = 0; q < m; ++q)
        fn(first + q, taps.outside[q] ? Rgba{} : BilinearFromTaps(k, taps.Get(q)));
    }
    return;
  }
#endif
  if (filter == FilterMode::Nearest) {
    for (int q = 0; q < count; ++q) fn(q, SampleTextureFiltered<true>(k, TexturePosition{s[q], t[q]}));
  } else {
    for (int q = 0; q < count; ++q)
      fn(q, SampleTextureFiltered<false>(k, TexturePosition{s[q], t[q]}));
  }
}

