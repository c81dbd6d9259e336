// "Mask from" "Alpha" beside channel-based U and V: the input layer's alpha
// arrives at the render's resolution, the channels at their own, so where
// their scale is not 1 the alpha is laid out on the channels' pixel grid.
#pragma once

#include <vector>

#include "core/Sources.h"
#include "api/AeApi.h"

// A mask view on the UV source's pixel grid (that of uv.u, at uv's scale):
// each UV-source pixel takes the alpha of the input-world pixel that covers
// the same point of the layer. Where the scale is exactly 1 in both axes the
// grids are one and the alpha view itself is the mask, with no copy.
// Otherwise the values go into `storage` (the part of the U view that the
// world covers); PF_Err_OUT_OF_MEMORY when that cannot be had.
PF_Err AlphaMaskOnUvGrid(const ChannelView& alpha, const UvSource& uv, std::vector<float>& storage,
                         ChannelView& mask);
