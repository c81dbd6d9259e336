// Inline kernels of the pixel pipeline, shared by the public functions and the
// row writer's loop so that every step inlines into the per-pixel work. The
// per-render constants (texel counts, range widths, pyramid levels) are
// computed once in SamplerConstants; every value computed from them is the
// same, operation for operation, as when each call works them out itself.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Footprint.h"
#include "core/MapSettings.h"
#include "core/MipPyramid.h"
#include "core/MipSampling.h"
#include "core/PixelShader.h"
#include "core/SafeMath.h"
#include "core/ShadingPath.h"
#include "core/Sources.h"
#include "core/TextureSampling.h"

#if defined(__GNUC__)
#define VELUND_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VELUND_ALWAYS_INLINE inline
#endif

// An empty (or NaN) range width becomes a tiny positive one, so the division never fails.
inline double GuardedRangeWidth(double lo, double hi) {
  const double w = hi - lo;
  return std::fabs(w) > 1e-12 ? w : 1e-12;
}

inline float ClampUvValue(float v) { return v < -0.25f ? -0.25f : v > 1.25f ? 1.25f : v; }

// WrapCoord: an index already inside 0 .. n-1 is its own answer in every mode,
// and one period away is a subtraction; only indices further out divide.
inline int WrapIndex(int i, int n, OutsideMode mode) {
  if (n < 1) return 0;
  if (i >= 0 && i < n) return i;
  // 64-bit: i % n + n and 2n overflow int for large texel counts.
  const int64_t ii = i;
  const int64_t nn = n;
  switch (mode) {
    case OutsideMode::Repeat:
      if (ii < 0 && ii >= -nn) return static_cast<int>(ii + nn);
      if (ii >= nn && ii < 2 * nn) return static_cast<int>(ii - nn);
      return static_cast<int>(((ii % nn) + nn) % nn);
    case OutsideMode::Mirror: {
      const int64_t m = 2 * nn;
      if (ii < 0 && ii >= -nn) return static_cast<int>(-1 - ii);
      if (ii >= nn && ii < m) return static_cast<int>(m - 1 - ii);
      const int64_t r = ((ii % m) + m) % m;
      return static_cast<int>(r < nn ? r : m - 1 - r);
    }
    default:
      return i < 0 ? 0 : n - 1;
  }
}

// WrapIndex of i and of i + 1 (i + 1 known to be an int): both inside, or
// both one period on in Repeat, take one test.
VELUND_ALWAYS_INLINE void WrapPair(int i, int n, OutsideMode mode, int& a, int& b) {
  if (n >= 1) {
    // Unsigned: 0 <= i < n - 1 in one comparison.
    const uint32_t last = static_cast<uint32_t>(n - 1);
    if (static_cast<uint32_t>(i) < last) {
      a = i;
      b = i + 1;
      return;
    }
    const uint32_t shifted = static_cast<uint32_t>(i) - static_cast<uint32_t>(n);
    if (mode == OutsideMode::Repeat && i >= n && shifted < last) {
      a = static_cast<int>(shifted);
      b = a + 1;
      return;
    }
  }
  a = WrapIndex(i, n, mode);
  b = WrapIndex(i + 1, n, mode);
}

// The four texels around (x, y) (texel centres at half-integers), brought into
// the w x h grid by the outside rule, and the bilinear fractions.
struct BilinearTaps {
  float fx, fy;
  int xa, xb, ya, yb;
};

inline BilinearTaps BilinearTapsAt(double x, double y, int w, int h, OutsideMode outside) {
  const FloorSplit sx = SplitFloor(x - 0.5);
  const FloorSplit sy = SplitFloor(y - 0.5);
  return BilinearTaps{static_cast<float>(sx.frac), static_cast<float>(sy.frac),
                      WrapIndex(sx.index, w, outside), WrapIndex(sx.index + 1, w, outside),
                      WrapIndex(sy.index, h, outside), WrapIndex(sy.index + 1, h, outside)};
}

// ReadPixel's values; a float texel's four channels come in one 16-byte load.
inline Rgba ReadTexel(const PixelView& view, int x, int y) {
  if (view.depth != PixelDepth::Float32) return ReadPixel(view, x, y);
  Rgba out;
  if (view.data == nullptr) return out;
  const int64_t lx = static_cast<int64_t>(x) - view.originX;
  const int64_t ly = static_cast<int64_t>(y) - view.originY;
  if (lx < 0 || ly < 0 || lx >= view.width || ly >= view.height) return out;
  float argb[4];
  std::memcpy(argb, view.data + ly * view.rowBytes + lx * 16, sizeof argb);
  out.a = argb[0];
  out.r = argb[1];
  out.g = argb[2];
  out.b = argb[3];
  return out;
}

