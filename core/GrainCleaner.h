// The UV grain cleaner: a 3 x 3 median over symmetric neighbour pairs, then a
// least-squares plane fit in a (2r + 1) x (2r + 1) window, over the part of
// the UV source the output can reach. Planning sizes the grids; three row
// passes (fill, median, plane fit) follow, each row independent of the others
// of its pass, so the caller may spread a pass's rows over threads; when all
// three are done the U and V views of the render's UvSource point at the
// cleaned arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MapSettings.h"
#include "core/Sources.h"

// The grids leave planning unset: the fill pass's rows, spread over the
// host's threads, make every cell (the first writes into fresh memory cost
// more than the writing itself).
template <class T>
using GrainArray = std::vector<T, UnsetOnResize<T>>;

// Geometry and scratch arrays of one render's cleaner. A local of the render
// call: after a successful run the render's U and V views point into cleanU
// and cleanV, so it must outlive every read of them.
struct GrainCleaner {
  UvSource uv;           // the render's UV source before cleaning; the passes read it
  MapSettings settings;  // the passes read uvPremultiplied, maskSource, maskLevel
  int32_t radius = 2;    // plane-fit radius, 1 .. 8
  int32_t regionX0 = 0;  // UV-source pixel of region cell (0, 0)
  int32_t regionY0 = 0;
  int32_t regionWidth = 0;
  int32_t regionHeight = 0;
  int32_t paddedX0 = 0;  // regionX0 - r - 1
  int32_t paddedY0 = 0;
  int32_t paddedWidth = 0;  // regionWidth + 2r + 2
  int32_t paddedHeight = 0;
  int32_t medianWidth = 0;  // regionWidth + 2r; median cell (i, j) is padded cell (i + 1, j + 1)
  int32_t medianHeight = 0;
  // Row-major, made at full size by planning. The fill pass writes every
  // cell of the padded grid and zeros the median and region grids (its row
  // j zeros their rows j), so all are zero-filled before the second pass.
  GrainArray<float> rawU, rawV;        // padded grid: straight U, V of valid pixels, else 0
  GrainArray<float> medianU, medianV;  // median grid: 0 where not valid
  GrainArray<float> cleanU, cleanV;    // region: results in the source's own form
  GrainArray<uint8_t> valid;           // padded grid: 1 where the pixel takes part, else 0
};

// Most cells a grid may hold: 2^30, enough for the host's largest layer
// (30000 x 30000) plus padding at any radius. A region beyond it, or one
// whose padded grid leaves the 32-bit coordinate range, cannot be had and
// is reported as out of memory.
inline constexpr int64_t kGrainMaxCells = int64_t{1} << 30;

// What planning found: nothing the output reaches (the UV source is left as
// it is), a cleaner ready for its passes, or grids that cannot be had.
enum class GrainPlan { NothingToClean, Ready, OutOfMemory };

// Plans the region the output can reach and sizes the arrays (their cells
// are made by the fill pass).
GrainPlan PlanGrainCleaner(GrainCleaner& cleaner, const UvSource& uv, const MapSettings& settings,
                           int grainRadius, int outputOriginX, int outputOriginY, int outputWidth,
                           int outputHeight);

inline constexpr int kGrainPassCount = 3;  // 0 fill, 1 median, 2 plane fit

// Rows of pass `pass`: the padded grid's, the median grid's, the region's.
int32_t GrainPassRowCount(const GrainCleaner& cleaner, int pass);

// Row `row` of pass `pass`; a row outside the pass's grid is not worked on,
// whatever index the caller hands in.
void RunGrainPassRow(GrainCleaner& cleaner, int pass, int64_t row);

// After all passes: points uv.u and uv.v at cleanU and cleanV.
void UseCleanedUv(const GrainCleaner& cleaner, UvSource& uv);
