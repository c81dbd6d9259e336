// Inline kernels of the pixel pipeline, shared by the public functions and the
// row writer's loop so that every step inlines into the per-pixel work. The
// per-render constants (texel counts, range widths, pyramid levels) are
// computed once in SamplerConstants; every value computed from them is the
// same, operation for operation, as when each call works them out itself.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "core/Footprint.h"
#include "core/MapSettings.h"
#include "core/MipPyramid.h"
#include "core/MipSampling.h"
#include "core/PixelShader.h"
#include "core/SafeMath.h"
#include "core/Sources.h"
#include "core/TextureSampling.h"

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

// What one render's samplers read of the texture and the settings.
struct SamplerConstants {
  const TextureSource* texture = nullptr;
  const MapSettings* settings = nullptr;
  int nx = 0;  // texel counts of the full size
  int ny = 0;
  double uWidth = 1.0;  // guarded range widths
  double vWidth = 1.0;
  // The pyramid's levels with their sizes, when a pyramid is given.
  int levelCount = 0;
};

inline SamplerConstants MakeSamplerConstants(const TextureSource& texture,
                                             const MapSettings& settings) {
  SamplerConstants k;
  k.texture = &texture;
  k.settings = &settings;
  k.nx = TexelCount(texture.fullWidth);
  k.ny = TexelCount(texture.fullHeight);
  k.uWidth = GuardedRangeWidth(settings.uMin, settings.uMax);
  k.vWidth = GuardedRangeWidth(settings.vMin, settings.vMax);
  k.levelCount = texture.pyramid ? static_cast<int>(texture.pyramid->levels.size()) : 0;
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

// SampleTextureWith from the mapped position.
inline Rgba SampleTextureAt(const SamplerConstants& k, FilterMode filter, TexturePosition pos) {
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

  if (filter == FilterMode::Nearest) {
    const int ix = WrapIndex(FloorToInt(x), nx, outside);
    const int iy = WrapIndex(FloorToInt(y), ny, outside);
    const Rgba p = ReadTexel(texture.pixels, ix, iy);
    return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
  }

  const FloorSplit sx = SplitFloor(x - 0.5);
  const FloorSplit sy = SplitFloor(y - 0.5);
  const float fx = static_cast<float>(sx.frac);
  const float fy = static_cast<float>(sy.frac);
  const int xa = WrapIndex(sx.index, nx, outside);
  const int xb = WrapIndex(sx.index + 1, nx, outside);
  const int ya = WrapIndex(sy.index, ny, outside);
  const int yb = WrapIndex(sy.index + 1, ny, outside);
  const Rgba p00 = ReadTexel(texture.pixels, xa, ya);
  const Rgba p10 = ReadTexel(texture.pixels, xb, ya);
  const Rgba p01 = ReadTexel(texture.pixels, xa, yb);
  const Rgba p11 = ReadTexel(texture.pixels, xb, yb);

  // Alpha-weighted, so a transparent texel's colour does not bleed in.
  const float w10 = ((1.0f - fy) * fx) * p10.a;
  const float w00 = ((1.0f - fy) * (1.0f - fx)) * p00.a;
  const float w01 = ((1.0f - fx) * fy) * p01.a;
  const float w11 = (fy * fx) * p11.a;
  Rgba out;
  out.r = ((w10 * p10.r + w00 * p00.r) + w01 * p01.r) + w11 * p11.r;
  out.g = ((w10 * p10.g + w00 * p00.g) + w01 * p01.g) + w11 * p11.g;
  out.b = ((w10 * p10.b + w00 * p00.b) + w01 * p01.b) + w11 * p11.b;
  out.a = ((w10 + w00) + w01) + w11;
  return out;
}

// Bilinear sample of one pyramid level (0: the texture itself, premultiplied on reading).
inline Rgba SampleMipLevelInline(const PixelView& pixels, const MipPyramid& pyramid,
                                 OutsideMode outside, int level, double x, double y) {
  const int levelCount = static_cast<int>(pyramid.levels.size());
  if (level < 0 || level > levelCount) return Rgba{};
  const MipLevel* stored = level == 0 ? nullptr : &pyramid.levels[static_cast<size_t>(level - 1)];
  const int w = stored ? stored->width : pyramid.baseWidth;
  const int h = stored ? stored->height : pyramid.baseHeight;
  if (w < 1 || h < 1) return Rgba{};
  // A stored level must hold its full texel array (a hand-made level might not).
  if (stored && static_cast<int64_t>(stored->texels.size()) < static_cast<int64_t>(w) * h * 4)
    return Rgba{};

  const FloorSplit sx = SplitFloor(x - 0.5);
  const FloorSplit sy = SplitFloor(y - 0.5);
  const float fx = static_cast<float>(sx.frac);
  const float fy = static_cast<float>(sy.frac);
  const int xa = WrapIndex(sx.index, w, outside);
  const int xb = WrapIndex(sx.index + 1, w, outside);
  const int ya = WrapIndex(sy.index, h, outside);
  const int yb = WrapIndex(sy.index + 1, h, outside);

  Rgba p00, p10, p01, p11;
  if (stored) {
    const float* t = stored->texels.data();
    const int64_t rowA = static_cast<int64_t>(ya) * w;
    const int64_t rowB = static_cast<int64_t>(yb) * w;
    const float* q00 = t + (rowA + xa) * 4;
    const float* q10 = t + (rowA + xb) * 4;
    const float* q01 = t + (rowB + xa) * 4;
    const float* q11 = t + (rowB + xb) * 4;
    p00 = Rgba{q00[0], q00[1], q00[2], q00[3]};
    p10 = Rgba{q10[0], q10[1], q10[2], q10[3]};
    p01 = Rgba{q01[0], q01[1], q01[2], q01[3]};
    p11 = Rgba{q11[0], q11[1], q11[2], q11[3]};
  } else {
    const Rgba a = ReadTexel(pixels, xa, ya);
    const Rgba b = ReadTexel(pixels, xb, ya);
    const Rgba c = ReadTexel(pixels, xa, yb);
    const Rgba d = ReadTexel(pixels, xb, yb);
    p00 = Rgba{a.r * a.a, a.g * a.a, a.b * a.a, a.a};
    p10 = Rgba{b.r * b.a, b.g * b.a, b.b * b.a, b.a};
    p01 = Rgba{c.r * c.a, c.g * c.a, c.b * c.a, c.a};
    p11 = Rgba{d.r * d.a, d.g * d.a, d.b * d.a, d.a};
  }
  const float w00 = (1.0f - fy) * (1.0f - fx);
  const float w10 = (1.0f - fy) * fx;
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fy * fx;
  Rgba out;
  out.r = ((p10.r * w10 + p00.r * w00) + p01.r * w01) + p11.r * w11;
  out.g = ((p10.g * w10 + p00.g * w00) + p01.g * w01) + p11.g * w11;
  out.b = ((p10.b * w10 + p00.b * w00) + p01.b * w01) + p11.b * w11;
  out.a = ((p10.a * w10 + p00.a * w00) + p01.a * w01) + p11.a * w11;
  return out;
}

inline Rgba SampleMipAnisoWith(const SamplerConstants& k, double u, double v, Vec2d dX, Vec2d dY) {
  const double lenX = std::hypot(dX.x, dX.y);
  const double lenY = std::hypot(dY.x, dY.y);
  // Ties and lengths that do not compare take dX.
  const bool alongY = lenY > lenX;
  const Vec2d major = alongY ? dY : dX;
  const double L = alongY ? lenY : lenX;
  const double l = alongY ? lenX : lenY;

  const TextureSource& texture = *k.texture;
  const MipPyramid* pyramid = texture.pyramid;
  if (pyramid == nullptr || !(L > 1.001)) return SampleTextureWith(k, FilterMode::Bilinear, u, v);
  if (pyramid->baseWidth < 1 || pyramid->baseHeight < 1) return Rgba{};

  // Enough taps that their spacing is at most the minor length, up to the cap;
  // a minor length that does not compare counts as the guard.
  const double minor = l > 1e-6 ? l : 1e-6;
  const double wanted = std::ceil(L / minor);
  int count = kMaxAnisoTaps;  // also when the ratio is not a number
  if (wanted < kMaxAnisoTaps) count = wanted >= 1.0 ? static_cast<int>(wanted) : 1;

  const int levelCount = static_cast<int>(pyramid->levels.size());
  double lod = std::log2(L / count);
  if (!(lod > 0.0)) lod = 0.0;
  lod = std::min(lod, static_cast<double>(levelCount));
  const int l0 = FloorToInt(lod);
  const int l1 = std::min(l0 + 1, levelCount);
  const float frac = static_cast<float>(lod - l0);
  // Dividing by 2^l and multiplying by 2^-l round the same exact quotient.
  const double inv0 = std::ldexp(1.0, -l0);
  const double inv1 = std::ldexp(1.0, -l1);
  const bool blend = frac > 0.0f && l1 != l0;

  const TexturePosition p = MapUvWith(k, u, v);
  const double cx = texture.fullWidth * p.s;
  const double cy = texture.fullHeight * p.t;
  const OutsideMode outside = k.settings->outside;
  const bool black = outside == OutsideMode::Black;

  Rgba sum;
  for (int i = 0; i < count; ++i) {
    const double t = (i + 0.5) / count - 0.5;
    const double qx = cx + t * major.x;
    const double qy = cy + t * major.y;
    // Taps beyond the border add nothing but still count: the sample fades.
    if (black && (qx < 0.0 || qx > texture.fullWidth || qy < 0.0 || qy > texture.fullHeight))
      continue;
    Rgba s = SampleMipLevelInline(texture.pixels, *pyramid, outside, l0, qx * inv0, qy * inv0);
    if (blend) {
      const Rgba s1 =
          SampleMipLevelInline(texture.pixels, *pyramid, outside, l1, qx * inv1, qy * inv1);
      s.r = (s1.r - s.r) * frac + s.r;
      s.g = (s1.g - s.g) * frac + s.g;
      s.b = (s1.b - s.b) * frac + s.b;
      s.a = (s1.a - s.a) * frac + s.a;
    }
    sum.r += s.r;
    sum.g += s.g;
    sum.b += s.b;
    sum.a += s.a;
  }
  const float inv = 1.0f / static_cast<float>(count);
  return Rgba{sum.r * inv, sum.g * inv, sum.b * inv, sum.a * inv};
}

inline UvSample DecodeUvInline(const UvSource& uv, const MapSettings& settings, int px, int py) {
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

inline std::optional<Vec2d> ProbeTexelWith(const UvSource& uv, const SamplerConstants& k,
                                           float invMaskLevel, int qx, int qy) {
  const UvSample s = DecodeUvInline(uv, *k.settings, qx, qy);
  const float c = s.coverage;
  if (!(c * invMaskLevel >= 0.5f)) return std::nullopt;
  const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float u = ClampUvValue(s.uPremul * kc);
  const float v = ClampUvValue(s.vPremul * kc);
  const TexturePosition p = MapUvWith(k, u, v);
  return Vec2d{p.s * k.texture->fullWidth, p.t * k.texture->fullHeight};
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