#if defined(__SSE2__)
// Four float lanes, r, g, b, a: every lane runs the scalar code's operation
// sequence, so each channel's value is the scalar one.
using Lanes = __m128;
inline Lanes LanesOf(const Rgba& c) { return _mm_setr_ps(c.r, c.g, c.b, c.a); }
inline Rgba RgbaOf(Lanes v) {
  float f[4];
  _mm_storeu_ps(f, v);
  return Rgba{f[0], f[1], f[2], f[3]};
}
inline Lanes LanesZero() { return _mm_setzero_ps(); }
inline Lanes LanesSplat(float f) { return _mm_set1_ps(f); }
inline Lanes LanesAdd(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
inline Lanes LanesSub(Lanes a, Lanes b) { return _mm_sub_ps(a, b); }
inline Lanes LanesMul(Lanes a, Lanes b) { return _mm_mul_ps(a, b); }
inline Lanes LanesLoad(const float* p) { return _mm_loadu_ps(p); }
#else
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
#endif

// Texel (0, 0) of a float view that holds every texel of a w x h grid, or
// null: wrapped indices then need no bounds test.
inline const unsigned char* DirectFloatTexels(const PixelView& view, int w, int h) {
  if (view.depth != PixelDepth::Float32 || view.data == nullptr || w < 1 || h < 1) return nullptr;
  if (view.originX > 0 || view.originY > 0) return nullptr;
  if (int64_t{view.originX} + view.width < w || int64_t{view.originY} + view.height < h)
    return nullptr;
  return view.data - int64_t{view.originY} * view.rowBytes - int64_t{view.originX} * 16;
}

// A texel for alpha-weighted interpolation: r, g, b and 1 in the lanes (a
// weight times 1 is the weight itself), alpha apart for the weights.
#if defined(__SSE2__)
// The float texel stored (a, r, g, b) at p.
inline Lanes WeightTexelAt(const unsigned char* p, float& alpha) {
  // a to the scalar, 1 into its lane, rotated to r, g, b, 1.
  const __m128 argb = _mm_loadu_ps(reinterpret_cast<const float*>(p));
  alpha = _mm_cvtss_f32(argb);
  const __m128 one = _mm_move_ss(argb, _mm_set_ss(1.0f));
  return _mm_shuffle_ps(one, one, _MM_SHUFFLE(0, 3, 2, 1));
}

// The float texel stored (a, r, g, b) at p as level 0 holds it: r * a, g * a, b * a, a.
inline Lanes PremultipliedTexelAt(const unsigned char* p) {
  const __m128 argb = _mm_loadu_ps(reinterpret_cast<const float*>(p));
  const __m128 rgba = _mm_shuffle_ps(argb, argb, _MM_SHUFFLE(0, 3, 2, 1));
  const __m128 prod = _mm_mul_ps(rgba, _mm_shuffle_ps(argb, argb, 0));
  // Lanes 0..2 from the products, lane 3 the stored alpha itself.
  const __m128 high = _mm_shuffle_ps(prod, rgba, _MM_SHUFFLE(3, 3, 2, 2));
  return _mm_shuffle_ps(prod, high, _MM_SHUFFLE(2, 0, 1, 0));
}
#endif

inline Lanes WeightTexel(const PixelView& view, int x, int y, float& alpha) {
#if defined(__SSE2__)
  if (view.depth == PixelDepth::Float32 && view.data != nullptr) {
    const int64_t lx = static_cast<int64_t>(x) - view.originX;
    const int64_t ly = static_cast<int64_t>(y) - view.originY;
    if (lx >= 0 && ly >= 0 && lx < view.width && ly < view.height)
      return WeightTexelAt(view.data + ly * view.rowBytes + lx * 16, alpha);
  }
#endif
  const Rgba t = ReadTexel(view, x, y);
  alpha = t.a;
  return LanesOf(Rgba{t.r, t.g, t.b, 1.0f});
}

struct MipLevelRef;

#if defined(__SSE2__)
// Two double lanes (x, y), each lane running the scalar code's operations.
using Lanes2 = __m128d;

// MapUvWith's constants as lanes, made once for many positions.
struct LaneMap {
  Lanes2 min = _mm_setzero_pd();
  Lanes2 width = _mm_set1_pd(1.0);
  Lanes2 flip = _mm_setzero_pd();  // all bits set in the lanes that flip
  bool flips = false;
  bool fineTune = false;
};
#endif

// What one render's samplers read of the texture and the settings.
struct SamplerConstants {
  const TextureSource* texture = nullptr;
  const MapSettings* settings = nullptr;
  FilterMode filter = FilterMode::Bilinear;  // SampleFilterOf the settings and the texture
  ShadingPath path = ShadingPath::Unmapped;  // ShadingPathOf the settings and that filter
  int nx = 0;  // texel counts of the full size
  int ny = 0;
  double uWidth = 1.0;  // guarded range widths
  double vWidth = 1.0;
  // The pyramid's levels with their sizes, when a pyramid is given.
  int levelCount = 0;
  // DirectFloatTexels of the texture for nx x ny.
  const unsigned char* texels = nullptr;
  int64_t texelRowBytes = 0;
  // MipLevelOf of every pyramid level 0 .. levelCount, when a caller made them
  // once for many pixels; null: each plan finds its levels itself.
  const MipLevelRef* levelRefs = nullptr;
#if defined(__SSE2__)
  LaneMap laneMap;  // the ranges, widths and flips above as lanes
#endif
};

inline SamplerConstants MakeSamplerConstants(const TextureSource& texture,
                                             const MapSettings& settings) {
  SamplerConstants k;
  k.texture = &texture;
  k.settings = &settings;
  k.filter = SampleFilterOf(settings, texture);
  k.path = ShadingPathOf(settings, k.filter);
  k.nx = TexelCount(texture.fullWidth);
  k.ny = TexelCount(texture.fullHeight);
  k.uWidth = GuardedRangeWidth(settings.uMin, settings.uMax);
  k.vWidth = GuardedRangeWidth(settings.vMin, settings.vMax);
  k.levelCount = texture.pyramid ? static_cast<int>(texture.pyramid->levels.size()) : 0;
  k.texels = DirectFloatTexels(texture.pixels, k.nx, k.ny);
  k.texelRowBytes = texture.pixels.rowBytes;
#if defined(__SSE2__)
  k.laneMap.min = _mm_setr_pd(settings.uMin, settings.vMin);
  k.laneMap.width = _mm_setr_pd(k.uWidth, k.vWidth);
  k.laneMap.flip = _mm_castsi128_pd(_mm_setr_epi32(settings.flipU ? -1 : 0, settings.flipU ? -1 : 0,
                                                   settings.vGoesUp ? -1 : 0, settings.vGoesUp ? -1 : 0));
  k.laneMap.flips = settings.flipU || settings.vGoesUp;
  k.laneMap.fineTune = settings.fineTune;
#endif
  return k;
}

inline TexturePosition MapUvWith(const SamplerConstants& k, double u, double v) {
  const MapSettings& settings = *k.settings;
  double s = (u - settings.uMin) / k.uWidth;
  double t = (v - settings.vMin) / k.vWidth;
  if (settings.flipU) s = 1.0 - s;
  if (settings.vGoesUp) t = 1.0 - t;
  if (settings.fineTune) {
    // Move, then rotate and scale about the texture's centre, in texels so that
    // a rotation keeps its angle on a non-square texture.
    const double w = k.texture->fullWidth;
    const double h = k.texture->fullHeight;
    const double dx = ((s - 0.5) - settings.moveX) * w;
    const double dy = ((t - 0.5) - settings.moveY) * h;
    s = ((settings.cosRot * dx + settings.sinRot * dy) * settings.invScaleX) / w + 0.5;
    t = ((settings.cosRot * dy - settings.sinRot * dx) * settings.invScaleY) / h + 0.5;
  }
  return TexturePosition{s, t};
}

// MapUvWith over arrays: (u[i], v[i]) to (s[i], t[i]), each step a loop of its
// own (the divisions of many positions overlap), every value the same.
inline void MapUvBatch(const SamplerConstants& k, int count, const double* u, const double* v,
                       double* s, double* t) {
  const MapSettings& settings = *k.settings;
  const double uMin = settings.uMin;
  const double vMin = settings.vMin;
  const double uWidth = k.uWidth;
  const double vWidth = k.vWidth;
  for (int i = 0; i < count; ++i) s[i] = (u[i] - uMin) / uWidth;
  for (int i = 0; i < count; ++i) t[i] = (v[i] - vMin) / vWidth;
  if (settings.flipU)
    for (int i = 0; i < count; ++i) s[i] = 1.0 - s[i];
  if (settings.vGoesUp)
    for (int i = 0; i < count; ++i) t[i] = 1.0 - t[i];
  if (settings.fineTune) {
    const double w = k.texture->fullWidth;
    const double h = k.texture->fullHeight;
    for (int i = 0; i < count; ++i) {
      const double dx = ((s[i] - 0.5) - settings.moveX) * w;
      const double dy = ((t[i] - 0.5) - settings.moveY) * h;
      s[i] = ((settings.cosRot * dx + settings.sinRot * dy) * settings.invScaleX) / w + 0.5;
      t[i] = ((settings.cosRot * dy - settings.sinRot * dx) * settings.invScaleY) / h + 0.5;
    }
  }
}

inline Rgba SampleTextureAt(const SamplerConstants& k, FilterMode filter, TexturePosition pos);

// Nearest or bilinear (any other filter) sample, premultiplied.
inline Rgba SampleTextureWith(const SamplerConstants& k, FilterMode filter, double u, double v) {
  if (k.nx < 1 || k.ny < 1) return Rgba{};
  return SampleTextureAt(k, filter, MapUvWith(k, u, v));
}

#if defined(__SSE2__)
// SplitFloor of both lanes: the indices and fractions SplitFloor gives, or
// false when a lane lies outside the range it splits without clamping.
VELUND_ALWAYS_INLINE bool SplitFloorLanes(Lanes2 x, int& ix, int& iy, Lanes2& frac) {
  const Lanes2 inRange = _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(-2147483648.0)),
                                    _mm_cmplt_pd(x, _mm_set1_pd(2147483647.0)));
  if (_mm_movemask_pd(inRange) != 3) return false;
  const Lanes2 t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
  // One less where truncation went up (a negative non-integer).
  const Lanes2 f = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, x), _mm_set1_pd(1.0)));
  const Lanes2 d = _mm_sub_pd(x, f);
  frac = _mm_andnot_pd(_mm_cmpeq_pd(d, _mm_setzero_pd()), d);  // -0 becomes +0
  const __m128i i = _mm_cvttpd_epi32(f);
  ix = _mm_cvtsi128_si32(i);
  iy = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
  return true;
}

