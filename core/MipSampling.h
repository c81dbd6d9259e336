// Anisotropic trilinear sampling through the pyramid.
#pragma once

#include "core/Footprint.h"
#include "core/MapSettings.h"
#include "core/Sources.h"

Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d dX, Vec2d dY);
