// Wide-lane operations of the rows and the grain sums: a float row's pixels,
// moved from (r, g, b, a) to the output's (a, r, g, b), stored two pixels to
// a 32-byte register; four double lanes for sums; eight samples turned into
// channel registers for their finish. Beside core/lanes/WideLanes.h. Without
// the wide lanes the stores and the double lanes work on plain arrays with
// the same bits, so their callers need no guard (they run only where
// WideLanesChosen() holds).
#pragma once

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

// Four double lanes, for sums kept in double.
struct WideDoubles {
  __m256d v;
};
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesZero() {
  return WideDoubles{_mm256_setzero_pd()};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesAt(const double* p) {
  return WideDoubles{_mm256_loadu_pd(p)};
}
// *p on every lane.
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesSplat(const double* p) {
  return WideDoubles{_mm256_broadcast_sd(p)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesAdd(WideDoubles a, WideDoubles b) {
  return WideDoubles{_mm256_add_pd(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideDoubles WideDoublesMul(WideDoubles a, WideDoubles b) {
  return WideDoubles{_mm256_mul_pd(a.v, b.v)};
}
VELUND_WIDE VELUND_ALWAYS_INLINE void WideDoublesStore(double* p, WideDoubles v) {
  _mm256_storeu_pd(p, v.v);
}

// The eight floats at p.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256 WideFloatsAt(const float* p) { return _mm256_loadu_ps(p); }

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

struct WideDoubles {
  double v[4];
};
inline WideDoubles WideDoublesZero() { return WideDoubles{{0.0, 0.0, 0.0, 0.0}}; }
inline WideDoubles WideDoublesAt(const double* p) { return WideDoubles{{p[0], p[1], p[2], p[3]}}; }
inline WideDoubles WideDoublesSplat(const double* p) { return WideDoubles{{*p, *p, *p, *p}}; }
inline WideDoubles WideDoublesAdd(WideDoubles a, WideDoubles b) {
  return WideDoubles{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline WideDoubles WideDoublesMul(WideDoubles a, WideDoubles b) {
  return WideDoubles{{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline void WideDoublesStore(double* p, WideDoubles v) {
  for (int k = 0; k < 4; ++k) p[k] = v.v[k];
}
#endif