inline double LaneX(Lanes2 v) { return _mm_cvtsd_f64(v); }
inline double LaneY(Lanes2 v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

// MapUvWith on (u, v) as lanes, giving (s, t).
VELUND_ALWAYS_INLINE Lanes2 MapUvLanes(const SamplerConstants& k, const LaneMap& m, Lanes2 uv) {
  if (m.fineTune) {
    const TexturePosition p = MapUvWith(k, LaneX(uv), LaneY(uv));
    return _mm_setr_pd(p.s, p.t);
  }
  Lanes2 st = _mm_div_pd(_mm_sub_pd(uv, m.min), m.width);
  if (m.flips) {
    const Lanes2 flipped = _mm_sub_pd(_mm_set1_pd(1.0), st);
    st = _mm_or_pd(_mm_and_pd(m.flip, flipped), _mm_andnot_pd(m.flip, st));
  }
  return st;
}

VELUND_ALWAYS_INLINE Lanes2 MapUvLanes(const SamplerConstants& k, Lanes2 uv) {
  return MapUvLanes(k, k.laneMap, uv);
}

// The bilinear taps of BilinearTapsAt for the position (x, y) as lanes.
VELUND_ALWAYS_INLINE BilinearTaps BilinearTapsLanes(Lanes2 xy, int w, int h, OutsideMode outside) {
  const Lanes2 shifted = _mm_sub_pd(xy, _mm_set1_pd(0.5));
  int ix = 0;
  int iy = 0;
  Lanes2 frac;
  if (!SplitFloorLanes(shifted, ix, iy, frac)) return BilinearTapsAt(LaneX(xy), LaneY(xy), w, h, outside);
  const __m128 f = _mm_cvtpd_ps(frac);
  BilinearTaps taps;
  taps.fx = _mm_cvtss_f32(f);
  taps.fy = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  WrapPair(ix, w, outside, taps.xa, taps.xb);
  WrapPair(iy, h, outside, taps.ya, taps.yb);
  return taps;
}
#endif

// The taps of a stretch of samples, a field to an array: each field is
// stored and read on its own (a whole record copied back from separately
// stored fields would wait for all of them).
template <int kSize>
struct TapStretch {
  float fx[kSize], fy[kSize];
  int xa[kSize], xb[kSize], ya[kSize], yb[kSize];
  bool outside[kSize];

  VELUND_ALWAYS_INLINE void Put(int q, const BilinearTaps& t) {
    fx[q] = t.fx;
    fy[q] = t.fy;
    xa[q] = t.xa;
    xb[q] = t.xb;
    ya[q] = t.ya;
    yb[q] = t.yb;
  }
  VELUND_ALWAYS_INLINE BilinearTaps Get(int q) const {
    return BilinearTaps{fx[q], fy[q], xa[q], xb[q], ya[q], yb[q]};
  }
  // Asks for the cache lines of both texel rows at the tap's first column.
  VELUND_ALWAYS_INLINE void Request(int q, const unsigned char* texels, int64_t rowBytes) const {
#if defined(__SSE2__)
    _mm_prefetch(reinterpret_cast<const char*>(texels + int64_t{ya[q]} * rowBytes + int64_t{xa[q]} * 16),
                 _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(texels + int64_t{yb[q]} * rowBytes + int64_t{xa[q]} * 16),
                 _MM_HINT_T0);
#else
    (void)q;
    (void)texels;
    (void)rowBytes;
#endif
  }
};

#if defined(__SSE2__)
// Whether a texture position (s, t) lies beyond 0 .. 1 on either axis (a NaN
// does not), where the Black outside mode samples nothing.
VELUND_ALWAYS_INLINE bool BeyondUnitSquare(Lanes2 st) {
  return _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(st, _mm_setzero_pd()),
                                   _mm_cmpgt_pd(st, _mm_set1_pd(1.0)))) != 0;
}

