// Eight float lanes (AVX2) beside the SSE2 lanes of core/lanes/Lanes.h, for the
// kernels that run the same operations in the same order on eight samples at
// once. The functions that use them carry VELUND_WIDE and run only where
// WideLanesChosen() holds; everything else keeps the SSE2 (or scalar) code.
// No FMA is enabled: every product and sum is rounded on its own, as in the
// narrower lanes, so each value is theirs.
#pragma once

#include <cstdint>

#include "core/lanes/Lanes.h"

// GCC for Windows does not realign the stack for 32-byte spills (its bug
// 54412), so the Windows build keeps the SSE2 lanes.
#if VELUND_SSE2_LANES && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(_WIN32)
#define VELUND_WIDE_LANES 1
#include <immintrin.h>
#define VELUND_WIDE __attribute__((target("avx2")))
#else
#define VELUND_WIDE_LANES 0
#endif

// Whether the wide kernels run in this process: the machine has AVX2 (with
// the system's support for its registers), unless VELUND_LANES=sse2 is set
// or ChooseWideLanes(false) was called. Read once, then cached.
bool WideLanesChosen();
// Whether this build and machine can run the wide kernels at all.
bool WideLanesAvailable();
// Turns the wide kernels on (where available) or off for samplers made from
// now on; returns the previous choice. For tests that run every variant.
bool ChooseWideLanes(bool wide);

#if VELUND_WIDE_LANES
// Channel c (0 a, 1 r, 2 g, 3 b) of eight float texels stored (a, r, g, b),
// sample j in lane j.
struct WideTexels {
  __m256 a, r, g, b;
};

// The eight ints at p.
VELUND_WIDE inline __m256i WideIntsAt(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The texels at p[j] and p[j + 4] in one register, low half and high half.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256 TexelPairAt(const unsigned char* low, const unsigned char* high) {
  return _mm256_insertf128_ps(
      _mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(low))),
      _mm_loadu_ps(reinterpret_cast<const float*>(high)), 1);
}

// The eight texels at base + offset[0 .. 7], a channel to a register.
VELUND_WIDE VELUND_ALWAYS_INLINE WideTexels WideTexelsAt(const unsigned char* base, const int32_t* offset) {
  const __m256 v0 = TexelPairAt(base + offset[0], base + offset[4]);
  const __m256 v1 = TexelPairAt(base + offset[1], base + offset[5]);
  const __m256 v2 = TexelPairAt(base + offset[2], base + offset[6]);
  const __m256 v3 = TexelPairAt(base + offset[3], base + offset[7]);
  // A 4 x 4 transposition in each half.
  const __m256 t0 = _mm256_unpacklo_ps(v0, v1);  // a0 a1 r0 r1
  const __m256 t1 = _mm256_unpacklo_ps(v2, v3);  // a2 a3 r2 r3
  const __m256 t2 = _mm256_unpackhi_ps(v0, v1);  // g0 g1 b0 b1
  const __m256 t3 = _mm256_unpackhi_ps(v2, v3);  // g2 g3 b2 b3
  return WideTexels{_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)),
                    _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2))};
}
#endif
