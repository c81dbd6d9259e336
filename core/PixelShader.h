// UV decoding and the per-pixel shader of the four output modes.
#pragma once

#include "core/MapSettings.h"
#include "core/Sources.h"

UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py);
// Straight colour and alpha of the output pixel at layer coordinates (x, y).
Rgba ShadePixel(const UvSource& uv, const TextureSource& texture, const MapSettings& settings, int x,
                int y);
