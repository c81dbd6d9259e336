#include "core/TextureSampling.h"

#include <cmath>
#include <cstdint>

#include "core/SafeMath.h"

namespace {

// An empty (or NaN) range width becomes a tiny positive one, so the division never fails.
double GuardedWidth(double lo, double hi) {
  const double w = hi - lo;
  return std::fabs(w) > 1e-12 ? w : 1e-12;
}

Rgba Premultiplied(const Rgba& p) { return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }

}  // namespace

TexturePosition MapUvToTexture(const MapSettings& settings, const TextureSource& texture, double u,
                               double v) {
  double s = (u - settings.uMin) / GuardedWidth(settings.uMin, settings.uMax);
  double t = (v - settings.vMin) / GuardedWidth(settings.vMin, settings.vMax);
  if (settings.flipU) s = 1.0 - s;
  if (settings.vGoesUp) t = 1.0 - t;
  if (settings.fineTune) {
    // Move, then rotate and scale about the texture's centre, in texels so that
    // a rotation keeps its angle on a non-square texture.
    const double w = texture.fullWidth;
    const double h = texture.fullHeight;
    const double dx = ((s - 0.5) - settings.moveX) * w;
    const double dy = ((t - 0.5) - settings.moveY) * h;
    s = ((settings.cosRot * dx + settings.sinRot * dy) * settings.invScaleX) / w + 0.5;
    t = ((settings.cosRot * dy - settings.sinRot * dx) * settings.invScaleY) / h + 0.5;
  }
  return TexturePosition{s, t};
}

int WrapCoord(int i, int n, OutsideMode mode) {
  if (n < 1) return 0;  // no texel to point at; callers never sample such a texture
  // 64-bit: i % n + n and 2n overflow int for large texel counts.
  const int64_t ii = i;
  const int64_t nn = n;
  switch (mode) {
    case OutsideMode::Repeat:
      return static_cast<int>(((ii % nn) + nn) % nn);
    case OutsideMode::Mirror: {
      const int64_t m = 2 * nn;
      const int64_t r = ((ii % m) + m) % m;
      return static_cast<int>(r < nn ? r : m - 1 - r);
    }
    default:
      return i < 0 ? 0 : i >= n ? n - 1 : i;
  }
}

Rgba SampleTexture(const TextureSource& texture, const MapSettings& settings, double u, double v) {
  const int nx = TexelCount(texture.fullWidth);
  const int ny = TexelCount(texture.fullHeight);
  if (nx < 1 || ny < 1) return Rgba{};

  const TexturePosition pos = MapUvToTexture(settings, texture, u, v);
  if (settings.outside == OutsideMode::Black &&
      (pos.s < 0.0 || pos.s > 1.0 || pos.t < 0.0 || pos.t > 1.0)) {
    return Rgba{};
  }
  const double x = pos.s * texture.fullWidth;
  const double y = pos.t * texture.fullHeight;

  if (settings.filter == FilterMode::Nearest) {
    const int ix = WrapCoord(FloorToInt(x), nx, settings.outside);
    const int iy = WrapCoord(FloorToInt(y), ny, settings.outside);
    return Premultiplied(ReadPixel(texture.pixels, ix, iy));
  }

  const FloorSplit sx = SplitFloor(x - 0.5);
  const FloorSplit sy = SplitFloor(y - 0.5);
  const float fx = static_cast<float>(sx.frac);
  const float fy = static_cast<float>(sy.frac);
  const int xa = WrapCoord(sx.index, nx, settings.outside);
  const int xb = WrapCoord(sx.index + 1, nx, settings.outside);
  const int ya = WrapCoord(sy.index, ny, settings.outside);
  const int yb = WrapCoord(sy.index + 1, ny, settings.outside);
  const Rgba p00 = ReadPixel(texture.pixels, xa, ya);
  const Rgba p10 = ReadPixel(texture.pixels, xb, ya);
  const Rgba p01 = ReadPixel(texture.pixels, xa, yb);
  const Rgba p11 = ReadPixel(texture.pixels, xb, yb);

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
