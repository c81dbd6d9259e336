/*
 * Sets up one output row's footprint state over a contiguous run of UV-source columns, so that
 * neighbouring pixels can share probes. Init must succeed before footprints are asked for; it
 * either decodes and probes three whole rows up front or leaves the probes to be made on demand.
 * Differences are filled in lazily in both cases. The arrays belong to the caller's buffers, which
 * must outlive the row's use.
 */
#include "core/RowFootprints.h"

#include <algorithm>

#include "core/UvDecode.h"

bool RowFootprints::Init(const UvSource& source, const SamplerConstants& constants, int row,
                         const int* pxs, int count, double samplesPerSide, bool wide,
                         RowFootprintBuffers& buffers) {
  uv = &source;
  k = &constants;
  py = row;
  nd = samplesPerSide;
  invLevel = 1.0f / MaskLevelOf(*constants.settings);
  stepX = FootprintProbeStep(source.scaleX);
  stepY = FootprintProbeStep(source.scaleY);
  factorX = source.scaleX / stepX;
  factorY = source.scaleY / stepY;
  // Columns may come in any order, but count must be at least 1.
  int lo = pxs[0];
  int hi = pxs[0];
  for (int p = 1; p < count; ++p) {
    lo = std::min(lo, pxs[p]);
    hi = std::max(hi, pxs[p]);
  }
  // One step of margin on each side keeps every pixel's forward and backward probe inside the
  // cells: columns 10 to 13 with stepX 1 give base 9 and 6 cells.
  base = int64_t{lo} - stepX;
  cellCount = int64_t{hi} - lo + 2 * int64_t{stepX} + 1;
  if (cellCount > MaxCells(count)) return false;
  const size_t n = static_cast<size_t>(cellCount);
  diffState = buffers.diffState.Room(n);
  // Buffers are reused, so stale states must be cleared; the values need no clearing, being read
  // only after their state is set.
  std::fill(diffState, diffState + n, static_cast<unsigned char>(0));
  diff = buffers.diff.Room(3 * n);
  constexpr int64_t kIntMin = std::numeric_limits<int>::min();
  constexpr int64_t kIntMax = std::numeric_limits<int>::max();
  if (!(base >= kIntMin && base + cellCount - 1 <= kIntMax)) {
    probeState = buffers.probeState.Room(n);
    std::fill(probeState, probeState + n, static_cast<unsigned char>(0));
    probe = buffers.probe.Room(2 * n);
  } else {
    spans = true;
    spanUv = buffers.spanUv.Room(3 * 2 * n);
    spanC = buffers.spanC.Room(3 * n);
    spanX = buffers.spanX.Room(3 * n);
    spanY = buffers.spanY.Room(3 * n);
    spanProbeOk = buffers.spanProbeOk.Room(3 * n);
    for (int r = 0; r < 3; ++r) {
      int qy = 0;
      rowValid[r] = OffsetProbeCoord(py, (r - 1) * stepY, qy);
      double* rowX = spanX + r * cellCount;
      double* rowY = spanY + r * cellCount;
      int32_t* rowOk = spanProbeOk + r * cellCount;
      if (!rowValid[r]) {
        // Planes passes these rows on without rowValid, so zeroed flags must mark every cell as
        // probeless.
        std::fill(rowX, rowX + cellCount, 0.0);
        std::fill(rowY, rowY + cellCount, 0.0);
        std::fill(rowOk, rowOk + cellCount, 0);
        continue;
      }
      float* rowUv = spanUv + 2 * r * cellCount;
      float* rowC = spanC + r * cellCount;
      DecodeRect(*uv, *k->settings, wide, static_cast<int>(base), qy, cellCount, 1, rowUv, rowC);
      if (wide) {
        ProbesFromSamplesWide(*k, invLevel, rowUv, rowC, cellCount, rowX, rowY, rowOk);
        continue;
      }
      ProbesFromSamples(*k, invLevel, rowUv, rowC, cellCount, rowX, rowY, rowOk);
    }
  }
  return true;
}


PixelFootprint RowFootprints::Compute(int px) { return ComputeInline(px); }

void ReserveRowFootprints(RowFootprintBuffers& buffers, int count) {
  // Reserves for both probe modes, since the columns decide which one Init takes.
  const size_t n = static_cast<size_t>(RowFootprints::MaxCells(count > 0 ? count : 0));
  buffers.probeState.Room(n);
  buffers.diffState.Room(n);
  buffers.probe.Room(2 * n);
  buffers.diff.Room(3 * n);
  buffers.spanUv.Room(3 * 2 * n);
  buffers.spanC.Room(3 * n);
  buffers.spanX.Room(3 * n);
  buffers.spanY.Room(3 * n);
  buffers.spanProbeOk.Room(3 * n);
}
