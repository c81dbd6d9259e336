// The eight-float and four-double lanes of core/lanes/LanesAvx2.h as plain
// arrays, for builds without the wide lanes: only the operations that the
// grain cleaner and the row store name outside a lane guard, each with its
// instruction's bits, so those callers compile everywhere (they run only
// where WideLanesChosen() holds). Masks are lanes with every bit set where
// true, as there; Select reads a lane's top bit, as the blend does; Min and
// Max give the second operand where the comparison fails (a NaN). Included
// by core/lanes/WideLanes.h only.
#pragma once

#include <bit>
#include <cstdint>

#include "core/lanes/Lanes.h"

#define VELUND_WIDE
#define VELUND_WIDE_OP VELUND_ALWAYS_INLINE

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
inline float MaskOf(bool set) { return std::bit_cast<float>(set ? ~uint32_t{0} : uint32_t{0}); }
inline double MaskOfDouble(bool set) {
  return std::bit_cast<double>(set ? ~uint64_t{0} : uint64_t{0});
}
inline bool IsSet(float m) { return (std::bit_cast<uint32_t>(m) >> 31) != 0; }
inline bool IsSet(double m) { return (std::bit_cast<uint64_t>(m) >> 63) != 0; }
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
inline Floats8 ArgbFloats8Of(const Rgba* pair) {
  return Floats8{
      {pair[0].a, pair[0].r, pair[0].g, pair[0].b, pair[1].a, pair[1].r, pair[1].g, pair[1].b}};
}
inline Floats8 WideMin(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] < b.v[j] ? a.v[j] : b.v[j];
  return a;
}
inline Floats8 WideMax(Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
  return a;
}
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
inline Floats8 WideSelect(Floats8 mask, Floats8 a, Floats8 b) {
  for (int j = 0; j < 8; ++j) a.v[j] = wide_plain::IsSet(mask.v[j]) ? a.v[j] : b.v[j];
  return a;
}
inline int WideMaskBits(Floats8 mask) {
  int bits = 0;
  for (int j = 0; j < 8; ++j) bits |= wide_plain::IsSet(mask.v[j]) ? 1 << j : 0;
  return bits;
}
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
inline Doubles4 WideToDoubles(Ints4 v) {
  return Doubles4{{static_cast<double>(v.v[0]), static_cast<double>(v.v[1]),
                   static_cast<double>(v.v[2]), static_cast<double>(v.v[3])}};
}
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
inline void WideStoreClamped(float* p, Doubles4 v, float lo, float hi) {
  for (int k = 0; k < 4; ++k) {
    const float f = static_cast<float>(v.v[k]);
    const float upper = f < hi ? f : hi;
    p[k] = f < lo ? lo : upper;
  }
}
