// The eight-lane vocabulary of core/lanes/LanesAvx2.h as plain arrays, for
// builds without the wide lanes: every operation, each with its
// instruction's bits, so the wide kernels compile everywhere (they run only
// where WideLanesChosen() holds). Masks are lanes with every bit set where
// true, as there; Select reads a lane's top bit, as the blend does; Min and
// Max give the second operand where the comparison fails (a NaN). Included
// by core/lanes/WideLanes.h only.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/lanes/Lanes.h"

#define VELUND_WIDE
// The wide target macro expands to nothing here, so an operation keeps just the forced inlining.
#define VELUND_WIDE_OP VELUND_ALWAYS_INLINE

// Lane j is v[j], in memory order. A bare declaration leaves the lanes uninitialised, so a
// function that declares one must fill all eight before returning it.
struct Floats8 {
  float v[8];
};
struct Doubles4 {
  double v[4];
};
struct Ints4 {
  int32_t v[4];
};

namespace wide_plain {
// All bits set is a NaN when read as a float, so a mask is built from its bits and cannot be
// tested with ==; IsSet reads it back.
inline float MaskOf(bool set) { return std::bit_cast<float>(set ? ~uint32_t{0} : uint32_t{0}); }
inline double MaskOfDouble(bool set) {
  return std::bit_cast<double>(set ? ~uint64_t{0} : uint64_t{0});
}
// The top bit alone decides, whatever the value: -0.0f counts as set and 1.0f does not.
inline bool IsSet(float m) { return (std::bit_cast<uint32_t>(m) >> 31) != 0; }
inline bool IsSet(double m) { return (std::bit_cast<uint64_t>(m) >> 63) != 0; }
// With a full mask on one side this keeps the other value bit for bit, and with an empty mask it
// gives +0.
inline float And(float a, float b) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(a) & std::bit_cast<uint32_t>(b));
}
inline double And(double a, double b) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(a) & std::bit_cast<uint64_t>(b));
}
}  // namespace wide_plain

// ---- Floats8 ----

inline Floats8 Floats8Splat(float f) {
  Floats8 out;
  for (float& x : out.v) x = f;
  return out;
}
inline Floats8 WideLoad(const float* p) {
  Floats8 out;
  for (int j = 0; j < 8; ++j) out.v[j] = p[j];
  return out;
}
inline void WideStore(float* p, Floats8 v) {
  for (int j = 0; j < 8; ++j) p[j] = v.v[j];
}
// WideStore: without the lanes no store goes past the caches.
inline void WideStream(float* p, Floats8 v) { WideStore(p, v); }
// Alpha moves to the front of each pixel: r, g, b, a of 0.1, 0.2, 0.3, 1 become lanes 1, 0.1, 0.2,
// 0.3. Both pair[0] and pair[1] are read, so two pixels must exist.
inline Floats8 ArgbFloats8Of(const Rgba* pair) {
  return Floats8{
      {pair[0].a, pair[0].r, pair[0].g, pair[0].b, pair[1].a, pair[1].r, pair[1].g, pair[1].b}};
}
// Operand order matters: with a NaN first and 3 second the result is 3, and with 3 first and a NaN
// second it is the NaN. Zeros of either sign compare equal, so the second one's sign is kept.
inline Floats8 WideMin(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] < b.v[j] ? a.v[j] : b.v[j];
  return a;
}
inline Floats8 WideMax(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
  return a;
}
// A NaN equals nothing, itself included, so comparing a register with itself marks the lanes that
// hold numbers. -0 and +0 count as equal.
inline Floats8 WideEqual(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::MaskOf(a.v[j] == b.v[j]);
  return a;
}
inline Floats8 WideAnd(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::And(a.v[j], b.v[j]);
  return a;
}
inline Floats8 WideOr(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j)
    a.v[j] =
        std::bit_cast<float>(std::bit_cast<uint32_t>(a.v[j]) | std::bit_cast<uint32_t>(b.v[j]));
  return a;
}
// Each lane comes whole from a or b. A mask from a comparison or from WideMaskOfFlags works, and
// so does any value whose sign bit carries the choice.
inline Floats8 WideSelect(Floats8 mask, Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::IsSet(mask.v[j]) ? a.v[j] : b.v[j];
  return a;
}
// Lane 0 is the lowest bit: lanes 0 and 3 set give 1 | 8 = 9, and all eight give 255.
inline int WideMaskBits(Floats8 mask) {
  int bits = 0;
  for (int j = 0; j < 8; ++j) bits |= wide_plain::IsSet(mask.v[j]) ? 1 << j : 0;
  return bits;
}
// Eight bytes are read, one flag per lane. Any value but 0 sets the lane, so flags need not be 0
// or 1.
inline Floats8 WideMaskOfFlags(const uint8_t* p) {
  Floats8 out;
  for (int j = 0; j < 8; ++j) out.v[j] = wide_plain::MaskOf(p[j] != 0);
  return out;
}

