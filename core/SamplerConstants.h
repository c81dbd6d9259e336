// What one render's samplers read of the texture and the settings, made
// once: texel counts, range widths, the shading path, the pyramid's levels;
// and the UV-to-texture mapping on them. Every value computed from them is
// the same, operation for operation, as when each call works them out itself.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/MapSettings.h"
#include "core/SafeMath.h"
#include "core/ShadingPath.h"
#include "core/Sources.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

// An empty (or NaN) range width becomes a tiny positive one, so the division never fails.
inline double GuardedRangeWidth(double lo, double hi) {
  const double w = hi - lo;
  return std::fabs(w) > 1e-12 ? w : 1e-12;
}

// Decoded U and V live in -0.25 .. 1.25: a little room outside the texture, no more.
inline float ClampUv(float v) { return v < -0.25f ? -0.25f : v > 1.25f ? 1.25f : v; }

// Texel (0, 0) of a float view that holds every texel of a w x h grid, or
// null: wrapped indices then need no bounds test.
inline const unsigned char* DirectFloatTexels(const PixelView& view, int w, int h) {
  if (view.depth != PixelDepth::Float32 || view.data == nullptr || w < 1 || h < 1) return nullptr;
  if (view.originX > 0 || view.originY > 0) return nullptr;
  if (int64_t{view.originX} + view.width < w || int64_t{view.originY} + view.height < h)
    return nullptr;
  return view.data - int64_t{view.originY} * view.rowBytes - int64_t{view.originX} * 16;
}

struct MipLevelRef;

// MapUvWith's constants as lanes, made once for many positions.
struct LaneMap {
  Lanes2 min = Lanes2Zero();
  Lanes2 width = Lanes2Splat(1.0);
  Lanes2 flip = Lanes2Zero();  // all bits set in the lanes that flip
  bool flips = false;
  bool fineTune = false;
};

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
  bool wideLanes = false;  // WideLanesChosen() when the constants were made
  LaneMap laneMap;  // the ranges, widths and flips above as lanes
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
  k.wideLanes = WideLanesChosen();
  k.laneMap.min = Lanes2Of(settings.uMin, settings.vMin);
  k.laneMap.width = Lanes2Of(k.uWidth, k.vWidth);
  k.laneMap.flip = Lanes2Mask(settings.flipU, settings.vGoesUp);
  k.laneMap.flips = settings.flipU || settings.vGoesUp;
  k.laneMap.fineTune = settings.fineTune;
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

// MapUvWith on (u, v) as lanes, giving (s, t).
VELUND_ALWAYS_INLINE Lanes2 MapUvLanes(const SamplerConstants& k, const LaneMap& m, Lanes2 uv) {
  if (m.fineTune) {
    const TexturePosition p = MapUvWith(k, LaneX(uv), LaneY(uv));
    return Lanes2Of(p.s, p.t);
  }
  Lanes2 st = Lanes2Div(Lanes2Sub(uv, m.min), m.width);
  if (m.flips) {
    const Lanes2 flipped = Lanes2Sub(Lanes2Splat(1.0), st);
    st = Lanes2Select(m.flip, flipped, st);
  }
  return st;
}

VELUND_ALWAYS_INLINE Lanes2 MapUvLanes(const SamplerConstants& k, Lanes2 uv) {
  return MapUvLanes(k, k.laneMap, uv);
}