// Tap q of a stretch for the bilinear sample at texture position st: marked
// outside where Black leaves it out, else its taps found and its texels
// asked for. size is the texture's full size, mode its outside mode; the
// constants hold every texel of the texture (SamplerConstants::texels).
template <int kSize>
VELUND_ALWAYS_INLINE void AimBilinearTap(TapStretch<kSize>& taps, int q, const SamplerConstants& k,
                                         Lanes2 st, Lanes2 size, OutsideMode mode) {
  taps.outside[q] = mode == OutsideMode::Black && BeyondUnitSquare(st);
  if (taps.outside[q]) return;
  taps.Put(q, BilinearTapsLanes(_mm_mul_pd(st, size), k.nx, k.ny, mode));
  taps.Request(q, k.texels, k.texelRowBytes);
}
#endif

VELUND_ALWAYS_INLINE Rgba BilinearFromTaps(const SamplerConstants& k, const BilinearTaps& taps);

// SampleTextureAt with the filter fixed (Nearest or bilinear), inlined into
// the loops that sample many positions with one filter.
template <bool kNearest>
VELUND_ALWAYS_INLINE Rgba SampleTextureFiltered(const SamplerConstants& k, TexturePosition pos) {
  const int nx = k.nx;
  const int ny = k.ny;
  if (nx < 1 || ny < 1) return Rgba{};
  const TextureSource& texture = *k.texture;
  const OutsideMode outside = k.settings->outside;

  if (outside == OutsideMode::Black && (pos.s < 0.0 || pos.s > 1.0 || pos.t < 0.0 || pos.t > 1.0)) {
    return Rgba{};
  }
  const double x = pos.s * texture.fullWidth;
  const double y = pos.t * texture.fullHeight;

  if (kNearest) {
    const int ix = WrapIndex(FloorToInt(x), nx, outside);
    const int iy = WrapIndex(FloorToInt(y), ny, outside);
    const Rgba p = ReadTexel(texture.pixels, ix, iy);
    return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
  }

  return BilinearFromTaps(k, BilinearTapsAt(x, y, nx, ny, outside));
}

// The alpha-weighted bilinear sample of the texture from its taps.
VELUND_ALWAYS_INLINE Lanes BilinearFromTapsLanes(const SamplerConstants& k, const BilinearTaps& taps) {
  const TextureSource& texture = *k.texture;
  const float fx = taps.fx, fy = taps.fy;
  const int xa = taps.xa, xb = taps.xb, ya = taps.ya, yb = taps.yb;
  float a00, a10, a01, a11;
  Lanes p00, p10, p01, p11;
#if defined(__SSE2__)
  if (k.texels) {
    const unsigned char* rowA = k.texels + int64_t{ya} * k.texelRowBytes;
    const unsigned char* rowB = k.texels + int64_t{yb} * k.texelRowBytes;
    p00 = WeightTexelAt(rowA + int64_t{xa} * 16, a00);
    p10 = WeightTexelAt(rowA + int64_t{xb} * 16, a10);
    p01 = WeightTexelAt(rowB + int64_t{xa} * 16, a01);
    p11 = WeightTexelAt(rowB + int64_t{xb} * 16, a11);
  } else
#endif
  {
    p00 = WeightTexel(texture.pixels, xa, ya, a00);
    p10 = WeightTexel(texture.pixels, xb, ya, a10);
    p01 = WeightTexel(texture.pixels, xa, yb, a01);
    p11 = WeightTexel(texture.pixels, xb, yb, a11);
  }

  // Alpha-weighted, so a transparent texel's colour does not bleed in.
  const float w10 = ((1.0f - fy) * fx) * a10;
  const float w00 = ((1.0f - fy) * (1.0f - fx)) * a00;
  const float w01 = ((1.0f - fx) * fy) * a01;
  const float w11 = (fy * fx) * a11;
  // Per colour channel ((w10 * p10 + w00 * p00) + w01 * p01) + w11 * p11;
  // alpha, whose lane holds 1, is ((w10 + w00) + w01) + w11.
  Lanes acc = LanesAdd(LanesMul(LanesSplat(w10), p10), LanesMul(LanesSplat(w00), p00));
  acc = LanesAdd(acc, LanesMul(LanesSplat(w01), p01));
  return LanesAdd(acc, LanesMul(LanesSplat(w11), p11));
}

