#include "core/Footprint.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/PixelShader.h"
#include "core/TextureSampling.h"

namespace {

// p + d without overflow; a saturated coordinate lies outside every view and reads as uncovered.
int OffsetCoord(int p, int d) {
  const int64_t q = static_cast<int64_t>(p) + d;
  if (q > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (q < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(q);
}

// Probe step along one axis: scale rounded half away from zero, at least 1.
// Capped so the probe coordinates stay well inside the int range.
int ProbeStep(double scale) {
  const double r = std::round(scale);
  if (!(r >= 1.0)) return 1;
  if (r >= 1073741824.0) return 1073741824;
  return static_cast<int>(r);
}

float ClampUv(float value) {
  if (value < -0.25f) return -0.25f;
  return value < 1.25f ? value : 1.25f;
}

}  // namespace

std::optional<Vec2d> ProbeTexelPosition(const UvSource& uv, const MapSettings& settings,
                                        const TextureSource& texture, float invMaskLevel, int qx,
                                        int qy) {
  const UvSample s = DecodeUvAt(uv, settings, qx, qy);
  const float c = s.coverage;
  if (!(c * invMaskLevel >= 0.5f)) return std::nullopt;
  const float k = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float u = ClampUv(s.uPremul * k);
  const float v = ClampUv(s.vPremul * k);
  const TexturePosition p = MapUvToTexture(settings, texture, u, v);
  return Vec2d{p.s * texture.fullWidth, p.t * texture.fullHeight};
}

Vec2d OneSidedDifference(const UvSource& uv, const MapSettings& settings,
                         const TextureSource& texture, float invMaskLevel, int px, int py,
                         Vec2d centre, int dx, int dy, double factor) {
  const std::optional<Vec2d> f = ProbeTexelPosition(uv, settings, texture, invMaskLevel,
                                                    OffsetCoord(px, dx), OffsetCoord(py, dy));
  const std::optional<Vec2d> b = ProbeTexelPosition(uv, settings, texture, invMaskLevel,
                                                    OffsetCoord(px, -dx), OffsetCoord(py, -dy));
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

Footprint EstimateFootprint(const UvSource& uv, const MapSettings& settings,
                            const TextureSource& texture, int px, int py) {
  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const float k = 1.0f / level;
  const std::optional<Vec2d> centre = ProbeTexelPosition(uv, settings, texture, k, px, py);
  if (!centre) return Footprint{};
  const int stepX = ProbeStep(uv.scaleX);
  const int stepY = ProbeStep(uv.scaleY);
  Footprint fp;
  fp.dX =
      OneSidedDifference(uv, settings, texture, k, px, py, *centre, stepX, 0, uv.scaleX / stepX);
  fp.dY =
      OneSidedDifference(uv, settings, texture, k, px, py, *centre, 0, stepY, uv.scaleY / stepY);
  return fp;
}
