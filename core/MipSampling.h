// Anisotropic trilinear sampling through the pyramid.
#pragma once

#include "core/Footprint.h"
#include "core/MapSettings.h"
#include "core/Sources.h"


// The sample at decoded UV (u, v) with footprint (dX, dY) in full-size texels:
// colour premultiplied by alpha, alpha as the weight. Footprints of at most
// 1.001 texels, or no pyramid, give the bilinear sample.
Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d dX, Vec2d dY);
