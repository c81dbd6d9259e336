// How far the texture position moves for one output pixel step in x and in y.
#pragma once

#include "core/MapSettings.h"
#include "core/Sources.h"

struct Vec2d {
  double x = 0.0;
  double y = 0.0;
};

struct Footprint {
  Vec2d dX;  // full-size texels per output pixel step in x
  Vec2d dY;
};

Footprint EstimateFootprint(const UvSource& uv, const MapSettings& settings,
                            const TextureSource& texture, int px, int py);