// ---- Doubles4 and the ints they convert from ----

inline Doubles4 Doubles4Zero() { return Doubles4{{0.0, 0.0, 0.0, 0.0}}; }
inline Doubles4 Doubles4Splat(double v) { return Doubles4{{v, v, v, v}}; }
inline Doubles4 WideLoad(const double* p) { return Doubles4{{p[0], p[1], p[2], p[3]}}; }
inline void WideStore(double* p, Doubles4 v) {
  for (int k = 0; k < 4; ++k) p[k] = v.v[k];
}
inline Ints4 Ints4Load(const int32_t* p) { return Ints4{{p[0], p[1], p[2], p[3]}}; }
// Every 32-bit int fits a double exactly, so nothing is rounded.
inline Doubles4 WideToDoubles(Ints4 v) {
  return Doubles4{{static_cast<double>(v.v[0]), static_cast<double>(v.v[1]),
                   static_cast<double>(v.v[2]), static_cast<double>(v.v[3])}};
}
// Operands arrive by value, so writing the result into a leaves the caller's register unchanged.
inline Doubles4 WideAdd(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] + b.v[k];
  return a;
}
inline Doubles4 WideSub(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] - b.v[k];
  return a;
}
inline Doubles4 WideMul(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] * b.v[k];
  return a;
}
inline Doubles4 WideDiv(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] / b.v[k];
  return a;
}
inline Doubles4 WideGreater(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::MaskOfDouble(a.v[k] > b.v[k]);
  return a;
}
inline Doubles4 WideGreaterEq(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::MaskOfDouble(a.v[k] >= b.v[k]);
  return a;
}
inline Doubles4 WideAnd(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::And(a.v[k], b.v[k]);
  return a;
}
inline Doubles4 WideSelect(Doubles4 mask, Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::IsSet(mask.v[k]) ? a.v[k] : b.v[k];
  return a;
}
// Writes four floats. With lo 0 and hi 1, -0.5 gives 0, 2 gives 1 and a NaN gives 1, since it
// fails both comparisons.
inline void WideStoreClamped(float* p, Doubles4 v, float lo, float hi) {
  for (int k = 0; k < 4; ++k) {
    // Rounding comes before the comparisons, so a double just under hi that rounds up past it is
    // still held to hi.
    const float f = static_cast<float>(v.v[k]);
    const float upper = f < hi ? f : hi;
    // The test against lo comes last, so lo wins should the bounds cross.
    p[k] = f < lo ? lo : upper;
  }
}

// ---- The rest of the eight-lane operations, for the wide kernels ----
// (compiled in every build, run only where WideLanesChosen() holds)

struct Ints8 {
  int32_t v[8];
};

namespace wide_plain {
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }
inline float FloatOf(uint32_t b) { return std::bit_cast<float>(b); }
inline double DoubleOf(uint64_t b) { return std::bit_cast<double>(b); }
// Wrap and U carry an int's bits to unsigned and back. Signed overflow is undefined in C++, while
// unsigned sums wrap, so the int operations below compute in unsigned.
inline int32_t Wrap(uint32_t b) { return std::bit_cast<int32_t>(b); }
inline uint32_t U(int32_t i) { return std::bit_cast<uint32_t>(i); }
inline void Store4(float* p, Lanes v) { LanesStore(p, v); }
inline void Store2(double* p, Lanes2 v) { Lanes2Store(p, v); }
}  // namespace wide_plain

