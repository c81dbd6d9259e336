/*
 * These forms of the footprint estimate serve callers that hold a texture and settings but no
 * sampler constants. Each builds the constants anew and leaves the work to its With counterpart,
 * so a loop over many pixels does better to make them once and call that directly.
 */
#include "core/Footprint.h"

#include "core/SamplerConstants.h"
#include "core/UvProbes.h"

std::optional<Vec2d> ProbeTexelPosition(const UvSource& uv, const MapSettings& settings,
                                        const TextureSource& texture, float invMaskLevel, int qx,
                                        int qy) {
  return ProbeTexelWith(uv, MakeSamplerConstants(texture, settings), invMaskLevel, qx, qy);
}

Vec2d OneSidedDifference(const UvSource& uv, const MapSettings& settings,
                         const TextureSource& texture, float invMaskLevel, int px, int py,
                         Vec2d centre, int dx, int dy, double factor) {
  return OneSidedWith(uv, MakeSamplerConstants(texture, settings), invMaskLevel, px, py, centre, dx,
                      dy, factor);
}

Footprint EstimateFootprint(const UvSource& uv, const MapSettings& settings,
                            const TextureSource& texture, int px, int py) {
  return FootprintWith(uv, MakeSamplerConstants(texture, settings), px, py);
}
