// Wide-lane operations of the rows and the grain cleaner: a float row's
// pixels, moved from (r, g, b, a) to the output's (a, r, g, b), stored two
// pixels to a 32-byte register; eight samples turned into channel registers
// for their finish; eight float lanes and four double lanes with their masks
// for the grain medians, window sums and plane fits. Beside
// core/lanes/WideLanes.h. Without the wide lanes every function but the
// channel split works on plain arrays with the same bits, so its callers
// need no guard (they run only where WideLanesChosen() holds). Min and max
// follow the instructions' rule: the second operand where the comparison
// fails (a NaN).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/ImageViews.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

#if VELUND_WIDE_LANES
// Two neighbouring pixels as the output stores them, in one register.
struct ArgbPair {
  __m256 v;
};

VELUND_WIDE VELUND_ALWAYS_INLINE ArgbPair ArgbPairOf(const Rgba* pair) {
  const __m256 rgba = _mm256_loadu_ps(&pair->r);
  return ArgbPair{_mm256_permute_ps(rgba, _MM_SHUFFLE(2, 1, 0, 3))};
}
VELUND_WIDE VELUND_ALWAYS_INLINE void ArgbPairStore(float* p, ArgbPair v) {
  _mm256_storeu_ps(p, v.v);
}
// A store past the caches to a 32-byte aligned p; LanesStreamFence after
// the last one.
VELUND_WIDE VELUND_ALWAYS_INLINE void ArgbPairStream(float* p, ArgbPair v) {
  _mm256_stream_ps(p, v.v);
}

// Eight float lanes, and a mask of them (each lane all bits or none).
struct WideFloats {
  __m256 v;
};
struct WideMask {
  __m256 v;
};