inline Floats8 Floats8Zero() { return Floats8Splat(0.0f); }
// The mask that is true on every lane. As numbers its lanes are NaNs, so it belongs in the bitwise
// operations and not in arithmetic.
inline Doubles4 Doubles4AllSet() {
  const double all = wide_plain::MaskOfDouble(true);
  return Doubles4{{all, all, all, all}};
}
inline Ints8 Ints8Splat(int32_t v) { return Ints8{{v, v, v, v, v, v, v, v}}; }
inline Ints8 Ints8Zero() { return Ints8Splat(0); }
inline Ints4 Ints4Splat(int32_t v) { return Ints4{{v, v, v, v}}; }
// Lanes count up from p: 5 gives 5, 6 .. 12. Past the largest int the run wraps, so INT32_MAX is
// followed by INT32_MIN in lane 1.
inline Ints8 Ints8Run(int32_t p) {
  Ints8 out;
  for (int j = 0; j < 8; ++j) out.v[j] = wide_plain::Wrap(wide_plain::U(p) + static_cast<uint32_t>(j));
  return out;
}

// lo fills lanes 0 .. 3 and hi lanes 4 .. 7; LowHalf and HighHalf take them apart again.
inline Floats8 Floats8Of(Lanes lo, Lanes hi) {
  Floats8 out;
  wide_plain::Store4(out.v, lo);
  wide_plain::Store4(out.v + 4, hi);
  return out;
}
inline Ints8 Ints8Of(Ints4 lo, Ints4 hi) {
  Ints8 out;
  for (int j = 0; j < 4; ++j) {
    out.v[j] = lo.v[j];
    out.v[j + 4] = hi.v[j];
  }
  return out;
}
inline Lanes LowHalf(Floats8 v) { return LanesLoad(v.v); }
inline Lanes HighHalf(Floats8 v) { return LanesLoad(v.v + 4); }
inline Ints4 LowHalf(Ints8 v) { return Ints4{{v.v[0], v.v[1], v.v[2], v.v[3]}}; }
inline Doubles4 Doubles4Of(Lanes2 lo, Lanes2 hi) {
  Doubles4 out;
  wide_plain::Store2(out.v, lo);
  wide_plain::Store2(out.v + 2, hi);
  return out;
}

inline Doubles4 WideToDoubles(Lanes v) {
  float f[4];
  wide_plain::Store4(f, v);
  return Doubles4{{static_cast<double>(f[0]), static_cast<double>(f[1]), static_cast<double>(f[2]),
                   static_cast<double>(f[3])}};
}
// Each lane is rounded to float, so a round trip through WideToDoubles(Lanes) can lose digits in
// this direction but not in the other.
inline Lanes WideToFloats(Doubles4 v) {
  const float f[4] = {static_cast<float>(v.v[0]), static_cast<float>(v.v[1]),
                      static_cast<float>(v.v[2]), static_cast<float>(v.v[3])};
  return LanesLoad(f);
}
// Outside the int range (or a NaN): INT_MIN, as the instruction gives.
inline Ints4 WideTruncate(Doubles4 v) {
  Ints4 out;
  // The range is tested before the cast because casting an unrepresentable double is undefined.
  // The bounds are open and one past the ints, since truncation drops the fraction: -2147483648.9
  // still gives INT_MIN and 2147483647.9 gives 2147483647. A NaN fails both tests.
  for (int j = 0; j < 4; ++j)
    out.v[j] = v.v[j] > -2147483649.0 && v.v[j] < 2147483648.0 ? static_cast<int32_t>(v.v[j])
                                                                : INT32_MIN;
  return out;
}
// Sign extension turns an int mask into a double mask: -1 becomes 64 set bits and 0 stays 0. This
// moves bits and does not convert numbers; WideToDoubles does that.
inline Doubles4 WideWidenBits(Ints4 v) {
  Doubles4 out;
  for (int j = 0; j < 4; ++j)
    out.v[j] = wide_plain::DoubleOf(std::bit_cast<uint64_t>(static_cast<int64_t>(v.v[j])));
  return out;
}
// The bits are kept and no number is converted: 1.0f becomes 0x3F800000.
inline Ints4 AsInts(Lanes v) {
  float f[4];
  wide_plain::Store4(f, v);
  Ints4 out;
  for (int j = 0; j < 4; ++j) out.v[j] = std::bit_cast<int32_t>(f[j]);
  return out;
}
inline Ints8 AsInts(Floats8 v) {
  Ints8 out;
  for (int j = 0; j < 8; ++j) out.v[j] = std::bit_cast<int32_t>(v.v[j]);
  return out;
}
// The low 32 bits of each double lane, lo's in lanes 0 .. 3.
inline Floats8 WideNarrowMasks(Doubles4 lo, Doubles4 hi) {
  Floats8 out;
  for (int j = 0; j < 4; ++j) {
    // A full 64-bit mask has a full low half, so the cast yields a full float mask. A lane with
    // just its top bit set would come out clear, so these must be real masks and not mere signs.
    out.v[j] = wide_plain::FloatOf(static_cast<uint32_t>(wide_plain::Bits(lo.v[j])));
    out.v[j + 4] = wide_plain::FloatOf(static_cast<uint32_t>(wide_plain::Bits(hi.v[j])));
  }
  return out;
}

