// The straightforward pixel pipeline, kept as the yardstick for the core's
// optimised paths: one function per step, every UV-source pixel decoded
// afresh for each sub-sample, every per-render constant computed at its use.
// The arithmetic (operations, order, precision) is the one the core must
// reproduce bit for bit.
#pragma once

#include "core/Footprint.h"
#include "core/MapSettings.h"
#include "core/MipPyramid.h"
#include "core/PixelShader.h"
#include "core/RowWriter.h"
#include "core/SafeMath.h"
#include "core/Sources.h"
#include "core/TextureSampling.h"

namespace reference {

int FloorToInt(double x);
FloorSplit SplitFloor(double x);

UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py);
TexturePosition MapUvToTexture(const MapSettings& settings, const TextureSource& texture, double u,
                               double v);
int WrapCoord(int i, int n, OutsideMode mode);
Rgba SampleTexture(const TextureSource& texture, const MapSettings& settings, double u, double v);
Footprint EstimateFootprint(const UvSource& uv, const MapSettings& settings,
                            const TextureSource& texture, int px, int py);
CoreStatus BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture);
Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y);
Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d dX, Vec2d dY);
// A pixel from the sums of its samplesPerSide x samplesPerSide samples (each
// sum started at 0 and added to in sample order) and its coverage's norm.
Rgba FinishPixel(float sumR, float sumG, float sumB, float sumA, int samplesPerSide, float norm,
                 bool maskToAlpha);
Rgba ShadePixel(const UvSource& uv, const TextureSource& texture, const MapSettings& settings, int x,
                int y);
// Row `row` of the job's output.
void WriteRow(const RowRenderJob& job, int64_t row);

}  // namespace reference