VELUND_ALWAYS_INLINE Rgba BilinearFromTaps(const SamplerConstants& k, const BilinearTaps& taps) {
  return RgbaOf(BilinearFromTapsLanes(k, taps));
}

#if defined(__SSE2__)
// SampleTextureFiltered<false> at (s, t) as lanes, as lanes.
VELUND_ALWAYS_INLINE Lanes SampleBilinearLanes(const SamplerConstants& k, Lanes2 st) {
  if (k.nx < 1 || k.ny < 1) return LanesZero();
  const OutsideMode outside = k.settings->outside;
  if (outside == OutsideMode::Black && BeyondUnitSquare(st)) return LanesZero();
  const TextureSource& texture = *k.texture;
  const Lanes2 xy = _mm_mul_pd(st, _mm_setr_pd(texture.fullWidth, texture.fullHeight));
  return BilinearFromTapsLanes(k, BilinearTapsLanes(xy, k.nx, k.ny, outside));
}
#endif

// SampleTextureWith from the mapped position.
inline Rgba SampleTextureAt(const SamplerConstants& k, FilterMode filter, TexturePosition pos) {
  return filter == FilterMode::Nearest ? SampleTextureFiltered<true>(k, pos)
                                       : SampleTextureFiltered<false>(k, pos);
}

// fn(q, sample) for the positions (s[q], t[q]), q = 0 .. count - 1 in order,
// the filter chosen once for all of them.
template <class Fn>
inline void SampleTextureBatch(const SamplerConstants& k, FilterMode filter, int count,
                               const double* s, const double* t, Fn&& fn) {
#if defined(__SSE2__)
  if (filter != FilterMode::Nearest && k.texels != nullptr) {
    // The taps of a stretch of positions first, each texel row's cache line
    // requested as its taps are known, then the blends: the loads of many
    // positions are then on their way at once, instead of one after another.
    constexpr int kStretch = 64;
    TapStretch<kStretch> taps;
    const TextureSource& texture = *k.texture;
    const OutsideMode mode = k.settings->outside;
    const Lanes2 size = _mm_setr_pd(texture.fullWidth, texture.fullHeight);
    for (int first = 0; first < count; first += kStretch) {
      const int m = count - first < kStretch ? count - first : kStretch;
      for (int q = 0; q < m; ++q)
        AimBilinearTap(taps, q, k, _mm_setr_pd(s[first + q], t[first + q]), size, mode);
      for (int q = 0; q < m; ++q)
        fn(first + q, taps.outside[q] ? Rgba{} : BilinearFromTaps(k, taps.Get(q)));
    }
    return;
  }
#endif
  if (filter == FilterMode::Nearest) {
    for (int q = 0; q < count; ++q) fn(q, SampleTextureFiltered<true>(k, TexturePosition{s[q], t[q]}));
  } else {
    for (int q = 0; q < count; ++q)
      fn(q, SampleTextureFiltered<false>(k, TexturePosition{s[q], t[q]}));
  }
}

// One pyramid level as the samplers read it (0: the texture itself,
// premultiplied on reading); found once per pixel rather than once per tap.
struct MipLevelRef {
  const float* texels = nullptr;  // null: level 0
  int w = 0;
  int h = 0;
  bool valid = false;  // false: the level samples as zeros
  // Level 0 of a float texture holding every texel: DirectFloatTexels.
  const unsigned char* direct = nullptr;
  int64_t directRowBytes = 0;
};

inline MipLevelRef MipLevelOf(const PixelView& pixels, const MipPyramid& pyramid, int level) {
  MipLevelRef ref;
  const int levelCount = static_cast<int>(pyramid.levels.size());
  if (level < 0 || level > levelCount) return ref;
  const MipLevel* stored = level == 0 ? nullptr : &pyramid.levels[static_cast<size_t>(level - 1)];
  ref.w = stored ? stored->width : pyramid.baseWidth;
  ref.h = stored ? stored->height : pyramid.baseHeight;
  if (ref.w < 1 || ref.h < 1) return ref;
  // A stored level must hold its full texel array (a hand-made level might not).
  if (stored && static_cast<int64_t>(stored->texels.size()) < static_cast<int64_t>(ref.w) * ref.h * 4)
    return ref;
  ref.texels = stored ? stored->texels.data() : nullptr;
  ref.valid = true;
  if (!stored) {
    ref.direct = DirectFloatTexels(pixels, ref.w, ref.h);
    ref.directRowBytes = pixels.rowBytes;
  }
  return ref;
}

// A texel of the texture as level 0 holds it: r * a, g * a, b * a, a.
inline Lanes PremultipliedTexel(const PixelView& pixels, int x, int y) {
  const Rgba t = ReadTexel(pixels, x, y);
  return LanesOf(Rgba{t.r * t.a, t.g * t.a, t.b * t.a, t.a});
}

