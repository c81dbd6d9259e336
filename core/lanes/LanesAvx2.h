// The eight-lane vocabulary of core/lanes/WideLanes.h on AVX2 registers:
// eight floats (Floats8), eight int32 (Ints8), four doubles (Doubles4), and
// the four int32 halves (Ints4) the double lanes convert to and from; four
// floats are the narrow lanes' Lanes. Included by core/lanes/WideLanes.h only;
// the one file that names AVX2. Every function is one IEEE operation per
// lane (no fused multiply-add), so each lane's value is the narrow lanes'.
//
// Masks are lanes of the same type with all bits set where true (as the
// comparisons give them); Select, And and AndNot take them.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/lanes/Lanes.h"

#define VELUND_WIDE __attribute__((target("avx2")))
// A vocabulary function: built for AVX2 and always inlined into its kernel.
#define VELUND_WIDE_OP VELUND_WIDE VELUND_ALWAYS_INLINE

using Floats8 = __m256;
using Ints8 = __m256i;
using Doubles4 = __m256d;
using Ints4 = __m128i;

// ---- Constants and conversions between the types ----

VELUND_WIDE_OP Floats8 Floats8Splat(float v) { return _mm256_set1_ps(v); }
VELUND_WIDE_OP Floats8 Floats8Zero() { return _mm256_setzero_ps(); }
VELUND_WIDE_OP Doubles4 Doubles4Splat(double v) { return _mm256_set1_pd(v); }
VELUND_WIDE_OP Doubles4 Doubles4Zero() { return _mm256_setzero_pd(); }
// Every bit set in every lane: the mask that is true everywhere.
VELUND_WIDE_OP Doubles4 Doubles4AllSet() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
VELUND_WIDE_OP Ints8 Ints8Splat(int32_t v) { return _mm256_set1_epi32(v); }
VELUND_WIDE_OP Ints8 Ints8Zero() { return _mm256_setzero_si256(); }
VELUND_WIDE_OP Ints4 Ints4Splat(int32_t v) { return _mm_set1_epi32(v); }
// p, p + 1, ..., p + 7.
VELUND_WIDE_OP Ints8 Ints8Run(int32_t p) {
  return _mm256_add_epi32(_mm256_set1_epi32(p), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight lanes from two halves of four (lo in lanes 0 .. 3), and the halves.
VELUND_WIDE_OP Floats8 Floats8Of(Lanes lo, Lanes hi) { return _mm256_set_m128(hi, lo); }
VELUND_WIDE_OP Ints8 Ints8Of(Ints4 lo, Ints4 hi) { return _mm256_set_m128i(hi, lo); }
VELUND_WIDE_OP Lanes LowHalf(Floats8 v) { return _mm256_castps256_ps128(v); }
VELUND_WIDE_OP Lanes HighHalf(Floats8 v) { return _mm256_extractf128_ps(v, 1); }
VELUND_WIDE_OP Ints4 LowHalf(Ints8 v) { return _mm256_castsi256_si128(v); }
// Four double lanes from two pairs (lo in lanes 0 and 1).
VELUND_WIDE_OP Doubles4 Doubles4Of(Lanes2 lo, Lanes2 hi) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
}

// Four floats widened to doubles, four doubles rounded to floats.
VELUND_WIDE_OP Doubles4 WideToDoubles(Lanes v) { return _mm256_cvtps_pd(v); }
VELUND_WIDE_OP Lanes WideToFloats(Doubles4 v) { return _mm256_cvtpd_ps(v); }
// Four ints as doubles (exact), four doubles truncated towards zero; the
// caller keeps them inside the int range.
VELUND_WIDE_OP Doubles4 WideToDoubles(Ints4 v) { return _mm256_cvtepi32_pd(v); }
VELUND_WIDE_OP Ints4 WideTruncate(Doubles4 v) { return _mm256_cvttpd_epi32(v); }
// Each int sign-extended to a 64-bit lane, as the bits of a double lane (a
// mask stays a mask).
VELUND_WIDE_OP Doubles4 WideWidenBits(Ints4 v) {
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(v));
}
// The bits of four float lanes as ints, and of eight.
VELUND_WIDE_OP Ints4 AsInts(Lanes v) { return _mm_castps_si128(v); }
VELUND_WIDE_OP Ints8 AsInts(Floats8 v) { return _mm256_castps_si256(v); }
// Two four-lane double masks as one eight-lane float mask, lanes in order.
VELUND_WIDE_OP Floats8 WideNarrowMasks(Doubles4 lo, Doubles4 hi) {
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i low = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(lo), evens);
  const __m256i high = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(hi), evens);
  return _mm256_castsi256_ps(_mm256_permute2x128_si256(low, high, 0x20));
}

