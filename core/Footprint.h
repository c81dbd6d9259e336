// How far the texture position moves for one output pixel step in x and in y.
#pragma once

#include <optional>

#include "core/MapSettings.h"
#include "core/Sources.h"

// (px, py) is the UV-source pixel that the shader decodes for the output pixel.
// Both vectors are (0, 0) when the pixel itself gives no position.
Footprint EstimateFootprint(const UvSource& uv, const MapSettings& settings,
                            const TextureSource& texture, int px, int py);

// The parts of the estimate, exposed for tests.
// Texture position (full-size texels) seen at UV-source pixel (qx, qy), or
// nothing when its coverage is below half the mask level; invMaskLevel is
// 1 / max(maskLevel, 1e-6).
std::optional<Vec2d> ProbeTexelPosition(const UvSource& uv, const MapSettings& settings,
                                        const TextureSource& texture, float invMaskLevel, int qx,
                                        int qy);
// The difference of the positions one step (dx, dy) away, forward or backward
// (the shorter; forward on a tie or when only it exists), times factor.
Vec2d OneSidedDifference(const UvSource& uv, const MapSettings& settings,
                         const TextureSource& texture, float invMaskLevel, int px, int py,
                         Vec2d centre, int dx, int dy, double factor);