// The bilinear blend of a level's four texels at its taps.
VELUND_ALWAYS_INLINE Lanes MipBlendFromTaps(const PixelView& pixels, const MipLevelRef& level,
                                            const BilinearTaps& taps) {
  const int w = level.w;
  const float fx = taps.fx, fy = taps.fy;
  const int xa = taps.xa, xb = taps.xb, ya = taps.ya, yb = taps.yb;

  Lanes p00, p10, p01, p11;
  if (level.texels) {
    const float* t = level.texels;
    const int64_t rowA = static_cast<int64_t>(ya) * w;
    const int64_t rowB = static_cast<int64_t>(yb) * w;
    p00 = LanesLoad(t + (rowA + xa) * 4);
    p10 = LanesLoad(t + (rowA + xb) * 4);
    p01 = LanesLoad(t + (rowB + xa) * 4);
    p11 = LanesLoad(t + (rowB + xb) * 4);
  }
#if defined(__SSE2__)
  else if (level.direct) {
    const unsigned char* rowA = level.direct + int64_t{ya} * level.directRowBytes;
    const unsigned char* rowB = level.direct + int64_t{yb} * level.directRowBytes;
    p00 = PremultipliedTexelAt(rowA + int64_t{xa} * 16);
    p10 = PremultipliedTexelAt(rowA + int64_t{xb} * 16);
    p01 = PremultipliedTexelAt(rowB + int64_t{xa} * 16);
    p11 = PremultipliedTexelAt(rowB + int64_t{xb} * 16);
  }
#endif
  else {
    p00 = PremultipliedTexel(pixels, xa, ya);
    p10 = PremultipliedTexel(pixels, xb, ya);
    p01 = PremultipliedTexel(pixels, xa, yb);
    p11 = PremultipliedTexel(pixels, xb, yb);
  }
  const float w00 = (1.0f - fy) * (1.0f - fx);
  const float w10 = (1.0f - fy) * fx;
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fy * fx;
  // Per channel: ((p10 * w10 + p00 * w00) + p01 * w01) + p11 * w11.
  Lanes acc = LanesAdd(LanesMul(p10, LanesSplat(w10)), LanesMul(p00, LanesSplat(w00)));
  acc = LanesAdd(acc, LanesMul(p01, LanesSplat(w01)));
  return LanesAdd(acc, LanesMul(p11, LanesSplat(w11)));
}

// Bilinear sample of a level at (x, y) in its texel units, as four lanes.
inline Lanes SampleMipLevelLanes(const PixelView& pixels, const MipLevelRef& level,
                                 OutsideMode outside, double x, double y) {
  if (!level.valid) return LanesZero();
  return MipBlendFromTaps(pixels, level, BilinearTapsAt(x, y, level.w, level.h, outside));
}

#if defined(__SSE2__)
VELUND_ALWAYS_INLINE Lanes SampleMipLevelAt(const PixelView& pixels, const MipLevelRef& level,
                                            OutsideMode outside, Lanes2 xy) {
  if (!level.valid) return LanesZero();
  return MipBlendFromTaps(pixels, level, BilinearTapsLanes(xy, level.w, level.h, outside));
}
#endif

// Bilinear sample of one pyramid level (0: the texture itself, premultiplied on reading).
inline Rgba SampleMipLevelInline(const PixelView& pixels, const MipPyramid& pyramid,
                                 OutsideMode outside, int level, double x, double y) {
  return RgbaOf(SampleMipLevelLanes(pixels, MipLevelOf(pixels, pyramid, level), outside, x, y));
}

// ldexp(1.0, -e): built from its bits for the exponents a pyramid has.
inline double InversePowerOfTwo(int e) {
  if (e < 0 || e > 1022) return std::ldexp(1.0, -e);
  return std::bit_cast<double>(static_cast<uint64_t>(1023 - e) << 52);
}

// What an anisotropic sample takes from its footprint alone: the taps, the
// levels and their blend. Every sub-sample of a pixel shares one.
struct AnisoPlan {
  enum Kind { Bilinear, Zero, Taps } kind = Bilinear;
  Vec2d major;
  int count = 1;
  float frac = 0.0f;
  double inv0 = 1.0;
  double inv1 = 1.0;
  bool blend = false;
  // The two levels: in the caller's table of levels when it has one
  // (SamplerConstants::levelRefs), else found for this plan and kept in it.
  const MipLevelRef* ref0 = nullptr;
  const MipLevelRef* ref1 = nullptr;
  MipLevelRef own0;
  MipLevelRef own1;
  const MipLevelRef& Level0() const { return ref0 ? *ref0 : own0; }
  const MipLevelRef& Level1() const { return ref1 ? *ref1 : own1; }
};

// lenX and lenY are hypot(dX) and hypot(dY).
VELUND_ALWAYS_INLINE AnisoPlan PlanAnisoWith(const SamplerConstants& k, Vec2d dX, Vec2d dY, double lenX,
                               double lenY) {
  AnisoPlan plan;
  // Ties and lengths that do not compare take dX.
  const bool alongY = lenY > lenX;
  plan.major = alongY ? dY : dX;
  const double L = alongY ? lenY : lenX;
  const double l = alongY ? lenX : lenY;

  const MipPyramid* pyramid = k.texture->pyramid;
  if (pyramid == nullptr || !(L > 1.001)) return plan;
  if (pyramid->baseWidth < 1 || pyramid->baseHeight < 1) {
    plan.kind = AnisoPlan::Zero;
    return plan;
  }
  plan.kind = AnisoPlan::Taps;

  // Enough taps that their spacing is at most the minor length, up to the cap;
  // a minor length that does not compare counts as the guard.
  const double minor = l > 1e-6 ? l : 1e-6;
  const double wanted = std::ceil(L / minor);
  int count = kMaxAnisoTaps;  // also when the ratio is not a number
  if (wanted < kMaxAnisoTaps) count = wanted >= 1.0 ? static_cast<int>(wanted) : 1;
  plan.count = count;

  const int levelCount = static_cast<int>(pyramid->levels.size());
  double lod = std::log2(L / count);
  if (!(lod > 0.0)) lod = 0.0;
  lod = std::min(lod, static_cast<double>(levelCount));
  const int l0 = FloorToInt(lod);
  const int l1 = std::min(l0 + 1, levelCount);
  plan.frac = static_cast<float>(lod - l0);
  // Dividing by 2^l and multiplying by 2^-l round the same exact quotient.
  plan.inv0 = InversePowerOfTwo(l0);
  plan.inv1 = InversePowerOfTwo(l1);
  plan.blend = plan.frac > 0.0f && l1 != l0;
  if (k.levelRefs != nullptr) {
    plan.ref0 = &k.levelRefs[l0];
    if (plan.blend) plan.ref1 = &k.levelRefs[l1];
  } else {
    plan.own0 = MipLevelOf(k.texture->pixels, *pyramid, l0);
    if (plan.blend) plan.own1 = MipLevelOf(k.texture->pixels, *pyramid, l1);
  }
  return plan;
}

