// What a Mipmap row gathers its samples in on the wide lanes: the open pixel
// groups with the levels as the lanes read them, and the bilinear batch.
// Part of a thread's RowScratch, so a row does not make them anew.
#pragma once

#include "core/BilinearTapsWide.h"
#include "core/MipTapStretch.h"
#include "core/SubSampleStretch.h"

// Pixels of a row whose plans sample the texture bilinear, taken four to a
// group as the bilinear rows take them: sub-sample e of the four side by
// side (SubSampleQuadPlace), all sampled at once, each pixel summed on a lane.
struct BilinearPixelBatch {
  static constexpr int kSamples = 256;
  int perPixel = 4;
  int maxPixels = 4;  // a multiple of four
  int count = 0;
  alignas(32) double s[kSamples];
  alignas(32) double t[kSamples];
  float norms[SubSampleQuadStretch::kPixels];
  int places[SubSampleQuadStretch::kPixels];
  TapStretch<kSamples> taps;
  alignas(16) float r[kSamples], g[kSamples], b[kSamples], a[kSamples];
};

struct MipRowScratch {
  // The sub-sampled rows' groups; its stretch serves the one-sample rows.
  MipPixelScratch pixels;  // read only where written
  BilinearPixelBatch batch;
};