// A plain copy works at any address, so the aligned forms here simply forward to the unaligned
// ones.
inline Floats8 WideLoadAligned(const float* p) { return WideLoad(p); }
inline void WideStoreAligned(float* p, Floats8 v) { WideStore(p, v); }
inline Doubles4 WideLoadAligned(const double* p) { return WideLoad(p); }
inline void WideStoreAligned(double* p, Doubles4 v) { WideStore(p, v); }
inline Ints8 WideLoad(const int32_t* p) {
  Ints8 out;
  for (int j = 0; j < 8; ++j) out.v[j] = p[j];
  return out;
}
inline void WideStore(int32_t* p, Ints8 v) {
  for (int j = 0; j < 8; ++j) p[j] = v.v[j];
}
inline void WideStoreAligned(int32_t* p, Ints8 v) { WideStore(p, v); }
inline void WideStore(int32_t* p, Ints4 v) {
  for (int j = 0; j < 4; ++j) p[j] = v.v[j];
}
inline void WideStoreAligned(int32_t* p, Ints4 v) { WideStore(p, v); }
inline void WideStoreAligned(float* p, Lanes v) { LanesStore(p, v); }
// Just p[0] and p[1] are read, so two floats at the very end of a buffer can be loaded; the upper
// lanes are +0.
inline Lanes LanesLoadPair(const float* p) {
  const float f[4] = {p[0], p[1], 0.0f, 0.0f};
  return LanesLoad(f);
}
// The pair goes through an array so that a single double is written at p and its neighbour stays
// untouched.
inline void Lanes2StoreX(double* p, Lanes2 v) {
  double d[2];
  wide_plain::Store2(d, v);
  *p = d[0];
}
inline void Lanes2StoreY(double* p, Lanes2 v) {
  double d[2];
  wide_plain::Store2(d, v);
  *p = d[1];
}
inline void WideStoreLowPair(double* p, Doubles4 v) {
  p[0] = v.v[0];
  p[1] = v.v[1];
}
inline void WideStoreHighPair(double* p, Doubles4 v) {
  p[0] = v.v[2];
  p[1] = v.v[3];
}
// Each half takes 16 bytes from its own place. memcpy lets the byte pointers have any alignment
// and avoids reading the bytes through a float pointer.
inline Floats8 WidePairAt(const unsigned char* low, const unsigned char* high) {
  Floats8 out;
  std::memcpy(out.v, low, 16);
  std::memcpy(out.v + 4, high, 16);
  return out;
}
// Indices count elements, not bytes, and are signed. All four are read with no range check, so a
// lane whose result will be masked away still needs a valid index.
inline Doubles4 WideGather(const double* p, Ints4 index) {
  return Doubles4{{p[index.v[0]], p[index.v[1]], p[index.v[2]], p[index.v[3]]}};
}
inline Ints4 WideGather(const int32_t* p, Ints4 index) {
  return Ints4{{p[index.v[0]], p[index.v[1]], p[index.v[2]], p[index.v[3]]}};
}