VELUND_WIDE VELUND_ALWAYS_INLINE WideFloats WideFloatsAt(const float* p) {
  return WideFloats{_mm256_loadu_ps(p)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideFloats WideFloatsSplat(float f) {
  return WideFloats{_mm256_set1_ps(f)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE void WideFloatsStore(float* p, WideFloats v) {
  _mm256_storeu_ps(p, v.v);
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideFloats WideFloatsMin(WideFloats a, WideFloats b) {
  return WideFloats{_mm256_min_ps(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideFloats WideFloatsMax(WideFloats a, WideFloats b) {
  return WideFloats{_mm256_max_ps(a.v, b.v)};
}
// Per lane: set where a == b (a NaN: not set).
VELUND_WIDE VELUND_ALWAYS_INLINE WideMask WideFloatsEqual(WideFloats a, WideFloats b) {
  return WideMask{_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)};
}
// Per lane: a where the mask is set, else b.
VELUND_WIDE VELUND_ALWAYS_INLINE WideFloats WideFloatsSelect(WideMask mask, WideFloats a,
                                                             WideFloats b) {
  return WideFloats{_mm256_blendv_ps(b.v, a.v, mask.v)};
}
// Per lane: v where the mask is set, else +0.
VELUND_WIDE VELUND_ALWAYS_INLINE WideFloats WideFloatsKeep(WideMask mask, WideFloats v) {
  return WideFloats{_mm256_and_ps(mask.v, v.v)};
}
// Set where the flag p[j] is not 0.
VELUND_WIDE VELUND_ALWAYS_INLINE WideMask WideMaskOfFlags(const uint8_t* p) {
  const __m256i flags = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return WideMask{_mm256_castsi256_ps(_mm256_cmpgt_epi32(flags, _mm256_setzero_si256()))};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideMask WideMaskAnd(WideMask a, WideMask b) {
  return WideMask{_mm256_and_ps(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideMask WideMaskOr(WideMask a, WideMask b) {
  return WideMask{_mm256_or_ps(a.v, b.v)};
}
// Bit j set where lane j is.
VELUND_WIDE VELUND_ALWAYS_INLINE int WideMaskBits(WideMask m) { return _mm256_movemask_ps(m.v); }

// Four double lanes, and a mask of them.
struct WideDoubles {
  __m256d v;
};
struct WideDoublesMask {
  __m256d v;
};

VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesZero() {
  return WideDoubles{_mm256_setzero_pd()};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesOf(double v) {
  return WideDoubles{_mm256_set1_pd(v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesAt(const double* p) {
  return WideDoubles{_mm256_loadu_pd(p)};
}
// The four ints at p, each exactly.
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesOfInts(const int32_t* p) {
  return WideDoubles{_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}
// *p on every lane.
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesSplat(const double* p) {
  return WideDoubles{_mm256_broadcast_sd(p)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesAdd(WideDoubles a, WideDoubles b) {
  return WideDoubles{_mm256_add_pd(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesSub(WideDoubles a, WideDoubles b) {
  return WideDoubles{_mm256_sub_pd(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesMul(WideDoubles a, WideDoubles b) {
  return WideDoubles{_mm256_mul_pd(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesDiv(WideDoubles a, WideDoubles b) {
  return WideDoubles{_mm256_div_pd(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE void WideDoublesStore(double* p, WideDoubles v) {
  _mm256_storeu_pd(p, v.v);
}
// Per lane: set where a >= b (a > b); a NaN: not set.
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoublesMask WideDoublesGe(WideDoubles a, WideDoubles b) {
  return WideDoublesMask{_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoublesMask WideDoublesGreater(WideDoubles a, WideDoubles b) {
  return WideDoublesMask{_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoublesMask WideDoublesMaskAnd(WideDoublesMask a,
                                                                    WideDoublesMask b) {
  return WideDoublesMask{_mm256_and_pd(a.v, b.v)};
}
// Per lane: a where the mask is set, else b.
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesSelect(WideDoublesMask mask, WideDoubles a,
                                                               WideDoubles b) {
  return WideDoubles{_mm256_blendv_pd(b.v, a.v, mask.v)};
}
// Each lane rounded to float f, stored at p[j] as f < lo ? lo : min(hi, f)
// (hi for a NaN).
VELUND_WIDE VELUND_ALWAYS_INLINE void WideDoublesStoreClamped(float* p, WideDoubles v, float lo,
                                                              float hi) {
  const __m128 f = _mm256_cvtpd_ps(v.v);
  const __m128 upper = _mm_min_ps(f, _mm_set1_ps(hi));
  _mm_storeu_ps(p, _mm_blendv_ps(upper, _mm_set1_ps(lo), _mm_cmplt_ps(f, _mm_set1_ps(lo))));
}

// Eight samples, each (r, g, b, a) on four lanes, as channels: sample j in
// lane j of r, g, b and a.
struct WideChannels {
  __m256 r, g, b, a;
};
VELUND_WIDE VELUND_ALWAYS_INLINE WideChannels WideChannelsOf(const Lanes* samples) {
  __m256 x[4];
  for (int j = 0; j < 4; ++j)
    x[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(samples[j]), samples[j + 4], 1);
  const __m256 rg01 = _mm256_unpacklo_ps(x[0], x[1]);
  const __m256 rg23 = _mm256_unpacklo_ps(x[2], x[3]);
  const __m256 ba01 = _mm256_unpackhi_ps(x[0], x[1]);
  const __m256 ba23 = _mm256_unpackhi_ps(x[2], x[3]);
  return WideChannels{_mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0)),
                      _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2)),
                      _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0)),
                      _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(3, 2, 3, 2))};
}
#else
#ifndef VELUND_WIDE
#define VELUND_WIDE
#endif
struct ArgbPair {
  float v[8];
};

inline ArgbPair ArgbPairOf(const Rgba* pair) {
  return ArgbPair{{pair[0].a, pair[0].r, pair[0].g, pair[0].b, pair[1].a, pair[1].r, pair[1].g,
                   pair[1].b}};
}
inline void ArgbPairStore(float* p, ArgbPair v) { std::memcpy(p, v.v, sizeof v.v); }
inline void ArgbPairStream(float* p, ArgbPair v) { std::memcpy(p, v.v, sizeof v.v); }

struct WideFloats {
  float v[8];
};
struct WideMask {
  bool v[8];
};

inline WideFloats WideFloatsAt(const float* p) {
  WideFloats out;
  for (int j = 0; j < 8; ++j) out.v[j] = p[j];
  return out;
}
inline WideFloats WideFloatsSplat(float f) {
  WideFloats out;
  for (float& x : out.v) x = f;
  return out;
}
inline void WideFloatsStore(float* p, WideFloats v) {
  for (int j = 0; j < 8; ++j) p[j] = v.v[j];
}
inline WideFloats WideFloatsMin(WideFloats a, WideFloats b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] < b.v[j] ? a.v[j] : b.v[j];
  return a;
}
inline WideFloats WideFloatsMax(WideFloats a, WideFloats b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
  return a;
}
inline WideMask WideFloatsEqual(WideFloats a, WideFloats b) {
  WideMask out;
  for (int j = 0; j < 8; ++j) out.v[j] = a.v[j] == b.v[j];
  return out;
}
inline WideFloats WideFloatsSelect(WideMask mask, WideFloats a, WideFloats b) {
  for (int j = 0; j < 8; ++j) a.v[j] = mask.v[j] ? a.v[j] : b.v[j];
  return a;
}
inline WideFloats WideFloatsKeep(WideMask mask, WideFloats v) {
  for (int j = 0; j < 8; ++j) v.v[j] = mask.v[j] ? v.v[j] : 0.0f;
  return v;
}
inline WideMask WideMaskOfFlags(const uint8_t* p) {
  WideMask out;
  for (int j = 0; j < 8; ++j) out.v[j] = p[j] != 0;
  return out;
}
inline WideMask WideMaskAnd(WideMask a, WideMask b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] && b.v[j];
  return a;
}
inline WideMask WideMaskOr(WideMask a, WideMask b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] || b.v[j];
  return a;
}
inline int WideMaskBits(WideMask m) {
  int bits = 0;
  for (int j = 0; j < 8; ++j) bits |= m.v[j] ? 1 << j : 0;
  return bits;
}

struct WideDoubles {
  double v[4];
};
struct WideDoublesMask {
  bool v[4];
};

inline WideDoubles WideDoublesZero() { return WideDoubles{{0.0, 0.0, 0.0, 0.0}}; }
inline WideDoubles WideDoublesOf(double v) { return WideDoubles{{v, v, v, v}}; }
inline WideDoubles WideDoublesAt(const double* p) { return WideDoubles{{p[0], p[1], p[2], p[3]}}; }
inline WideDoubles WideDoublesOfInts(const int32_t* p) {
  return WideDoubles{{static_cast<double>(p[0]), static_cast<double>(p[1]),
                      static_cast<double>(p[2]), static_cast<double>(p[3])}};
}
inline WideDoubles WideDoublesSplat(const double* p) { return WideDoubles{{*p, *p, *p, *p}}; }
inline WideDoubles WideDoublesAdd(WideDoubles a, WideDoubles b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] + b.v[k];
  return a;
}
inline WideDoubles WideDoublesSub(WideDoubles a, WideDoubles b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] - b.v[k];
  return a;
}
inline WideDoubles WideDoublesMul(WideDoubles a, WideDoubles b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] * b.v[k];
  return a;
}
inline WideDoubles WideDoublesDiv(WideDoubles a, WideDoubles b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] / b.v[k];
  return a;
}
inline void WideDoublesStore(double* p, WideDoubles v) {
  for (int k = 0; k < 4; ++k) p[k] = v.v[k];
}
inline WideDoublesMask WideDoublesGe(WideDoubles a, WideDoubles b) {
  WideDoublesMask out;
  for (int k = 0; k < 4; ++k) out.v[k] = a.v[k] >= b.v[k];
  return out;
}
inline WideDoublesMask WideDoublesGreater(WideDoubles a, WideDoubles b) {
  WideDoublesMask out;
  for (int k = 0; k < 4; ++k) out.v[k] = a.v[k] > b.v[k];
  return out;
}
inline WideDoublesMask WideDoublesMaskAnd(WideDoublesMask a, WideDoublesMask b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] && b.v[k];
  return a;
}
inline WideDoubles WideDoublesSelect(WideDoublesMask mask, WideDoubles a, WideDoubles b) {
  for (int k = 0; k < 4; ++k) a.v[k] = mask.v[k] ? a.v[k] : b.v[k];
  return a;
}
inline void WideDoublesStoreClamped(float* p, WideDoubles v, float lo, float hi) {
  for (int k = 0; k < 4; ++k) {
    const float f = static_cast<float>(v.v[k]);
    const float upper = f < hi ? f : hi;
    p[k] = f < lo ? lo : upper;
  }
}
#endif
