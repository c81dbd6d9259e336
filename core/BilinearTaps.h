// Nearest and bilinear sampling of the texture: the four taps around a
// position, the texel reads, and stretches of taps whose loads are on their
// way together.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/MapSettings.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/Wrapping.h"
#include "core/lanes/Lanes.h"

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

inline Lanes WeightTexel(const PixelView& view, int x, int y, float& alpha) {
  if (kLaneRegisters && view.depth == PixelDepth::Float32 && view.data != nullptr) {
    const int64_t lx = static_cast<int64_t>(x) - view.originX;
    const int64_t ly = static_cast<int64_t>(y) - view.originY;
    if (lx >= 0 && ly >= 0 && lx < view.width && ly < view.height)
      return WeightTexelAt(view.data + ly * view.rowBytes + lx * 16, alpha);
  }
  const Rgba t = ReadTexel(view, x, y);
  alpha = t.a;
  return LanesOf(Rgba{t.r, t.g, t.b, 1.0f});
}

inline Rgba SampleTextureAt(const SamplerConstants& k, FilterMode filter, TexturePosition pos);

// Nearest or bilinear (any other filter) sample, premultiplied.
inline Rgba SampleTextureWith(const SamplerConstants& k, FilterMode filter, double u, double v) {
  if (k.nx < 1 || k.ny < 1) return Rgba{};
  return SampleTextureAt(k, filter, MapUvWith(k, u, v));
}

// The bilinear taps of BilinearTapsAt for the position (x, y) as lanes.
VELUND_ALWAYS_INLINE BilinearTaps BilinearTapsLanes(Lanes2 xy, int w, int h, OutsideMode outside) {
  const Lanes2 shifted = Lanes2Sub(xy, Lanes2Splat(0.5));
  int ix = 0;
  int iy = 0;
  Lanes2 frac;
  if (!SplitFloorLanes(shifted, ix, iy, frac)) return BilinearTapsAt(LaneX(xy), LaneY(xy), w, h, outside);
  BilinearTaps taps;
  Lanes2ToFloats(frac, taps.fx, taps.fy);
  WrapPair(ix, w, outside, taps.xa, taps.xb);
  WrapPair(iy, h, outside, taps.ya, taps.yb);
  return taps;
}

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
    PrefetchLine(texels + int64_t{ya[q]} * rowBytes + int64_t{xa[q]} * 16);
    PrefetchLine(texels + int64_t{yb[q]} * rowBytes + int64_t{xa[q]} * 16);
  }
};

// Whether a texture position (s, t) lies beyond 0 .. 1 on either axis (a NaN
// does not), where the Black outside mode samples nothing.
VELUND_ALWAYS_INLINE bool BeyondUnitSquare(Lanes2 st) {
  return Lanes2Outside(st, Lanes2Splat(1.0));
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
  taps.Put(q, BilinearTapsLanes(Lanes2Mul(st, size), k.nx, k.ny, mode));
  taps.Request(q, k.texels, k.texelRowBytes);
}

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
    // An index inside the grid is its own wrap, told in one comparison.
    const int fx = FloorToInt(x);
    const int fy = FloorToInt(y);
    const int ix = static_cast<uint32_t>(fx) < static_cast<uint32_t>(nx) ? fx : WrapIndex(fx, nx, outside);
    const int iy = static_cast<uint32_t>(fy) < static_cast<uint32_t>(ny) ? fy : WrapIndex(fy, ny, outside);
    Rgba p;
    if (k.texels != nullptr) {
      // Every texel is there: the read needs no test of the view.
      float argb[4];
      std::memcpy(argb, k.texels + int64_t{iy} * k.texelRowBytes + int64_t{ix} * 16, sizeof argb);
      p = Rgba{argb[1], argb[2], argb[3], argb[0]};
    } else {
      p = ReadTexel(texture.pixels, ix, iy);
    }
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
  if (kLaneRegisters && k.texels) {
    const unsigned char* rowA = k.texels + int64_t{ya} * k.texelRowBytes;
    const unsigned char* rowB = k.texels + int64_t{yb} * k.texelRowBytes;
    p00 = WeightTexelAt(rowA + int64_t{xa} * 16, a00);
    p10 = WeightTexelAt(rowA + int64_t{xb} * 16, a10);
    p01 = WeightTexelAt(rowB + int64_t{xa} * 16, a01);
    p11 = WeightTexelAt(rowB + int64_t{xb} * 16, a11);
  } else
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


// SampleTextureFiltered<false> at (s, t) as lanes, as lanes.
VELUND_ALWAYS_INLINE Lanes SampleBilinearLanes(const SamplerConstants& k, Lanes2 st) {
  if (k.nx < 1 || k.ny < 1) return LanesZero();
  const OutsideMode outside = k.settings->outside;
  if (outside == OutsideMode::Black && BeyondUnitSquare(st)) return LanesZero();
  const TextureSource& texture = *k.texture;
  const Lanes2 xy = Lanes2Mul(st, Lanes2Of(texture.fullWidth, texture.fullHeight));
  return BilinearFromTapsLanes(k, BilinearTapsLanes(xy, k.nx, k.ny, outside));
}

// SampleTextureWith from the mapped position.
inline Rgba SampleTextureAt(const SamplerConstants& k, FilterMode filter, TexturePosition pos) {
  return filter == FilterMode::Nearest ? SampleTextureFiltered<true>(k, pos)
                                       : SampleTextureFiltered<false>(k, pos);
}
