// The lane types of the pixel pipeline: four float lanes (r, g, b, a) and
// two double lanes (x, y), with the operations the kernels use on them.
// Every lane runs the scalar code's operation sequence, so each value is the
// scalar one. This file picks the instruction set: SSE2 (core/lanes/LanesSse2.h)
// on x86-64, NEON (core/lanes/LanesNeon.h) on 64-bit ARM; those two files are the
// only ones that name their instructions. Without either (or with
// VELUND_SCALAR_LANES defined, which the scalar-lanes build does to test the
// other paths) Lanes is a plain array, the double lanes have only their
// arithmetic, loads and stores (for the sums of the grain cleaner's windows),
// and the callers take their scalar paths.
//
// VELUND_VECTOR_LANES says whether the lanes are registers (and Lanes2 and
// the functions on it exist); VELUND_SSE2_LANES whether they are SSE2 ones,
// which the AVX2 lanes of core/lanes/WideLanes.h build on.
#pragma once

#include <cstdint>

#include "core/ImageViews.h"
#include "core/SafeMath.h"

#if defined(__GNUC__)
#define VELUND_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VELUND_ALWAYS_INLINE inline
#endif

#if defined(__SSE2__) && !defined(VELUND_SCALAR_LANES)
#define VELUND_SSE2_LANES 1
#define VELUND_NEON_LANES 0
#define VELUND_VECTOR_LANES 1
#include "core/lanes/LanesSse2.h"
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(VELUND_SCALAR_LANES)
#define VELUND_SSE2_LANES 0
#define VELUND_NEON_LANES 1
#define VELUND_VECTOR_LANES 1
#include "core/lanes/LanesNeon.h"
#else
#define VELUND_SSE2_LANES 0
#define VELUND_NEON_LANES 0
#define VELUND_VECTOR_LANES 0
struct Lanes {
  float v[4];
};
inline Lanes LanesOf(const Rgba& c) { return Lanes{{c.r, c.g, c.b, c.a}}; }
inline Rgba RgbaOf(Lanes v) { return Rgba{v.v[0], v.v[1], v.v[2], v.v[3]}; }
inline Lanes LanesZero() { return Lanes{{0.0f, 0.0f, 0.0f, 0.0f}}; }
inline Lanes LanesSplat(float f) { return Lanes{{f, f, f, f}}; }
inline Lanes LanesAdd(Lanes a, Lanes b) {
  return Lanes{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline Lanes LanesSub(Lanes a, Lanes b) {
  return Lanes{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline Lanes LanesMul(Lanes a, Lanes b) {
  return Lanes{{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline Lanes LanesLoad(const float* p) { return Lanes{{p[0], p[1], p[2], p[3]}}; }
// A pixel's channels as the output stores them: (a, r, g, b).
inline Lanes ArgbLanesOf(const Rgba& pixel) { return Lanes{{pixel.a, pixel.r, pixel.g, pixel.b}}; }
inline void LanesStore(float* p, Lanes v) {
  for (int k = 0; k < 4; ++k) p[k] = v.v[k];
}
// LanesStore: without the lanes no store goes past the caches.
inline void LanesStream(float* p, Lanes v) { LanesStore(p, v); }
inline void LanesStreamFence() {}

struct Lanes2 {
  double v[2];
};
inline Lanes2 Lanes2Of(double x, double y) { return Lanes2{{x, y}}; }
inline Lanes2 Lanes2Splat(double v) { return Lanes2{{v, v}}; }
inline Lanes2 Lanes2Zero() { return Lanes2{{0.0, 0.0}}; }
inline Lanes2 Lanes2Add(Lanes2 a, Lanes2 b) { return Lanes2{{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Lanes2 Lanes2Sub(Lanes2 a, Lanes2 b) { return Lanes2{{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline Lanes2 Lanes2Mul(Lanes2 a, Lanes2 b) { return Lanes2{{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline Lanes2 Lanes2Load(const double* p) { return Lanes2{{p[0], p[1]}}; }
inline void Lanes2Store(double* p, Lanes2 v) {
  p[0] = v.v[0];
  p[1] = v.v[1];
}

// Asks for the cache line at p: nothing without the lanes.
VELUND_ALWAYS_INLINE void PrefetchLine(const unsigned char* p) { (void)p; }
#endif
