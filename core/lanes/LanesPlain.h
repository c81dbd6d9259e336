// The lanes of core/lanes/Lanes.h as plain arrays, for builds with neither
// SSE2 nor NEON (or with VELUND_SCALAR_LANES): every operation of the register
// forms with their instructions' bits, so the kernels written on the lanes
// compile in every build. Masks are lanes with every bit set where true;
// Select and And work on the bits; Min and Max give the second operand where
// the comparison fails (a NaN), as the SSE2 instructions do. Included by
// core/lanes/Lanes.h only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/ImageViews.h"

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

namespace lanes_plain {
inline float FloatMask(bool set) { return std::bit_cast<float>(set ? ~uint32_t{0} : uint32_t{0}); }
inline double DoubleMask(bool set) {
  return std::bit_cast<double>(set ? ~uint64_t{0} : uint64_t{0});
}
// (m & a) | (~m & b), on the bits.
inline float Blend(float m, float a, float b) {
  const uint32_t bits = std::bit_cast<uint32_t>(m);
  return std::bit_cast<float>((bits & std::bit_cast<uint32_t>(a)) |
                              (~bits & std::bit_cast<uint32_t>(b)));
}
inline double Blend(double m, double a, double b) {
  const uint64_t bits = std::bit_cast<uint64_t>(m);
  return std::bit_cast<double>((bits & std::bit_cast<uint64_t>(a)) |
                               (~bits & std::bit_cast<uint64_t>(b)));
}
inline void LoadFloats(const unsigned char* p, float* out, int count) {
  std::memcpy(out, p, sizeof(float) * static_cast<size_t>(count));
}
}  // namespace lanes_plain

// A texel for alpha-weighted interpolation: r, g, b and 1 in the lanes,
// alpha apart, from the float texel stored (a, r, g, b) at p.
inline Lanes WeightTexelAt(const unsigned char* p, float& alpha) {
  float argb[4];
  lanes_plain::LoadFloats(p, argb, 4);
  alpha = argb[0];
  return Lanes{{argb[1], argb[2], argb[3], 1.0f}};
}
// The float texel stored (a, r, g, b) at p as level 0 holds it: r * a, g * a, b * a, a.
inline Lanes PremultipliedTexelAt(const unsigned char* p) {
  float argb[4];
  lanes_plain::LoadFloats(p, argb, 4);
  return Lanes{{argb[1] * argb[0], argb[2] * argb[0], argb[3] * argb[0], argb[0]}};
}

inline Lanes2 Lanes2Div(Lanes2 a, Lanes2 b) { return Lanes2{{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
inline Lanes2 Lanes2OfFloats(float x, float y) {
  return Lanes2{{static_cast<double>(x), static_cast<double>(y)}};
}
inline Lanes2 Lanes2LoadFloats(const float* p) { return Lanes2OfFloats(p[0], p[1]); }
inline Lanes2 Lanes2Mask(bool x, bool y) {
  return Lanes2{{lanes_plain::DoubleMask(x), lanes_plain::DoubleMask(y)}};
}
inline Lanes2 Lanes2Select(Lanes2 mask, Lanes2 a, Lanes2 b) {
  return Lanes2{{lanes_plain::Blend(mask.v[0], a.v[0], b.v[0]),
                 lanes_plain::Blend(mask.v[1], a.v[1], b.v[1])}};
}
inline bool Lanes2Outside(Lanes2 v, Lanes2 limit) {
  bool out = false;
  for (int j = 0; j < 2; ++j) out = out || v.v[j] < 0.0 || v.v[j] > limit.v[j];
  return out;
}
inline void Lanes2ToFloats(Lanes2 v, float& x, float& y) {
  x = static_cast<float>(v.v[0]);
  y = static_cast<float>(v.v[1]);
}
inline Lanes2 Lanes2ClampedAsFloat(Lanes2 v, float lo, float hi) {
  Lanes2 out;
  for (int j = 0; j < 2; ++j) {
    const float f = static_cast<float>(v.v[j]);
    const float low = lo > f ? lo : f;  // max(lo, f)
    out.v[j] = static_cast<double>(hi < low ? hi : low);  // min(hi, low)
  }
  return out;
}
// SplitFloor of both lanes, or false when a lane lies outside the range it
// splits without clamping.
inline bool SplitFloorLanes(Lanes2 x, int& ix, int& iy, Lanes2& frac) {
  int index[2];
  for (int j = 0; j < 2; ++j) {
    const double v = x.v[j];
    if (!(v >= -2147483648.0 && v < 2147483647.0)) return false;
  }
  for (int j = 0; j < 2; ++j) {
    const double v = x.v[j];
    const double t = static_cast<double>(static_cast<int32_t>(v));
    const double f = t - (t > v ? 1.0 : 0.0);
    const double d = v - f;
    frac.v[j] = d == 0.0 ? 0.0 : d;  // -0 becomes +0
    index[j] = static_cast<int32_t>(f);
  }
  ix = index[0];
  iy = index[1];
  return true;
}

inline Lanes LanesGreater(Lanes a, Lanes b) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = lanes_plain::FloatMask(a.v[j] > b.v[j]);
  return out;
}
inline Lanes LanesLess(Lanes a, Lanes b) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = lanes_plain::FloatMask(a.v[j] < b.v[j]);
  return out;
}
inline Lanes LanesAnd(Lanes mask, Lanes v) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = lanes_plain::Blend(mask.v[j], v.v[j], 0.0f);
  return out;
}
inline Lanes LanesSelect(Lanes mask, Lanes a, Lanes b) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = lanes_plain::Blend(mask.v[j], a.v[j], b.v[j]);
  return out;
}
inline void LanesTranspose(Lanes& r, Lanes& g, Lanes& b, Lanes& a) {
  const Lanes rows[4] = {r, g, b, a};
  Lanes* cols[4] = {&r, &g, &b, &a};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) cols[i]->v[j] = rows[j].v[i];
}
inline Lanes LanesDiv(Lanes a, Lanes b) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = a.v[j] / b.v[j];
  return out;
}
inline Lanes LanesMax(Lanes a, Lanes b) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
  return out;
}
inline Lanes LanesMin(Lanes a, Lanes b) {
  Lanes out;
  for (int j = 0; j < 4; ++j) out.v[j] = a.v[j] < b.v[j] ? a.v[j] : b.v[j];
  return out;
}
inline void LanesStoreGe(Lanes a, Lanes b, int32_t* out) {
  for (int j = 0; j < 4; ++j) out[j] = a.v[j] >= b.v[j] ? -1 : 0;
}
inline Lanes LanesPairsLow(Lanes v) { return Lanes{{v.v[0], v.v[0], v.v[1], v.v[1]}}; }
inline Lanes LanesPairsHigh(Lanes v) { return Lanes{{v.v[2], v.v[2], v.v[3], v.v[3]}}; }
inline Lanes2 Lanes2OfLow(Lanes v) { return Lanes2OfFloats(v.v[0], v.v[1]); }
inline Lanes2 Lanes2OfHigh(Lanes v) { return Lanes2OfFloats(v.v[2], v.v[3]); }
inline void Lanes2StoreXs(Lanes2 a, Lanes2 b, double* p) {
  p[0] = a.v[0];
  p[1] = b.v[0];
}
inline void Lanes2StoreYs(Lanes2 a, Lanes2 b, double* p) {
  p[0] = a.v[1];
  p[1] = b.v[1];
}
inline double LaneX(Lanes2 v) { return v.v[0]; }
inline double LaneY(Lanes2 v) { return v.v[1]; }
