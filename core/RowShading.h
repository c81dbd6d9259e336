// The shader on the render's sampler constants: one pixel, or a row whose
// pixels share their decodes.
#pragma once

#include "core/RowScratch.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"

// ShadePixel with the render's constants made once.
Rgba ShadePixelWith(const UvSource& uv, const SamplerConstants& k, int x, int y);
// ShadePixelWith for the pixels (xs[i], y), i < count, into out[i], value for
// value; pixels of one row share their decoded UV-source rows. Throws
// std::bad_alloc when its row buffers cannot be had.
void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out);
// ShadeRowWith in scratch's buffers.
void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out, RowScratch& scratch);
// Room in scratch for the buffers every row of count pixels takes on k's
// path (std::bad_alloc when it cannot be had), so that rows need make none;
// with the render's tables made in it, scratch then serves rows of k only.
void ReserveRowScratch(RowScratch& scratch, const UvSource& uv, const SamplerConstants& k,
                       int count);

// ShadeRowWith's work for one shading path: the row kernel a render's rows
// run, chosen once per render. Its buffers are scratch's (grown, with
// std::bad_alloc when they cannot be, only where they hold too little).
using RowKernel = void (*)(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                           int count, Rgba* out, RowScratch& scratch);
RowKernel ChooseRowKernel(const SamplerConstants& k);

// The most pyramid levels (level 0 included) a render's level table holds:
// more than a texture of int sides has.
inline constexpr int kMaxLevelRefs = 40;
// Fills refs[0 .. k.levelCount] with MipLevelOf of every level and returns
// true when k's rows read the pyramid's levels and the table holds them all.
bool MakeLevelRefs(const SamplerConstants& k, MipLevelRef* refs);
