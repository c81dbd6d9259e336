// One-sample Nearest and Bilinear pixels on eight lanes, from their texture
// positions to the finished pixels. A stretch of positions is aimed first
// (split, wrapped and turned into texel byte offsets, eight at a time, each
// texel row's cache line requested), then sampled and finished eight at a
// time without leaving the registers. Every step is the narrow path's
// operation in its order, so each value is the narrow path's; a group of
// eight with a position the registers do not settle (Black's outside, too
// far out to split, a wrap beyond one period) takes the narrow path pixel by
// pixel.
#pragma once

#include <cstdint>

#include "core/BilinearTapsWide.h"
#include "core/SamplerConstants.h"
#include "core/WideRowStages.h"
#include "core/lanes/WideLanes.h"

// Whether the wide one-sample kernels can sample with these constants: the
// wide lanes are chosen, the texture holds every texel as floats, and every
// texel's byte offset fits an int32.
inline bool SinglesWideFit(const SamplerConstants& k) {
  return k.wideLanes && k.texels != nullptr && TexelOffsetsFitInt32(k);
}

// The aimed taps of a stretch of one-sample pixels: texel byte offsets from
// texel (0, 0) and, for Bilinear, the fractions; per group of eight whether
// the registers settled it.
template <int kSize>
struct SingleTaps {
  alignas(32) int32_t o00[kSize];
  alignas(32) int32_t o10[kSize];
  alignas(32) int32_t o01[kSize];
  alignas(32) int32_t o11[kSize];
  alignas(32) float fx[kSize];
  alignas(32) float fy[kSize];
  bool settled[kSize / 8];
};

// Aims group q .. q + 7 at the positions (s[j], t[j]): SampleTextureFiltered's
// and BilinearTapsLanes's steps up to the texel reads. False when a position
// is left to the narrow path.
template <bool kNearest, int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE bool AimSinglesWide(const SamplerConstants& k, const double* s,
                                                     const double* t, SingleTaps<kSize>& taps,
                                                     int q) {
  const OutsideMode mode = k.settings->outside;
  const Doubles4 s0 = WideLoad(s);
  const Doubles4 s1 = WideLoad(s + 4);
  const Doubles4 t0 = WideLoad(t);
  const Doubles4 t1 = WideLoad(t + 4);
  if (mode == OutsideMode::Black && BeyondUnitWide(s0, s1, t0, t1)) return false;
  const Ints8 rowBytes = Ints8Splat(static_cast<int32_t>(k.texelRowBytes));
  if (kNearest) {
    Ints4 ix0, ix1, iy0, iy1;
    Ints8 settledX, settledY;
    const Doubles4 w = Doubles4Splat(k.texture->fullWidth);
    const Doubles4 h = Doubles4Splat(k.texture->fullHeight);
    if (!FloorWide(WideMul(s0, w), ix0) || !FloorWide(WideMul(s1, w), ix1) ||
        !FloorWide(WideMul(t0, h), iy0) || !FloorWide(WideMul(t1, h), iy1))
      return false;
    const Ints8 x = WrapIndicesWide(Ints8Of(ix0, ix1), k.nx, mode, settledX);
    const Ints8 y = WrapIndicesWide(Ints8Of(iy0, iy1), k.ny, mode, settledY);
    if (!WideAll(WideAnd(settledX, settledY))) return false;
    const Ints8 o = TexelOffsetsWide(y, x, rowBytes);
    WideStoreAligned(taps.o00 + q, o);
    alignas(32) int32_t lines[8];
    WideStoreAligned(lines, o);
    for (int j = 0; j < 8; ++j) PrefetchLine(k.texels + lines[j]);
    return true;
  }
  Ints8 xa, xb, ya, yb;
  Floats8 fx, fy;
  if (!BilinearGroupWide(k, s0, s1, t0, t1, mode, xa, xb, ya, yb, fx, fy)) return false;
  WideStoreAligned(taps.fx + q, fx);
  WideStoreAligned(taps.fy + q, fy);
  const Ints8 o00 = TexelOffsetsWide(ya, xa, rowBytes);
  const Ints8 o01 = TexelOffsetsWide(yb, xa, rowBytes);
  WideStoreAligned(taps.o00 + q, o00);
  WideStoreAligned(taps.o10 + q, TexelOffsetsWide(ya, xb, rowBytes));
  WideStoreAligned(taps.o01 + q, o01);
  WideStoreAligned(taps.o11 + q, TexelOffsetsWide(yb, xb, rowBytes));
  // Both texel rows' lines at the first column, as the narrow path asks.
  for (int j = 0; j < 8; ++j) {
    PrefetchLine(k.texels + taps.o00[q + j]);
    PrefetchLine(k.texels + taps.o01[q + j]);
  }
  return true;
}

// Samples and finishes the aimed group q .. q + 7.
template <bool kNearest, int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE void SampleSinglesWide(const SamplerConstants& k,
                                                        const SingleTaps<kSize>& taps, int q,
                                                        bool maskToAlpha, const float* norm,
                                                        const int* pixel, Rgba* out) {
  const unsigned char* texels = k.texels;
  if (kNearest) {
    // The texel premultiplied: r * a, g * a, b * a, a.
    const WideTexels p = WideTexelsAt(texels, taps.o00 + q);
    FinishSinglesLanes(maskToAlpha, WideLoad(norm), pixel, WideMul(p.r, p.a), WideMul(p.g, p.a),
                       WideMul(p.b, p.a), p.a, out);
    return;
  }
  const WideBlend blend = BlendTexelsWide(
      WideLoadAligned(taps.fx + q), WideLoadAligned(taps.fy + q), WideTexelsAt(texels, taps.o00 + q),
      WideTexelsAt(texels, taps.o10 + q), WideTexelsAt(texels, taps.o01 + q),
      WideTexelsAt(texels, taps.o11 + q));
  FinishSinglesLanes(maskToAlpha, WideLoad(norm), pixel, blend.r, blend.g, blend.b, blend.a, out);
}

// The one-sample pixels q < count at the texture positions (s[q], t[q]),
// with normalised coverage norm[q], finished into out[pixel[q]], Nearest or
// Bilinear; alone(q) does a pixel the narrow way. The constants are
// SinglesWideFit.
template <bool kNearest, class Alone>
VELUND_WIDE void ShadeSinglesWide(const SamplerConstants& k, bool maskToAlpha, int count,
                                  const double* s, const double* t, const float* norm,
                                  const int* pixel, Rgba* out, Alone&& alone) {
  // Long enough for the requested lines to arrive before they are read,
  // short enough for them to stay in the first-level cache until then.
  constexpr int kStretch = 128;
  SingleTaps<kStretch> taps;
  for (int first = 0; first < count; first += kStretch) {
    const int m = count - first < kStretch ? count - first : kStretch;
    const int groups = m / 8;
    for (int g = 0; g < groups; ++g)
      taps.settled[g] =
          AimSinglesWide<kNearest>(k, s + first + 8 * g, t + first + 8 * g, taps, 8 * g);
    for (int g = 0; g < groups; ++g) {
      const int q = first + 8 * g;
      if (taps.settled[g])
        SampleSinglesWide<kNearest>(k, taps, 8 * g, maskToAlpha, norm + q, pixel + q, out);
      else
        for (int j = q; j < q + 8; ++j) alone(j);
    }
    for (int q = first + 8 * groups; q < first + m; ++q) alone(q);
  }
}
