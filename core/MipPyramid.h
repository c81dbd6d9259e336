// Box-filtered, premultiplied reductions of the texture; level 0 is the texture itself.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MapSettings.h"
#include "core/Sources.h"
#include "host/AeApi.h"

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

// PF_Err_OUT_OF_MEMORY when a level cannot be had; the pyramid must then not be used.
PF_Err BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture);
Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y);