// ---- Loads and stores (Aligned: p is 32-byte aligned; Ints4: 16) ----

VELUND_WIDE_OP Floats8 WideLoad(const float* p) { return _mm256_loadu_ps(p); }
VELUND_WIDE_OP Floats8 WideLoadAligned(const float* p) { return _mm256_load_ps(p); }
VELUND_WIDE_OP void WideStore(float* p, Floats8 v) { _mm256_storeu_ps(p, v); }
VELUND_WIDE_OP void WideStoreAligned(float* p, Floats8 v) { _mm256_store_ps(p, v); }
VELUND_WIDE_OP Doubles4 WideLoad(const double* p) { return _mm256_loadu_pd(p); }
VELUND_WIDE_OP Doubles4 WideLoadAligned(const double* p) { return _mm256_load_pd(p); }
VELUND_WIDE_OP void WideStore(double* p, Doubles4 v) { _mm256_storeu_pd(p, v); }
VELUND_WIDE_OP void WideStoreAligned(double* p, Doubles4 v) { _mm256_store_pd(p, v); }
VELUND_WIDE_OP Ints8 WideLoad(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VELUND_WIDE_OP void WideStore(int32_t* p, Ints8 v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
VELUND_WIDE_OP void WideStoreAligned(int32_t* p, Ints8 v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}
VELUND_WIDE_OP Ints4 Ints4Load(const int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VELUND_WIDE_OP void WideStore(int32_t* p, Ints4 v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
VELUND_WIDE_OP void WideStoreAligned(int32_t* p, Ints4 v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}
// Four floats to a 16-byte aligned p.
VELUND_WIDE_OP void WideStoreAligned(float* p, Lanes v) { _mm_store_ps(p, v); }
// A store past the caches to a 32-byte aligned p; LanesStreamFence after the last one.
VELUND_WIDE_OP void WideStream(float* p, Floats8 v) { _mm256_stream_ps(p, v); }
// Two neighbouring pixels as the output stores them: (a, r, g, b) of pair[0]
// in lanes 0 .. 3, of pair[1] in lanes 4 .. 7.
VELUND_WIDE_OP Floats8 ArgbFloats8Of(const Rgba* pair) {
  return _mm256_permute_ps(_mm256_loadu_ps(&pair->r), _MM_SHUFFLE(2, 1, 0, 3));
}
// Set where the byte p[j] is not 0.
VELUND_WIDE_OP Floats8 WideMaskOfFlags(const uint8_t* p) {
  const __m256i flags = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(flags, _mm256_setzero_si256()));
}
// Each lane rounded to float f, to p[j] as f < lo ? lo : min(hi, f) (hi for a NaN).
VELUND_WIDE_OP void WideStoreClamped(float* p, Doubles4 v, float lo, float hi) {
  const __m128 f = _mm256_cvtpd_ps(v);
  const __m128 upper = _mm_min_ps(f, _mm_set1_ps(hi));
  _mm_storeu_ps(p, _mm_blendv_ps(upper, _mm_set1_ps(lo), _mm_cmplt_ps(f, _mm_set1_ps(lo))));
}
// The two floats at p in lanes 0 and 1 (2 and 3 hold 0).
VELUND_WIDE_OP Lanes LanesLoadPair(const float* p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
// Lane x, or lane y, of v to *p.
VELUND_WIDE_OP void Lanes2StoreX(double* p, Lanes2 v) { _mm_storel_pd(p, v); }
VELUND_WIDE_OP void Lanes2StoreY(double* p, Lanes2 v) { _mm_storeh_pd(p, v); }
// Lanes 0 and 1 of v to p[0 .. 1], or lanes 2 and 3.
VELUND_WIDE_OP void WideStoreLowPair(double* p, Doubles4 v) {
  _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
}
VELUND_WIDE_OP void WideStoreHighPair(double* p, Doubles4 v) {
  _mm_storeu_pd(p, _mm256_extractf128_pd(v, 1));
}
// The 16 bytes at low in lanes 0 .. 3 and those at high in lanes 4 .. 7.
VELUND_WIDE_OP Floats8 WidePairAt(const unsigned char* low, const unsigned char* high) {
  return _mm256_insertf128_ps(
      _mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(low))),
      _mm_loadu_ps(reinterpret_cast<const float*>(high)), 1);
}
// Gathers: lane j from p[index[j]].
VELUND_WIDE_OP Doubles4 WideGather(const double* p, Ints4 index) {
  // The masked gather, from zeros: the plain one's undefined start trips the compiler's warning.
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), p, index, Doubles4AllSet(), 8);
}
VELUND_WIDE_OP Ints4 WideGather(const int32_t* p, Ints4 index) {
  return _mm_mask_i32gather_epi32(_mm_setzero_si128(), p, index, _mm_set1_epi32(-1), 4);
}