// ---- Floats8 ----

inline Floats8 WideAdd(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] + b.v[j];
  return a;
}
inline Floats8 WideSub(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] - b.v[j];
  return a;
}
inline Floats8 WideMul(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] * b.v[j];
  return a;
}
inline Floats8 WideDiv(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] / b.v[j];
  return a;
}
inline Floats8 WideGreater(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::MaskOf(a.v[j] > b.v[j]);
  return a;
}
inline Floats8 WideLess(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::MaskOf(a.v[j] < b.v[j]);
  return a;
}
inline Floats8 WideGreaterEq(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::MaskOf(a.v[j] >= b.v[j]);
  return a;
}
// The first operand is the inverted one: b survives where the mask is clear and becomes +0 where
// it is set. Swapping the arguments changes the result.
inline Floats8 WideAndNot(Floats8 mask, Floats8 b) {
  for (int j = 0; j < 8; ++j)
    b.v[j] = wide_plain::FloatOf(~wide_plain::Bits(mask.v[j]) & wide_plain::Bits(b.v[j]));
  return b;
}
// Clearing the sign bit turns -0 into +0 and leaves a NaN a NaN.
inline Floats8 WideAbs(Floats8 v) {
  for (int j = 0; j < 8; ++j) v.v[j] = wide_plain::FloatOf(wide_plain::Bits(v.v[j]) & 0x7FFFFFFFu);
  return v;
}
// Two separate 4 by 4 transposes, one per half. If the inputs hold two four-channel pixels each,
// v0 ends with channel 0 of the four low pixels, then of the four high ones. A second call
// restores the inputs.
inline void WideTranspose(Floats8& v0, Floats8& v1, Floats8& v2, Floats8& v3) {
  // The references are both input and output, so the inputs are copied first; otherwise writing v0
  // would destroy lanes that later rows still need.
  const Floats8 in[4] = {v0, v1, v2, v3};
  Floats8* out[4] = {&v0, &v1, &v2, &v3};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      out[i]->v[j] = in[j].v[i];
      out[i]->v[j + 4] = in[j].v[i + 4];
    }
}
// Splits x0 y0 x1 y1 .. into x's and y's, a's four pairs before b's. Since a and b are copies, xs
// and ys may name the same registers. WideStoreInterleaved is the way back.
inline void WideDeinterleave(Floats8 a, Floats8 b, Floats8& xs, Floats8& ys) {
  for (int j = 0; j < 4; ++j) {
    xs.v[j] = a.v[2 * j];
    ys.v[j] = a.v[2 * j + 1];
    xs.v[j + 4] = b.v[2 * j];
    ys.v[j + 4] = b.v[2 * j + 1];
  }
}
// Sixteen floats are written, twice a plain store.
inline void WideStoreInterleaved(float* p, Floats8 xs, Floats8 ys) {
  for (int j = 0; j < 8; ++j) {
    p[2 * j] = xs.v[j];
    p[2 * j + 1] = ys.v[j];
  }
}

// ---- Four float lanes, the halves ----

inline Lanes LanesLowPairs(Lanes a, Lanes b) {
  float x[4], y[4];
  wide_plain::Store4(x, a);
  wide_plain::Store4(y, b);
  const float f[4] = {x[0], x[1], y[0], y[1]};
  return LanesLoad(f);
}
// For points stored x0 y0 x1 y1 in a and x2 y2 x3 y3 in b, this gives x0 x1 x2 x3, and LanesOdds
// gives the y's.
inline Lanes LanesEvens(Lanes a, Lanes b) {
  float x[4], y[4];
  wide_plain::Store4(x, a);
  wide_plain::Store4(y, b);
  const float f[4] = {x[0], x[2], y[0], y[2]};
  return LanesLoad(f);
}
inline Lanes LanesOdds(Lanes a, Lanes b) {
  float x[4], y[4];
  wide_plain::Store4(x, a);
  wide_plain::Store4(y, b);
  const float f[4] = {x[1], x[3], y[1], y[3]};
  return LanesLoad(f);
}
inline Lanes LanesEqual(Lanes a, Lanes b) {
  float x[4], y[4], f[4];
  wide_plain::Store4(x, a);
  wide_plain::Store4(y, b);
  for (int j = 0; j < 4; ++j) f[j] = wide_plain::MaskOf(x[j] == y[j]);
  return LanesLoad(f);
}
// The first lane is bit 0 and the second bit 1, so both set give 3.
inline int Lanes2MaskBits(Lanes2 mask) {
  double d[2];
  wide_plain::Store2(d, mask);
  return (wide_plain::IsSet(d[0]) ? 1 : 0) | (wide_plain::IsSet(d[1]) ? 2 : 0);
}

