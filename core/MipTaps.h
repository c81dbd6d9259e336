// Bilinear samples of one pyramid level, the level found once per pixel.
#pragma once

#include <cstdint>

#include "core/BilinearTaps.h"
#include "core/MapSettings.h"
#include "core/Sources.h"
#include "core/lanes/Lanes.h"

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

// The bilinear blend of four texels with the taps' fractions.
VELUND_ALWAYS_INLINE Lanes MipBlendTexels(Lanes p00, Lanes p10, Lanes p01, Lanes p11,
                                          const BilinearTaps& taps) {
  const float fx = taps.fx, fy = taps.fy;
  const float w00 = (1.0f - fy) * (1.0f - fx);
  const float w10 = (1.0f - fy) * fx;
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fy * fx;
  // Per channel: ((p10 * w10 + p00 * w00) + p01 * w01) + p11 * w11.
  Lanes acc = LanesAdd(LanesMul(p10, LanesSplat(w10)), LanesMul(p00, LanesSplat(w00)));
  acc = LanesAdd(acc, LanesMul(p01, LanesSplat(w01)));
  return LanesAdd(acc, LanesMul(p11, LanesSplat(w11)));
}

// The blend at a stored level's taps (level.texels set).
VELUND_ALWAYS_INLINE Lanes StoredMipBlend(const MipLevelRef& level, const BilinearTaps& taps) {
  const float* t = level.texels;
  const int64_t rowA = static_cast<int64_t>(taps.ya) * level.w;
  const int64_t rowB = static_cast<int64_t>(taps.yb) * level.w;
  return MipBlendTexels(LanesLoad(t + (rowA + taps.xa) * 4), LanesLoad(t + (rowA + taps.xb) * 4),
                        LanesLoad(t + (rowB + taps.xa) * 4), LanesLoad(t + (rowB + taps.xb) * 4),
                        taps);
}

// The blend at level 0's taps, read straight from the texture (level.direct set).
VELUND_ALWAYS_INLINE Lanes DirectMipBlend(const MipLevelRef& level, const BilinearTaps& taps) {
  const unsigned char* rowA = level.direct + int64_t{taps.ya} * level.directRowBytes;
  const unsigned char* rowB = level.direct + int64_t{taps.yb} * level.directRowBytes;
  return MipBlendTexels(PremultipliedTexelAt(rowA + int64_t{taps.xa} * 16),
                        PremultipliedTexelAt(rowA + int64_t{taps.xb} * 16),
                        PremultipliedTexelAt(rowB + int64_t{taps.xa} * 16),
                        PremultipliedTexelAt(rowB + int64_t{taps.xb} * 16), taps);
}

// The bilinear blend of a level's four texels at its taps.
VELUND_ALWAYS_INLINE Lanes MipBlendFromTaps(const PixelView& pixels, const MipLevelRef& level,
                                            const BilinearTaps& taps) {
  if (level.texels) return StoredMipBlend(level, taps);
  if (kLaneRegisters && level.direct) return DirectMipBlend(level, taps);
  return MipBlendTexels(PremultipliedTexel(pixels, taps.xa, taps.ya),
                        PremultipliedTexel(pixels, taps.xb, taps.ya),
                        PremultipliedTexel(pixels, taps.xa, taps.yb),
                        PremultipliedTexel(pixels, taps.xb, taps.yb), taps);
}

// Bilinear sample of a level at (x, y) in its texel units, as four lanes.
inline Lanes SampleMipLevelLanes(const PixelView& pixels, const MipLevelRef& level,
                                 OutsideMode outside, double x, double y) {
  if (!level.valid) return LanesZero();
  return MipBlendFromTaps(pixels, level, BilinearTapsAt(x, y, level.w, level.h, outside));
}

VELUND_ALWAYS_INLINE Lanes SampleMipLevelAt(const PixelView& pixels, const MipLevelRef& level,
                                            OutsideMode outside, Lanes2 xy) {
  if (!level.valid) return LanesZero();
  return MipBlendFromTaps(pixels, level, BilinearTapsLanes(xy, level.w, level.h, outside));
}

// Bilinear sample of one pyramid level (0: the texture itself, premultiplied on reading).
inline Rgba SampleMipLevelInline(const PixelView& pixels, const MipPyramid& pyramid,
                                 OutsideMode outside, int level, double x, double y) {
  return RgbaOf(SampleMipLevelLanes(pixels, MipLevelOf(pixels, pyramid, level), outside, x, y));
}
