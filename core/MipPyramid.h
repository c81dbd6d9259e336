// Box-filtered, premultiplied reductions of the texture; level 0 is the texture itself.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreStatus.h"
#include "core/MapSettings.h"
#include "core/Sources.h"

struct MipLevel {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> texels;  // (y * width + x) * 4: r, g, b premultiplied, then a
};

struct MipPyramid {
  std::vector<MipLevel> levels;  // pyramid level k (k >= 1) is levels[k - 1]
  int32_t baseWidth = 0;
  int32_t baseHeight = 0;
};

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
