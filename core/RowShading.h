// The shader on the render's sampler constants: one pixel, or a row whose
// pixels share their decodes.
#pragma once

#include "core/SamplerConstants.h"
#include "core/Sources.h"

// ShadePixel with the render's constants made once.
Rgba ShadePixelWith(const UvSource& uv, const SamplerConstants& k, int x, int y);
// ShadePixelWith for the pixels (xs[i], y), i < count, into out[i], value for
// value; pixels of one row share their decoded UV-source rows. Throws
// std::bad_alloc when its row buffers cannot be had.
void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out);
