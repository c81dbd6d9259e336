// The eight-lane vocabulary beside the narrow lanes of core/lanes/Lanes.h:
// eight floats (Floats8), eight int32 (Ints8), four doubles (Doubles4) and the
// operations the wide kernels run on them, so that those kernels name no
// instruction. Here the build's choice (AVX2, in core/lanes/LanesAvx2.h, the
// one file that names it) and the operations written on the vocabulary that
// more than one kernel takes: the texel reads and the floors. The functions
// that use the lanes carry VELUND_WIDE and run only where WideLanesChosen()
// holds; everything else keeps the narrow (or scalar) code. Where the build
// has no wide lanes, core/lanes/WidePlain.h gives every operation as plain
// arrays, so the kernels compile there too. No FMA is
// enabled: every product and sum is rounded on its own, as in the narrower
// lanes, so each value is theirs.
#pragma once

#include <cstdint>

#include "core/lanes/Lanes.h"

// GCC for Windows does not realign the stack for 32-byte spills (its bug
// 54412), so the Windows build keeps the SSE2 lanes.
#if VELUND_SSE2_LANES && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(_WIN32)
#define VELUND_WIDE_LANES 1
#include "core/lanes/LanesAvx2.h"
#else
#define VELUND_WIDE_LANES 0
#include "core/lanes/WidePlain.h"
#endif

// Whether this build has the wide lanes as registers; without them the wide
// kernels compile on the plain forms but WideLanesAvailable() is false, so
// none is chosen.
inline constexpr bool kWideLanes = VELUND_WIDE_LANES != 0;

// Whether the wide kernels run in this process: the machine has AVX2 (with
// the system's support for its registers), unless VELUND_LANES=sse2 is set
// or ChooseWideLanes(false) was called. Read once, then cached.
bool WideLanesChosen();
// Whether this build and machine can run the wide kernels at all.
bool WideLanesAvailable();
// Turns the wide kernels on (where available, or on their plain forms where
// the build has no wide lanes) or off for samplers made from now on; returns
// the previous choice. For tests that run every variant.
bool ChooseWideLanes(bool wide);

// Channel c (0 a, 1 r, 2 g, 3 b) of eight float texels stored (a, r, g, b),
// sample j in lane j.
struct WideTexels {
  Floats8 a, r, g, b;
};

// The eight 16-byte windows p + step * j, j < 8, a float of the window to a
// lane of each of v[0 .. 3].
VELUND_WIDE_OP void WindowsAt(const unsigned char* p, int step, Floats8 v[4]) {
  v[0] = WidePairAt(p, p + 4 * step);
  v[1] = WidePairAt(p + step, p + 5 * step);
  v[2] = WidePairAt(p + 2 * step, p + 6 * step);
  v[3] = WidePairAt(p + 3 * step, p + 7 * step);
  WideTranspose(v[0], v[1], v[2], v[3]);
}

// The eight texels at base + offset[0 .. 7], a channel to a register.
VELUND_WIDE_OP WideTexels WideTexelsAt(const unsigned char* base, const int32_t* offset) {
  Floats8 v0 = WidePairAt(base + offset[0], base + offset[4]);
  Floats8 v1 = WidePairAt(base + offset[1], base + offset[5]);
  Floats8 v2 = WidePairAt(base + offset[2], base + offset[6]);
  Floats8 v3 = WidePairAt(base + offset[3], base + offset[7]);
  WideTranspose(v0, v1, v2, v3);
  return WideTexels{v0, v1, v2, v3};
}

// Eight samples, each (r, g, b, a) on four lanes, as channels: sample j in
// lane j of r, g, b and a.
struct WideChannels {
  Floats8 r, g, b, a;
};
VELUND_WIDE_OP WideChannels WideChannelsOf(const Lanes* samples) {
  Floats8 v[4];
  for (int j = 0; j < 4; ++j) v[j] = Floats8Of(samples[j], samples[j + 4]);
  WideTranspose(v[0], v[1], v[2], v[3]);
  return WideChannels{v[0], v[1], v[2], v[3]};
}

// The floors of four lanes, the one floor of the wide kernels: floor(x) as
// doubles, or false when a lane lies outside [INT_MIN, INT_MAX) (or is not a
// number), where SplitFloor and FloorToInt clamp. Inside, the truncation,
// one less where it went up (a negative non-integer).
VELUND_WIDE VELUND_ALWAYS_INLINE bool FloorFourWide(Doubles4 x, Doubles4& floor) {
  const Doubles4 inRange = WideAnd(WideGreaterEq(x, Doubles4Splat(-2147483648.0)),
                                   WideLess(x, Doubles4Splat(2147483647.0)));
  if (WideMaskBits(inRange) != 15) return false;
  const Doubles4 t = WideToDoubles(WideTruncate(x));
  floor = WideSub(t, WideAnd(WideGreater(t, x), Doubles4Splat(1.0)));
  return true;
}

// FloorToInt of four lanes, or false where FloorFourWide is.
VELUND_WIDE VELUND_ALWAYS_INLINE bool FloorWide(Doubles4 x, Ints4& index) {
  Doubles4 f;
  if (!FloorFourWide(x, f)) return false;
  index = WideTruncate(f);
  return true;
}

// x - floor, with -0 made +0 (the narrow split's fraction before rounding).
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 FloorFractionWide(Doubles4 x, Doubles4 floor) {
  const Doubles4 d = WideSub(x, floor);
  return WideAndNot(WideEqual(d, Doubles4Zero()), d);
}

// SplitFloorLanes on four lanes: the indices and fractions (rounded to
// float), or false where FloorFourWide is.
VELUND_WIDE VELUND_ALWAYS_INLINE bool SplitFloorWide(Doubles4 x, Ints4& index, Lanes& frac) {
  Doubles4 f;
  if (!FloorFourWide(x, f)) return false;
  frac = WideToFloats(FloorFractionWide(x, f));
  index = WideTruncate(f);
  return true;
}

// SplitFloorWide for lanes each known to lie well inside the int range, so
// without its range test: the floor is the processor's own rounding, the
// same value (and the difference is never -0, as floor(-0) is -0).
VELUND_WIDE VELUND_ALWAYS_INLINE void SplitFloorInsideWide(Doubles4 x, Ints4& index, Lanes& frac) {
  const Doubles4 f = WideFloor(x);
  frac = WideToFloats(WideSub(x, f));
  index = WideTruncate(f);
}
