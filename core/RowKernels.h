// The row kernels ShadeRowWith chooses from by the render's shading path,
// each in the file of its concern: one-sample Nearest and Bilinear rows
// (OneSampleRows.cpp), sub-sampled rows (SubSampledRows.cpp) and Mipmap
// rows (MipRows.cpp). Each writes ShadePixelWith's value for the pixels
// (xs[i], y), i < count, into out[i]. kWide: the kernel for the wide lanes
// (chosen where the render's constants have them), else the narrow one;
// ChooseRowKernel picks it, so no row tests the lane width again. Their
// buffers come from scratch (RowKernel).
#pragma once

#include "core/RowFootprints.h"
#include "core/RowScratch.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/UvDecode.h"

// One sample per pixel, Nearest or Bilinear.
template <bool kWide>
void ShadeSingleSampleRow(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out, RowScratch& scratch);
// One Mipmap sample per pixel, the row's footprint probes shared.
template <bool kWide>
void ShadeOneSampleMipRow(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out, RowScratch& scratch);
// N x N sub-samples per pixel (2 <= N <= kMaxSamplesPerSide) on the path
// kPath: SubSampledNearest, SubSampledBilinear or SubSampledMipmap.
template <bool kWide, ShadingPath kPath>
void ShadeSubSampledRows(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                         int count, Rgba* out, RowScratch& scratch);
// The decoded cells the band of a sub-sampled row of count neighbouring
// output columns takes at most (a bound from the UV source's scales: a row
// whose rounding takes more grows its buffer).
int64_t SubSampledBandCells(const UvSource& uv, int count);
// The Mipmap pixels of ShadeSubSampledRows, from the row's band of decoded
// cells and its shared footprints (or null): the sub-sample splits of output
// row py in rows, those of pixel p's columns in cols[p * n ..].
template <bool kWide>
void ShadeSubSampledMipRow(const UvSource& uv, const SamplerConstants& k, int py, const int* pxs,
                           int count, int n, const FloorSplit* rows, const FloorSplit* cols,
                           const DecodedCells& cells, RowFootprints* footprints, Rgba* out,
                           RowScratch& scratch);
