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

#if VELUND_WIDE_LANES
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

VELUND_WIDE VELUND_ALWAYS_INLINE __m256i WideOffsets(__m256i row, __m256i column, __m256i rowBytes) {
  return _mm256_add_epi32(_mm256_mullo_epi32(row, rowBytes), _mm256_slli_epi32(column, 4));
}

// Aims group q .. q + 7 at the positions (s[j], t[j]): SampleTextureFiltered's
// and BilinearTapsLanes's steps up to the texel reads. False when a position
// is left to the narrow path.
template <bool kNearest, int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE bool AimSinglesWide(const SamplerConstants& k, const double* s,
                                                     const double* t, SingleTaps<kSize>& taps,
                                                     int q) {
  const OutsideMode mode = k.settings->outside;
  const __m256d s0 = _mm256_loadu_pd(s);
  const __m256d s1 = _mm256_loadu_pd(s + 4);
  const __m256d t0 = _mm256_loadu_pd(t);
  const __m256d t1 = _mm256_loadu_pd(t + 4);
  if (mode == OutsideMode::Black && BeyondUnitWide(s0, s1, t0, t1)) return false;
  const __m256i rowBytes = _mm256_set1_epi32(static_cast<int32_t>(k.texelRowBytes));
  if (kNearest) {
    __m128i ix0, ix1, iy0, iy1;
    __m256i settledX, settledY;
    const __m256d w = _mm256_set1_pd(k.texture->fullWidth);
    const __m256d h = _mm256_set1_pd(k.texture->fullHeight);
    if (!FloorWide(_mm256_mul_pd(s0, w), ix0) || !FloorWide(_mm256_mul_pd(s1, w), ix1) ||
        !FloorWide(_mm256_mul_pd(t0, h), iy0) || !FloorWide(_mm256_mul_pd(t1, h), iy1))
      return false;
    const __m256i x = WrapIndicesWide(_mm256_set_m128i(ix1, ix0), k.nx, mode, settledX);
    const __m256i y = WrapIndicesWide(_mm256_set_m128i(iy1, iy0), k.ny, mode, settledY);
    if (_mm256_movemask_epi8(_mm256_and_si256(settledX, settledY)) != -1) return false;
    const __m256i o = WideOffsets(y, x, rowBytes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(taps.o00 + q), o);
    alignas(32) int32_t lines[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lines), o);
    for (int j = 0; j < 8; ++j) PrefetchLine(k.texels + lines[j]);
    return true;
  }
  __m256i xa, xb, ya, yb;
  __m256 fx, fy;
  if (!BilinearGroupWide(k, s0, s1, t0, t1, mode, xa, xb, ya, yb, fx, fy)) return false;
  _mm256_store_ps(taps.fx + q, fx);
  _mm256_store_ps(taps.fy + q, fy);
  const __m256i o00 = WideOffsets(ya, xa, rowBytes);
  const __m256i o01 = WideOffsets(yb, xa, rowBytes);
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.o00 + q), o00);
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.o10 + q), WideOffsets(ya, xb, rowBytes));
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.o01 + q), o01);
  _mm256_store_si256(reinterpret_cast<__m256i*>(taps.o11 + q), WideOffsets(yb, xb, rowBytes));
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
    FinishSinglesLanes(maskToAlpha, _mm256_loadu_ps(norm), pixel, _mm256_mul_ps(p.r, p.a),
                       _mm256_mul_ps(p.g, p.a), _mm256_mul_ps(p.b, p.a), p.a, out);
    return;
  }
  const WideBlend blend = BlendTexelsWide(
      _mm256_load_ps(taps.fx + q), _mm256_load_ps(taps.fy + q), WideTexelsAt(texels, taps.o00 + q),
      WideTexelsAt(texels, taps.o10 + q), WideTexelsAt(texels, taps.o01 + q),
      WideTexelsAt(texels, taps.o11 + q));
  FinishSinglesLanes(maskToAlpha, _mm256_loadu_ps(norm), pixel, blend.r, blend.g, blend.b, blend.a,
                     out);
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
#endif
