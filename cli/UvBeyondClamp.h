// UV values the effect clamps: it takes U and V (after un-premultiplying by
// the coverage) within -0.25 .. 1.25 only, before the U/V ranges apply, so
// tiling UVs and UDIM-style tiles (U in 1 .. 2) lose what lies beyond, and
// --u-min 1 --u-max 2 cannot select such a tile. The tool counts them on the
// UV layer as the host holds it and says so once per sequence.
#pragma once

#include <cstdint>

#include "cli/ImageFile.h"
#include "cli/InputWarnings.h"
#include "sim/SimHost.h"

struct UvClampCount {
  std::int64_t covered = 0;  // pixels the effect takes as covered
  std::int64_t beyond = 0;   // of them, those whose U or V lies outside -0.25 .. 1.25
};

// On the host's input layer, by the route, mask and "UV is premultiplied" the
// host's parameters give, at full resolution (8- and 16-bit worlds hold the
// layer's pixels clamped to 0 .. 1).
UvClampCount CountUvBeyondClamp(const SimHost& host);

// The warning, naming the UV file, once.
void WarnAboutUvBeyondClamp(const SimHost& host, const ImageData& uv, InputWarnings& warnings);