// (i + 0.5) / count - 0.5 for i < count, 1 <= count <= kMaxAnisoTaps: the
// tap positions along the major vector, worked out once.
inline const double* AnisoTapOffsets(int count) {
  struct Table {
    double t[kMaxAnisoTaps + 1][kMaxAnisoTaps];
    Table() {
      for (int c = 1; c <= kMaxAnisoTaps; ++c)
        for (int i = 0; i < c; ++i) t[c][i] = (i + 0.5) / c - 0.5;
    }
  };
  static const Table table;
  return table.t[count];
}

// The taps of a planned sample around its centre (cx, cy) in full-size
// texels, one after another, summed and scaled by 1 / count.
inline Lanes AnisoTapsScalar(const SamplerConstants& k, const AnisoPlan& plan, double cx,
                             double cy) {
  const TextureSource& texture = *k.texture;
  const OutsideMode outside = k.settings->outside;
  const bool black = outside == OutsideMode::Black;
  const int count = plan.count;
  const Vec2d major = plan.major;
  const Lanes frac = LanesSplat(plan.frac);
  const MipLevelRef& level0 = plan.Level0();
  const MipLevelRef& level1 = plan.Level1();
  Lanes sum = LanesZero();
  for (int i = 0; i < count; ++i) {
    const double t = (i + 0.5) / count - 0.5;
    const double qx = cx + t * major.x;
    const double qy = cy + t * major.y;
    // Taps beyond the border add nothing but still count: the sample fades.
    if (black && (qx < 0.0 || qx > texture.fullWidth || qy < 0.0 || qy > texture.fullHeight))
      continue;
    Lanes s = SampleMipLevelLanes(texture.pixels, level0, outside, qx * plan.inv0,
                                  qy * plan.inv0);
    if (plan.blend) {
      const Lanes s1 = SampleMipLevelLanes(texture.pixels, level1, outside, qx * plan.inv1,
                                           qy * plan.inv1);
      // Per channel: (s1 - s) * frac + s.
      s = LanesAdd(LanesMul(LanesSub(s1, s), frac), s);
    }
    sum = LanesAdd(sum, s);
  }
  const float inv = 1.0f / static_cast<float>(count);
  return LanesMul(sum, LanesSplat(inv));
}

#if defined(__SSE2__)
// SampleAnisoPlanned from the mapped position (s, t) of the sample's UV, as lanes.
VELUND_ALWAYS_INLINE Lanes SampleAnisoMappedLanes(const SamplerConstants& k, const AnisoPlan& plan,
                                                  Lanes2 st) {
  if (plan.kind == AnisoPlan::Bilinear) return SampleBilinearLanes(k, st);
  if (plan.kind == AnisoPlan::Zero) return LanesZero();
  const TextureSource& texture = *k.texture;
  const Lanes2 limit = _mm_setr_pd(texture.fullWidth, texture.fullHeight);
  const Lanes2 centre = _mm_mul_pd(limit, st);
  const int count = plan.count;
  if (count < 1 || count > kMaxAnisoTaps) return AnisoTapsScalar(k, plan, LaneX(centre), LaneY(centre));
  const OutsideMode outside = k.settings->outside;
  const bool black = outside == OutsideMode::Black;
  const Lanes frac = LanesSplat(plan.frac);
  const MipLevelRef& level0 = plan.Level0();
  const MipLevelRef& level1 = plan.Level1();
  const double* offsets = AnisoTapOffsets(count);
  const Lanes2 majorXy = _mm_setr_pd(plan.major.x, plan.major.y);
  const Lanes2 inv0 = _mm_set1_pd(plan.inv0);
  const Lanes2 inv1 = _mm_set1_pd(plan.inv1);
  Lanes sum = LanesZero();
  for (int i = 0; i < count; ++i) {
    const Lanes2 q = _mm_add_pd(centre, _mm_mul_pd(_mm_set1_pd(offsets[i]), majorXy));
    // Taps beyond the border add nothing but still count: the sample fades.
    if (black && _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(q, _mm_setzero_pd()),
                                           _mm_cmpgt_pd(q, limit))) != 0)
      continue;
    Lanes s = SampleMipLevelAt(texture.pixels, level0, outside, _mm_mul_pd(q, inv0));
    if (plan.blend) {
      const Lanes s1 = SampleMipLevelAt(texture.pixels, level1, outside, _mm_mul_pd(q, inv1));
      s = LanesAdd(LanesMul(LanesSub(s1, s), frac), s);
    }
    sum = LanesAdd(sum, s);
  }
  const float inv = 1.0f / static_cast<float>(count);
  return LanesMul(sum, LanesSplat(inv));
}
#endif

inline Rgba SampleAnisoPlanned(const SamplerConstants& k, const AnisoPlan& plan, double u,
                               double v) {
  if (plan.kind == AnisoPlan::Bilinear) return SampleTextureWith(k, FilterMode::Bilinear, u, v);
  if (plan.kind == AnisoPlan::Zero) return Rgba{};
#if defined(__SSE2__)
  return RgbaOf(SampleAnisoMappedLanes(k, plan, MapUvLanes(k, _mm_setr_pd(u, v))));
#else
  const TexturePosition p = MapUvWith(k, u, v);
  return RgbaOf(AnisoTapsScalar(k, plan, k.texture->fullWidth * p.s, k.texture->fullHeight * p.t));
#endif
}

