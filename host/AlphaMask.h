// "Mask from" "Alpha" beside channel-based U and V: the input layer's alpha
// arrives at the render's resolution, the channels at their own, so where
// their scale is not 1 the alpha is laid out on the channels' pixel grid.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Sources.h"
#include "api/AeApi.h"

// The output's pixels, and how many UV-source pixels past the output's part
// of the UV source the render reads (the grain cleaner's reach when it runs,
// else 0: the samples' and footprints' own reach is added here).
struct AlphaMaskReads {
  int64_t outputX = 0, outputY = 0, outputWidth = 0, outputHeight = 0;
  int64_t cleanerReach = 0;
};

// A mask view on the UV source's pixel grid (that of uv.u, at uv's scale):
// each UV-source pixel takes the alpha of the input-world pixel that covers
// the same point of the layer. Where the scale is exactly 1 in both axes the
// grids are one and the alpha view itself is the mask, with no copy.
// Otherwise the values go into `storage`: the part of the U view that the
// world covers and the render of `reads` can read (beyond it the mask reads
// 0, as it does beyond the world); PF_Err_OUT_OF_MEMORY when that cannot be
// had.
PF_Err AlphaMaskOnUvGrid(const ChannelView& alpha, const UvSource& uv, const AlphaMaskReads& reads,
                         std::vector<float>& storage, ChannelView& mask);
