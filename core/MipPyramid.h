// Building the pyramid of box-filtered reductions, and sampling one level.
#pragma once

#include <cstdint>

#include "core/CoreStatus.h"
#include "core/MapSettings.h"
#include "core/Sources.h"

// Most texels one level may hold (16 bytes each). A texture whose first
// reduction would be larger is refused as out of memory before allocating.
inline constexpr int64_t kMaxMipLevelTexels = int64_t{1} << 28;

// Sizes every level for the texture and allocates its texels, unset until
// ReduceMipRows writes them. OutOfMemory when a level cannot be had; the pyramid is then left
// empty and must not be used.
CoreStatus AllocateMipPyramid(MipPyramid& pyramid, const TextureSource& texture);
// Rows [firstRow, endRow) of stored level `level` (1 = the first reduction) of
// an allocated pyramid, reduced from the level below, which must be complete
// (level 1 reads `texture`); rows and levels the pyramid lacks are skipped.
// Different rows of one level may be reduced on different threads at once;
// each texel's value does not depend on how the rows are split.
void ReduceMipRows(MipPyramid& pyramid, const PixelView& texture, int level, int firstRow,
                   int endRow);
// AllocateMipPyramid, then every level whole, on this thread.
CoreStatus BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture);
// Bilinear sample of one level at (x, y) in that level's texel units, premultiplied.
// Black clamps to the edge like ExtendEdge: blackness outside is the caller's business.
// A level that does not exist, or a level without texels, samples as zeros.
Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y);
