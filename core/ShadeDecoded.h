// The shader of one output pixel whose centre UV-source pixel is decoded:
// every output mode, N x N sub-samples with their UV interpolated between
// decoded cells, each filter. The rows fall back on it where their
// stretches do not fit.
#pragma once

#include "core/RowFootprints.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/UvDecode.h"

// What the mapped-texture shading of one pixel gets from its caller: the
// sub-sample splits (null: computed here) and the decoded cells they read
// (null: a block of its own, or a decode per read).
struct SubSampleGrid {
  const FloorSplit* cols = nullptr;
  const FloorSplit* rows = nullptr;
  const DecodedCells* cells = nullptr;
  RowFootprints* footprints = nullptr;  // null: the pixel's own estimate
};

// Pixel (x, y), whose centre UV-source pixel (px, py) decodes as d.
Rgba ShadeDecoded(const UvSource& uv, const SamplerConstants& k, int x, int y, int px, int py,
                  const UvSample& d, const SubSampleGrid& grid);