// ---- Floats8 ----

VELUND_WIDE_OP Floats8 WideAdd(Floats8 a, Floats8 b) { return _mm256_add_ps(a, b); }
VELUND_WIDE_OP Floats8 WideSub(Floats8 a, Floats8 b) { return _mm256_sub_ps(a, b); }
VELUND_WIDE_OP Floats8 WideMul(Floats8 a, Floats8 b) { return _mm256_mul_ps(a, b); }
VELUND_WIDE_OP Floats8 WideDiv(Floats8 a, Floats8 b) { return _mm256_div_ps(a, b); }
// The SSE rules: the second operand where the comparison fails (a NaN in it stays).
VELUND_WIDE_OP Floats8 WideMax(Floats8 a, Floats8 b) { return _mm256_max_ps(a, b); }
VELUND_WIDE_OP Floats8 WideMin(Floats8 a, Floats8 b) { return _mm256_min_ps(a, b); }
// Comparisons: a NaN gives false.
VELUND_WIDE_OP Floats8 WideGreater(Floats8 a, Floats8 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
VELUND_WIDE_OP Floats8 WideLess(Floats8 a, Floats8 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
VELUND_WIDE_OP Floats8 WideGreaterEq(Floats8 a, Floats8 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
VELUND_WIDE_OP Floats8 WideEqual(Floats8 a, Floats8 b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
VELUND_WIDE_OP Floats8 WideAnd(Floats8 a, Floats8 b) { return _mm256_and_ps(a, b); }
VELUND_WIDE_OP Floats8 WideOr(Floats8 a, Floats8 b) { return _mm256_or_ps(a, b); }
// b where mask is clear, else +0.
VELUND_WIDE_OP Floats8 WideAndNot(Floats8 mask, Floats8 b) { return _mm256_andnot_ps(mask, b); }
// a where the mask is set, else b.
VELUND_WIDE_OP Floats8 WideSelect(Floats8 mask, Floats8 a, Floats8 b) {
  return _mm256_blendv_ps(b, a, mask);
}
// |v|: the sign bit cleared.
VELUND_WIDE_OP Floats8 WideAbs(Floats8 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}
// Bit j set where lane j's mask is.
VELUND_WIDE_OP int WideMaskBits(Floats8 mask) { return _mm256_movemask_ps(mask); }
// A 4 x 4 transposition in each half: afterwards lane j of v[i] (and of
// v[i] + 4) holds what lane i of v[j] held.
VELUND_WIDE_OP void WideTranspose(Floats8& v0, Floats8& v1, Floats8& v2, Floats8& v3) {
  const __m256 t0 = _mm256_unpacklo_ps(v0, v1);  // a0 b0 a1 b1
  const __m256 t1 = _mm256_unpacklo_ps(v2, v3);  // c0 d0 c1 d1
  const __m256 t2 = _mm256_unpackhi_ps(v0, v1);  // a2 b2 a3 b3
  const __m256 t3 = _mm256_unpackhi_ps(v2, v3);  // c2 d2 c3 d3
  v0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  v1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  v2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  v3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
// Sixteen floats (x0 y0 x1 y1 ... x7 y7) as a and b apart: x0 .. x7, y0 .. y7.
VELUND_WIDE_OP void WideDeinterleave(Floats8 a, Floats8 b, Floats8& xs, Floats8& ys) {
  xs = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
  ys = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
}
// The other way: x0 y0 x1 y1 ... x3 y3 to p[0 .. 7], x4 y4 ... x7 y7 to p[8 .. 15].
VELUND_WIDE_OP void WideStoreInterleaved(float* p, Floats8 xs, Floats8 ys) {
  // (x0 y0 x1 y1 x4 y4 x5 y5) and (x2 y2 x3 y3 x6 y6 x7 y7), then in order.
  const __m256 lo = _mm256_unpacklo_ps(xs, ys);
  const __m256 hi = _mm256_unpackhi_ps(xs, ys);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// ---- Four float lanes, the halves ----

// (a0, a1, b0, b1); and the even lanes (a0, a2, b0, b2), the odd ones (a1, a3, b1, b3).
VELUND_WIDE_OP Lanes LanesLowPairs(Lanes a, Lanes b) { return _mm_movelh_ps(a, b); }
VELUND_WIDE_OP Lanes LanesEvens(Lanes a, Lanes b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
}
VELUND_WIDE_OP Lanes LanesOdds(Lanes a, Lanes b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
VELUND_WIDE_OP Lanes LanesEqual(Lanes a, Lanes b) { return _mm_cmpeq_ps(a, b); }
// Bit 0 (x) and bit 1 (y) set where the mask is.
VELUND_WIDE_OP int Lanes2MaskBits(Lanes2 mask) { return _mm_movemask_pd(mask); }

// ---- Doubles4 ----

VELUND_WIDE_OP Doubles4 WideAdd(Doubles4 a, Doubles4 b) { return _mm256_add_pd(a, b); }
VELUND_WIDE_OP Doubles4 WideSub(Doubles4 a, Doubles4 b) { return _mm256_sub_pd(a, b); }
VELUND_WIDE_OP Doubles4 WideMul(Doubles4 a, Doubles4 b) { return _mm256_mul_pd(a, b); }
VELUND_WIDE_OP Doubles4 WideDiv(Doubles4 a, Doubles4 b) { return _mm256_div_pd(a, b); }
VELUND_WIDE_OP Doubles4 WideSqrt(Doubles4 v) { return _mm256_sqrt_pd(v); }
// The processor's roundings down and up (exact: no overflow, -0 stays).
VELUND_WIDE_OP Doubles4 WideFloor(Doubles4 v) {
  return _mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
VELUND_WIDE_OP Doubles4 WideCeil(Doubles4 v) {
  return _mm256_round_pd(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
}
// Comparisons: a NaN gives false.
VELUND_WIDE_OP Doubles4 WideGreater(Doubles4 a, Doubles4 b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
VELUND_WIDE_OP Doubles4 WideLess(Doubles4 a, Doubles4 b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
VELUND_WIDE_OP Doubles4 WideGreaterEq(Doubles4 a, Doubles4 b) {
  return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
}
VELUND_WIDE_OP Doubles4 WideLessEq(Doubles4 a, Doubles4 b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
VELUND_WIDE_OP Doubles4 WideEqual(Doubles4 a, Doubles4 b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
VELUND_WIDE_OP Doubles4 WideAnd(Doubles4 a, Doubles4 b) { return _mm256_and_pd(a, b); }
VELUND_WIDE_OP Doubles4 WideOr(Doubles4 a, Doubles4 b) { return _mm256_or_pd(a, b); }
// b where mask is clear, else +0.
VELUND_WIDE_OP Doubles4 WideAndNot(Doubles4 mask, Doubles4 b) { return _mm256_andnot_pd(mask, b); }
// a where the mask is set, else b.
VELUND_WIDE_OP Doubles4 WideSelect(Doubles4 mask, Doubles4 a, Doubles4 b) {
  return _mm256_blendv_pd(b, a, mask);
}
// |v|: the sign bit cleared.
VELUND_WIDE_OP Doubles4 WideAbs(Doubles4 v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
// Bit j set where lane j's mask is.
VELUND_WIDE_OP int WideMaskBits(Doubles4 mask) { return _mm256_movemask_pd(mask); }
// Four (s, t) pairs as s of the four and t of the four.
VELUND_WIDE_OP void WideSplitPairs(const Lanes2* st, Doubles4& s, Doubles4& t) {
  // (s0 t0 | s2 t2) and (s1 t1 | s3 t3), then s and t apart.
  const __m256d even = Doubles4Of(st[0], st[2]);
  const __m256d odd = Doubles4Of(st[1], st[3]);
  s = _mm256_unpacklo_pd(even, odd);
  t = _mm256_unpackhi_pd(even, odd);
}
// (a0, b0, a2, b2) and (a1, b1, a3, b3).
VELUND_WIDE_OP Doubles4 WideEvenPairs(Doubles4 a, Doubles4 b) { return _mm256_unpacklo_pd(a, b); }
VELUND_WIDE_OP Doubles4 WideOddPairs(Doubles4 a, Doubles4 b) { return _mm256_unpackhi_pd(a, b); }
// Positive normal q as 2^e * m with m in [1, 2): e as a double and m.
VELUND_WIDE_OP void WideExponentSplit(Doubles4 q, Doubles4& e, Doubles4& m) {
  const __m256i bits = _mm256_castpd_si256(q);
  // The exponent as a double: 2^52 + its bits, less 2^52 + 1023.
  const __m256d biased = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_castpd_si256(_mm256_set1_pd(0x1p52))));
  e = _mm256_sub_pd(biased, _mm256_set1_pd(0x1p52 + 1023.0));
  m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFF)),
                                          _mm256_set1_epi64x(0x3FF0000000000000)));
}

// ---- Ints8 and Ints4 (int32 lanes; sums and products wrap) ----

VELUND_WIDE_OP Ints8 WideAdd(Ints8 a, Ints8 b) { return _mm256_add_epi32(a, b); }
VELUND_WIDE_OP Ints8 WideSub(Ints8 a, Ints8 b) { return _mm256_sub_epi32(a, b); }
// The low 32 bits of each product.
VELUND_WIDE_OP Ints8 WideMul(Ints8 a, Ints8 b) { return _mm256_mullo_epi32(a, b); }
VELUND_WIDE_OP Ints8 WideShiftLeft(Ints8 v, int bits) { return _mm256_slli_epi32(v, bits); }
VELUND_WIDE_OP Ints8 WideMin(Ints8 a, Ints8 b) { return _mm256_min_epi32(a, b); }
VELUND_WIDE_OP Ints8 WideMax(Ints8 a, Ints8 b) { return _mm256_max_epi32(a, b); }
VELUND_WIDE_OP Ints8 WideGreater(Ints8 a, Ints8 b) { return _mm256_cmpgt_epi32(a, b); }
VELUND_WIDE_OP Ints8 WideEqual(Ints8 a, Ints8 b) { return _mm256_cmpeq_epi32(a, b); }
VELUND_WIDE_OP Ints8 WideAnd(Ints8 a, Ints8 b) { return _mm256_and_si256(a, b); }
VELUND_WIDE_OP Ints8 WideOr(Ints8 a, Ints8 b) { return _mm256_or_si256(a, b); }
// b where mask is clear, else 0.
VELUND_WIDE_OP Ints8 WideAndNot(Ints8 mask, Ints8 b) { return _mm256_andnot_si256(mask, b); }
// a where the mask is set, else b.
VELUND_WIDE_OP Ints8 WideSelect(Ints8 mask, Ints8 a, Ints8 b) { return _mm256_blendv_epi8(b, a, mask); }
// Whether the mask is set in every lane.
VELUND_WIDE_OP bool WideAll(Ints8 mask) { return _mm256_movemask_epi8(mask) == -1; }
VELUND_WIDE_OP Ints4 WideAdd(Ints4 a, Ints4 b) { return _mm_add_epi32(a, b); }
VELUND_WIDE_OP Ints4 WideSub(Ints4 a, Ints4 b) { return _mm_sub_epi32(a, b); }