// ---- Doubles4 ----

inline Doubles4 WideSqrt(Doubles4 v) {
  for (double& x : v.v) x = std::sqrt(x);
  return v;
}
inline Doubles4 WideFloor(Doubles4 v) {
  // The result stays a double, so values beyond the int range are fine; -0.5 goes to -1.
  for (double& x : v.v) x = std::floor(x);
  return v;
}
inline Doubles4 WideCeil(Doubles4 v) {
  for (double& x : v.v) x = std::ceil(x);
  return v;
}
inline Doubles4 WideLess(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::MaskOfDouble(a.v[k] < b.v[k]);
  return a;
}
inline Doubles4 WideLessEq(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::MaskOfDouble(a.v[k] <= b.v[k]);
  return a;
}
inline Doubles4 WideEqual(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k) a.v[k] = wide_plain::MaskOfDouble(a.v[k] == b.v[k]);
  return a;
}
inline Doubles4 WideOr(Doubles4 a, Doubles4 b) {
  for (int k = 0; k < 4; ++k)
    a.v[k] = wide_plain::DoubleOf(wide_plain::Bits(a.v[k]) | wide_plain::Bits(b.v[k]));
  return a;
}
inline Doubles4 WideAndNot(Doubles4 mask, Doubles4 b) {
  for (int k = 0; k < 4; ++k)
    b.v[k] = wide_plain::DoubleOf(~wide_plain::Bits(mask.v[k]) & wide_plain::Bits(b.v[k]));
  return b;
}
inline Doubles4 WideAbs(Doubles4 v) {
  for (double& x : v.v) x = wide_plain::DoubleOf(wide_plain::Bits(x) & 0x7FFFFFFFFFFFFFFFu);
  return v;
}
inline int WideMaskBits(Doubles4 mask) {
  int bits = 0;
  for (int k = 0; k < 4; ++k) bits |= wide_plain::IsSet(mask.v[k]) ? 1 << k : 0;
  return bits;
}
// Reads four pairs from st: the first of st[k] goes to lane k of s and the second to lane k of t.
inline void WideSplitPairs(const Lanes2* st, Doubles4& s, Doubles4& t) {
  for (int k = 0; k < 4; ++k) {
    double d[2];
    wide_plain::Store2(d, st[k]);
    s.v[k] = d[0];
    t.v[k] = d[1];
  }
}
// Pairs form within each half, not across the register: from 0 1 2 3 and 4 5 6 7 this gives 0 4 2
// 6, and WideOddPairs gives 1 5 3 7.
inline Doubles4 WideEvenPairs(Doubles4 a, Doubles4 b) { return Doubles4{{a.v[0], b.v[0], a.v[2], b.v[2]}}; }
inline Doubles4 WideOddPairs(Doubles4 a, Doubles4 b) { return Doubles4{{a.v[1], b.v[1], a.v[3], b.v[3]}}; }
// Splits a positive normal q into m * 2^e with m from 1 up to but not including 2: 12 gives e = 3
// and m = 1.5. The sign is not masked out of the exponent, and zero or a subnormal reads as e =
// -1023, so callers must keep q positive and normal.
inline void WideExponentSplit(Doubles4 q, Doubles4& e, Doubles4& m) {
  for (int k = 0; k < 4; ++k) {
    const uint64_t bits = wide_plain::Bits(q.v[k]);
    // At 2^52 a double's last bit is worth 1, so putting the exponent field in the low bits makes
    // the number 2^52 + field without an int conversion. For 12 the field is 1026, and taking away
    // 2^52 + 1023 leaves exactly 3.
    const double biased = wide_plain::DoubleOf((bits >> 52) | wide_plain::Bits(0x1p52));
    e.v[k] = biased - (0x1p52 + 1023.0);
    // The fraction bits stay and the exponent is replaced by that of 1.0, which scales the value
    // into the range of m.
    m.v[k] = wide_plain::DoubleOf((bits & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u);
  }
}

// ---- Ints8 and Ints4 (sums and products wrap) ----

inline Ints8 WideAdd(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::Wrap(wide_plain::U(a.v[j]) + wide_plain::U(b.v[j]));
  return a;
}
inline Ints8 WideSub(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::Wrap(wide_plain::U(a.v[j]) - wide_plain::U(b.v[j]));
  return a;
}
inline Ints8 WideMul(Ints8 a, Ints8 b) {
  // The low 32 bits of a product are the same for signed and unsigned factors, so -3 * 5 is still
  // -15, while 65536 * 65536 gives 0.
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::Wrap(wide_plain::U(a.v[j]) * wide_plain::U(b.v[j]));
  return a;
}
inline Ints8 WideShiftLeft(Ints8 v, int bits) {
  // C++ leaves a shift by a negative count or by 32 and more undefined, so those counts are caught
  // first and clear the lane.
  for (int32_t& x : v.v)
    x = bits < 0 || bits > 31 ? 0 : wide_plain::Wrap(wide_plain::U(x) << bits);
  return v;
}
inline Ints8 WideMin(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] < b.v[j] ? a.v[j] : b.v[j];
  return a;
}
inline Ints8 WideMax(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
  return a;
}
// The comparison is signed. True is -1, every bit set, so the result serves as a mask for WideAnd,
// WideSelect and WideAll.
inline Ints8 WideGreater(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] > b.v[j] ? -1 : 0;
  return a;
}
inline Ints8 WideEqual(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] == b.v[j] ? -1 : 0;
  return a;
}
inline Ints8 WideAnd(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] &= b.v[j];
  return a;
}
inline Ints8 WideOr(Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] |= b.v[j];
  return a;
}
inline Ints8 WideAndNot(Ints8 mask, Ints8 b) {
  for (int j = 0; j < 8; ++j) b.v[j] &= ~mask.v[j];
  return b;
}
// Byte by byte on the top bit of the mask's byte, as the blend does.
inline Ints8 WideSelect(Ints8 mask, Ints8 a, Ints8 b) {
  for (int j = 0; j < 8; ++j) {
    uint32_t bytes = 0;
    for (int k = 0; k < 4; ++k)
      if ((wide_plain::U(mask.v[j]) >> (8 * k + 7)) & 1u) bytes |= 0xFFu << (8 * k);
    b.v[j] = wide_plain::Wrap((wide_plain::U(a.v[j]) & bytes) | (wide_plain::U(b.v[j]) & ~bytes));
  }
  return b;
}
// True when the top bit of all 32 bytes is set, the case where WideSelect would take a throughout.
// A lane of 0x80000000 is therefore not enough, while -1 is.
inline bool WideAll(Ints8 mask) {
  for (int32_t x : mask.v)
    if ((wide_plain::U(x) & 0x80808080u) != 0x80808080u) return false;
  return true;
}
inline Ints4 WideAdd(Ints4 a, Ints4 b) {
  for (int j = 0; j < 4; ++j) a.v[j] = wide_plain::Wrap(wide_plain::U(a.v[j]) + wide_plain::U(b.v[j]));
  return a;
}
// Wraps as the eight-lane form does: 0 - INT32_MIN gives INT32_MIN again.
inline Ints4 WideSub(Ints4 a, Ints4 b) {
  for (int j = 0; j < 4; ++j) a.v[j] = wide_plain::Wrap(wide_plain::U(a.v[j]) - wide_plain::U(b.v[j]));
  return a;
}
