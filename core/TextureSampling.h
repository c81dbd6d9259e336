// The UV-to-texture transform, the outside rule and the Nearest/Bilinear sampler.
#pragma once

#include "core/MapSettings.h"
#include "core/Sources.h"


TexturePosition MapUvToTexture(const MapSettings& settings, const TextureSource& texture, double u,
                               double v);
// An index in 0 .. n-1 for any i; n must be at least 1.
int WrapCoord(int i, int n, OutsideMode mode);
// Colour premultiplied by alpha, alpha as the sample's weight.
Rgba SampleTexture(const TextureSource& texture, const MapSettings& settings, double u, double v);
