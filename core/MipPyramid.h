// Building the pyramid of box-filtered reductions, and sampling one level.
#pragma once

#include <cstdint>

#include "core/CoreStatus.h"
#include "core/MapSettings.h"
#include "core/Sources.h"

// Most texels one level may hold (16 bytes each). A texture whose first
// reduction would be larger is refused as out of memory before allocating.
inline constexpr int64_t kMaxMipLevelTexels = int64_t{1} << 28;

// OutOfMemory when a level cannot be had; the pyramid is then left empty and
// must not be used.
CoreStatus BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture);
// Bilinear sample of one level at (x, y) in that level's texel units, premultiplied.
// Black clamps to the edge like ExtendEdge: blackness outside is the caller's business.
// A level that does not exist, or a level without texels, samples as zeros.
Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y);