inline Rgba SampleMipAnisoWith(const SamplerConstants& k, double u, double v, Vec2d dX, Vec2d dY) {
  const AnisoPlan plan =
      PlanAnisoWith(k, dX, dY, std::hypot(dX.x, dX.y), std::hypot(dY.x, dY.y));
  return SampleAnisoPlanned(k, plan, u, v);
}

VELUND_ALWAYS_INLINE UvSample DecodeUvInline(const UvSource& uv, const MapSettings& settings, int px, int py) {
  float c = settings.maskSource == MaskSource::None ? 1.0f : ReadChannel(uv.mask, px, py);
  float u = ReadChannel(uv.u, px, py);
  float v = ReadChannel(uv.v, px, py);
  if (!std::isfinite(c) || c < 0.0f) c = 0.0f;
  if (!settings.uvPremultiplied) {
    u = u * c;
    v = v * c;
  }
  if (!std::isfinite(u) || !std::isfinite(v)) return UvSample{};
  return UvSample{u, v, c};
}

// p + d, or false when that is no int: such a pixel lies outside every view
// (clamping it instead could land on a pixel of the view, even the centre).
inline bool OffsetProbeCoord(int p, int d, int& q) {
  const int64_t sum = static_cast<int64_t>(p) + d;
  if (sum > std::numeric_limits<int>::max() || sum < std::numeric_limits<int>::min()) return false;
  q = static_cast<int>(sum);
  return true;
}

// Probe step along one axis: scale rounded half away from zero, at least 1.
// Capped so the probe coordinates stay well inside the int range.
inline int FootprintProbeStep(double scale) {
  const double r = std::round(scale);
  if (!(r >= 1.0)) return 1;
  if (r >= 1073741824.0) return 1073741824;
  return static_cast<int>(r);
}

// The probe's texture position from the decoded UV-source pixel, or none.
VELUND_ALWAYS_INLINE std::optional<Vec2d> ProbeFromSample(const SamplerConstants& k, float invMaskLevel,
                                            const UvSample& s) {
  const float c = s.coverage;
  if (!(c * invMaskLevel >= 0.5f)) return std::nullopt;
  const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float u = ClampUvValue(s.uPremul * kc);
  const float v = ClampUvValue(s.vPremul * kc);
#if defined(__SSE2__)
  const Lanes2 q = _mm_mul_pd(MapUvLanes(k, _mm_cvtps_pd(_mm_setr_ps(u, v, 0.0f, 0.0f))),
                              _mm_setr_pd(k.texture->fullWidth, k.texture->fullHeight));
  return Vec2d{LaneX(q), LaneY(q)};
#else
  const TexturePosition p = MapUvWith(k, u, v);
  return Vec2d{p.s * k.texture->fullWidth, p.t * k.texture->fullHeight};
#endif
}

inline std::optional<Vec2d> ProbeTexelWith(const UvSource& uv, const SamplerConstants& k,
                                           float invMaskLevel, int qx, int qy) {
  return ProbeFromSample(k, invMaskLevel, DecodeUvInline(uv, *k.settings, qx, qy));
}

// The probe at (px + dx, py + dy); none where that pixel has no int coordinates.
inline std::optional<Vec2d> ProbeOffsetWith(const UvSource& uv, const SamplerConstants& k,
                                            float invMaskLevel, int px, int py, int dx, int dy) {
  int qx = 0;
  int qy = 0;
  if (!OffsetProbeCoord(px, dx, qx) || !OffsetProbeCoord(py, dy, qy)) return std::nullopt;
  return ProbeTexelWith(uv, k, invMaskLevel, qx, qy);
}

inline Vec2d OneSidedWith(const UvSource& uv, const SamplerConstants& k, float invMaskLevel, int px,
                          int py, Vec2d centre, int dx, int dy, double factor) {
  const std::optional<Vec2d> f = ProbeOffsetWith(uv, k, invMaskLevel, px, py, dx, dy);
  const std::optional<Vec2d> b = ProbeOffsetWith(uv, k, invMaskLevel, px, py, -dx, -dy);
  Vec2d taken;
  if (f && b) {
    const Vec2d forward{f->x - centre.x, f->y - centre.y};
    const Vec2d backward{centre.x - b->x, centre.y - b->y};
    taken =
        std::hypot(forward.x, forward.y) > std::hypot(backward.x, backward.y) ? backward : forward;
  } else if (f) {
    taken = Vec2d{f->x - centre.x, f->y - centre.y};
  } else if (b) {
    taken = Vec2d{centre.x - b->x, centre.y - b->y};
  }
  return Vec2d{taken.x * factor, taken.y * factor};
}

inline Footprint FootprintWith(const UvSource& uv, const SamplerConstants& k, int px, int py) {
  const MapSettings& settings = *k.settings;
  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const float inv = 1.0f / level;
  const std::optional<Vec2d> centre = ProbeTexelWith(uv, k, inv, px, py);
  if (!centre) return Footprint{};
  const int stepX = FootprintProbeStep(uv.scaleX);
  const int stepY = FootprintProbeStep(uv.scaleY);
  Footprint fp;
  fp.dX = OneSidedWith(uv, k, inv, px, py, *centre, stepX, 0, uv.scaleX / stepX);
  fp.dY = OneSidedWith(uv, k, inv, px, py, *centre, 0, stepY, uv.scaleY / stepY);
  return fp;
}

// ShadePixel with the render's constants made once.
Rgba ShadePixelWith(const UvSource& uv, const SamplerConstants& k, int x, int y);
// ShadePixelWith for the pixels (xs[i], y), i < count, into out[i], value for
// value; pixels of one row share their decoded UV-source rows. Throws
// std::bad_alloc when its row buffers cannot be had.
void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out);
