// Whole frames through the simulated host: the pre-render and render of one
// output rectangle, optionally split into tiles that the host stitches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/AeApi.h"
#include "sim/SimBlocks.h"
#include "sim/SimHost.h"

struct SimFrameRequest {
  int tileWidth = 0, tileHeight = 0;  // 0: the whole frame in one render
  // The output rectangle in (downsampled) layer coordinates; empty: the whole input layer.
  PF_LRect area{0, 0, 0, 0};
};

struct SimFrameResult {
  PF_Err err = PF_Err_NONE;  // the first error of any tile's pre-render or render
  int depth = 32;            // 8, 16 or 32 (the host's settings.bitDepth)
  A_long width = 0, height = 0, originX = 0, originY = 0;
  // Rows rowBytes apart, laid out like the host's worlds: one pixel longer
  // than the width, that padding holding kSimRowPadByte, whatever the tiling.
  int64_t rowBytes = 0;
  // ARGB at depth, as the effect wrote it, stitched. Its memory is from the
  // host's pool of blocks and goes back there when the result lets it go, for
  // the next frame's output.
  SimBytes pixels;
  std::vector<std::string> bookProblems;  // BookProblems after the frame
};

// Renders the frame settings.frame at settings.bitDepth: for each tile (row
// by row) a pre-render for the tile's rectangle, then the render into an
// output world over the pre-render's result rectangle, copied into place (a
// single tile's world that covers the frame becomes the frame's memory
// instead). The layer worlds are made once per frame and shared by the
// tiles that ask for the same ones (with host.keptWorlds, also by the next
// frames while their layers stay). Stops at the first failing tile; the
// pixels rendered so far are kept. Pixels outside every output world are
// zero; pixels of an output world the effect did not write keep the
// unwritten pattern (MakeOutputWorld).
SimFrameResult RenderFrame(SimHost& host, const SimFrameRequest& request);

// Straight RGBA floats (r, g, b, a per pixel) of a result, converting 8/16-bit
// by v/255 and h/32768.
std::vector<float> FrameToRgba(const SimFrameResult& result);
