// The lane types of the pixel pipeline: four float lanes (r, g, b, a) and
// two double lanes (x, y), with the operations the kernels use on them.
// Every lane runs the scalar code's operation sequence, so each value is the
// scalar one. This file picks the instruction set: SSE2 (core/lanes/LanesSse2.h)
// on x86-64, NEON (core/lanes/LanesNeon.h) on 64-bit ARM; those two files are the
// only ones that name their instructions. Without either (or with
// VELUND_SCALAR_LANES defined, which the scalar-lanes build does to test the
// other paths) the lanes are the plain arrays of core/lanes/LanesPlain.h,
// with every operation, and the callers take their scalar paths where
// kLaneRegisters says so.
//
// VELUND_VECTOR_LANES says whether the lanes are registers; VELUND_SSE2_LANES
// whether they are SSE2 ones, which the AVX2 lanes of core/lanes/WideLanes.h
// build on.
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
#include "core/lanes/LanesPlain.h"
#endif

// Whether the lanes are registers: where they are not, the kernels' fast
// paths that only pay on registers are left to the scalar code (their plain
// forms give the same bits, but the scalar code is the one the build tests).
inline constexpr bool kLaneRegisters = VELUND_VECTOR_LANES != 0;
