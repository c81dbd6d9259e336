#include "core/MipSampling.h"

#include <algorithm>
#include <cmath>

#include "core/MipPyramid.h"
#include "core/SafeMath.h"
#include "core/TextureSampling.h"

Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d dX, Vec2d dY) {
  const double lenX = std::hypot(dX.x, dX.y);
  const double lenY = std::hypot(dY.x, dY.y);
  // Ties and lengths that do not compare take dX.
  const bool alongY = lenY > lenX;
  const Vec2d major = alongY ? dY : dX;
  const double L = alongY ? lenY : lenX;
  const double l = alongY ? lenX : lenY;

  const MipPyramid* pyramid = texture.pyramid;
  if (pyramid == nullptr || !(L > 1.001)) {
    MapSettings bilinear = settings;
    bilinear.filter = FilterMode::Bilinear;
    return SampleTexture(texture, bilinear, u, v);
  }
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
  const double scale0 = std::ldexp(1.0, l0);
  const double scale1 = std::ldexp(1.0, l1);
  const bool blend = frac > 0.0f && l1 != l0;

  const TexturePosition p = MapUvToTexture(settings, texture, u, v);
  const double cx = texture.fullWidth * p.s;
  const double cy = texture.fullHeight * p.t;
  const bool black = settings.outside == OutsideMode::Black;

  Rgba sum;
  for (int i = 0; i < count; ++i) {
    const double t = (i + 0.5) / count - 0.5;
    const double qx = cx + t * major.x;
    const double qy = cy + t * major.y;
    // Taps beyond the border add nothing but still count: the sample fades.
    if (black && (qx < 0.0 || qx > texture.fullWidth || qy < 0.0 || qy > texture.fullHeight))
      continue;
    Rgba s =
        SampleMipLevel(texture.pixels, *pyramid, settings.outside, l0, qx / scale0, qy / scale0);
    if (blend) {
      const Rgba s1 =
          SampleMipLevel(texture.pixels, *pyramid, settings.outside, l1, qx / scale1, qy / scale1);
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
