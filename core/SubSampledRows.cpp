// Rows of N x N sub-sampled pixels: the row's sub-sample splits and its one
// band of decoded cells, then the bilinear stretches (or, for Mipmap, the
// Mipmap rows; for Nearest, each pixel's shader on the band).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/BilinearTapsWide.h"
#include "core/RowKernels.h"
#include "core/ShadeDecoded.h"
#include "core/SubSampleStretch.h"
#include "core/SubSampleUv.h"

namespace {

// A row's shared decode covers at most this many UV-source rows and cells;
// beyond that each pixel decodes its own block.
constexpr int64_t kMaxRowBandRows = 64;
constexpr int64_t kMaxRowBandCells = int64_t{1} << 18;

// Mapped-texture pixels of a row with N x N bilinear sub-samples: after the
// stretch's positions come its taps, each texel row's cache line requested
// as it is known, then the blends, so the loads of many sub-samples are on
// their way at once. ShadeDecoded's values.
template <bool kWide>
void ShadeSubSampledRow(const UvSource& uv, const SamplerConstants& k, int py, const int* pxs,
                        int count, int n, const FloorSplit* rows, const FloorSplit* cols,
                        const DecodedCells& cells, Rgba* out) {
  const TextureSource& texture = *k.texture;
  const OutsideMode mode = k.settings->outside;
  const Lanes2 size = Lanes2Of(texture.fullWidth, texture.fullHeight);
  TapStretch<SubSampleStretch::kSamples> taps;
  int p = 0;
  if (kWide && SubSampleQuadStretch::Fits(n)) {
    SubSampleQuadStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
    alignas(16) float r[SubSampleQuadStretch::kSamples], g[SubSampleQuadStretch::kSamples];
    alignas(16) float b[SubSampleQuadStretch::kSamples], a[SubSampleQuadStretch::kSamples];
    while (p < count) {
      p = stretch.Fill(p, out, [](int, int) {});
      AimBilinearStretchWide(taps, stretch.used, k, stretch.s, stretch.t, size, mode);
      BlendTapStretchWide(k, taps, stretch.used, r, g, b, a);
      // Each pixel's sub-samples summed in their order, four pixels a lane each.
      for (int q = 0; q < stretch.shaded; q += 4) {
        Lanes sumR = LanesZero(), sumG = LanesZero(), sumB = LanesZero(), sumA = LanesZero();
        for (int e = 0; e < stretch.perPixel; ++e) {
          const int at = stretch.Place(q, e);
          sumR = LanesAdd(sumR, LanesLoad(r + at));
          sumG = LanesAdd(sumG, LanesLoad(g + at));
          sumB = LanesAdd(sumB, LanesLoad(b + at));
          sumA = LanesAdd(sumA, LanesLoad(a + at));
        }
        stretch.FinishFour(q, sumR, sumG, sumB, sumA, out);
      }
    }
    return;
  }
  SubSampleStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
  while (p < count) {
    p = stretch.Fill(p, out, [](int, int) {});
    // Each pixel's sub-samples summed in their order.
    int tap = 0;
    for (int q = 0; q < stretch.used; ++q)
      AimBilinearTap(taps, q, k, stretch.positions[q], size, mode);
    for (int q = 0; q < stretch.shaded; ++q) {
      Lanes sum = LanesZero();
      for (int e = 0; e < stretch.perPixel; ++e, ++tap)
        sum = LanesAdd(sum, taps.outside[tap] ? LanesZero() : BilinearFromTapsLanes(k, taps.Get(tap)));
      stretch.Finish(q, sum, out);
    }
  }
}

}  // namespace

int64_t SubSampledBandCells(const UvSource& uv, int count) {
  if (count < 1) return 0;
  // A row's sub-sample columns span less than count * scaleX UV-source
  // columns and its rows less than scaleY (the offsets lie inside a pixel);
  // the band adds the cell beyond each end, and a cell for the floors.
  const double w = std::ceil(static_cast<double>(count) * uv.scaleX) + 4.0;
  const double h = std::min(std::ceil(uv.scaleY) + 4.0, static_cast<double>(kMaxRowBandRows));
  const double cells = w * h;
  if (!(cells < static_cast<double>(kMaxRowBandCells))) return kMaxRowBandCells;
  return static_cast<int64_t>(cells);
}

// N x N sub-samples per pixel (2 <= N <= kMaxSamplesPerSide) from the row's
// shared decode of every UV-source pixel they read; Mipmap footprints share
// the row's probes.
template <bool kWide, ShadingPath kPath>
void ShadeSubSampledRows(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                         int count, Rgba* out, RowScratch& scratch) {
  // The path holds count >= 1 and N >= 2; both restated here, where the
  // compiler sees them, keep the row loops below as tight as they were when
  // these tests sat beside them.
  if (count < 1) return;
  const MapSettings& settings = *k.settings;
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  constexpr bool mip = kPath == ShadingPath::SubSampledMipmap;
  const int py = CentreCoord(y, uv.scaleY);
  int* const pxs = scratch.centres.Room(static_cast<size_t>(count));
  RowCentres(uv, xs, count, kWide, pxs);
  RowFootprints footprints;
  RowFootprints* shared = nullptr;
  if (mip && footprints.Init(uv, k, py, pxs, count, static_cast<double>(n), kWide,
                             scratch.footprints))
    shared = &footprints;
  double offsets[kMaxSamplesPerSide];
  SubSampleOffsets(n, offsets);
  FloorSplit rows[kMaxSamplesPerSide];
  for (int i = 0; i < n; ++i) rows[i] = SubSampleSplit(offsets[i], y, uv.scaleY);
  const size_t colCount = static_cast<size_t>(count) * static_cast<size_t>(n);
  FloorSplit* const cols = scratch.columns.Room(colCount);
  int split = 0;
  if (kWide) split = SubSampleSplitsWide(xs, count, n, offsets, uv.scaleX, cols);
  for (int p = split; p < count; ++p)
    for (int j = 0; j < n; ++j)
      cols[static_cast<size_t>(p) * n + j] = SubSampleSplit(offsets[j], xs[p], uv.scaleX);

  // The band of UV-source rows and columns every sub-sample of the row reads.
  const SplitSpan sx = SpanOf(cols, static_cast<int64_t>(colCount));
  const SplitSpan sy = SpanOf(rows, n);
  const int64_t w = int64_t{sx.hi} - sx.lo + 2;
  const int64_t h = int64_t{sy.hi} - sy.lo + 2;
  if (h > kMaxRowBandRows || w * h > kMaxRowBandCells) {
    for (int p = 0; p < count; ++p) {
      const int px = pxs[p];
      SubSampleGrid grid;
      grid.cols = &cols[static_cast<size_t>(p) * n];
      grid.rows = rows;
      grid.footprints = shared;
      out[p] = ShadeDecoded(uv, k, xs[p], y, px, py, DecodeUvInline(uv, settings, px, py), grid);
    }
    return;
  }
  const size_t cellCount = static_cast<size_t>(w * h);
  // Left as the last row wrote it: DecodeRect writes every cell.
  float* buv = scratch.band.Room(cellCount * 3);
  float* bc = buv + 2 * cellCount;
  DecodeRect(uv, settings, kWide, sx.lo, sy.lo, w, h, buv, bc);
  const DecodedCells cells{buv, bc, sx.lo, sy.lo, w, h};
  if (kLaneRegisters && kPath == ShadingPath::SubSampledBilinear && k.texels != nullptr) {
    ShadeSubSampledRow<kWide>(uv, k, py, pxs, count, n, rows, cols, cells, out);
    return;
  }
  if (kLaneRegisters && mip) {
    ShadeSubSampledMipRow<kWide>(uv, k, py, pxs, count, n, rows, cols, cells, shared, out,
                                 scratch);
    return;
  }
  SubSampleGrid grid;
  grid.rows = rows;
  grid.cells = &cells;
  grid.footprints = shared;
  for (int p = 0; p < count; ++p) {
    const int px = pxs[p];
    const UvSample d = cells.Has(px, py) ? cells.At(px, py) : DecodeUvInline(uv, settings, px, py);
    grid.cols = &cols[static_cast<size_t>(p) * n];
    out[p] = ShadeDecoded(uv, k, xs[p], y, px, py, d, grid);
  }
}

template void ShadeSubSampledRows<false, ShadingPath::SubSampledNearest>(
    const UvSource&, const SamplerConstants&, int, const int*, int, Rgba*, RowScratch&);
template void ShadeSubSampledRows<false, ShadingPath::SubSampledBilinear>(
    const UvSource&, const SamplerConstants&, int, const int*, int, Rgba*, RowScratch&);
template void ShadeSubSampledRows<false, ShadingPath::SubSampledMipmap>(
    const UvSource&, const SamplerConstants&, int, const int*, int, Rgba*, RowScratch&);
template void ShadeSubSampledRows<true, ShadingPath::SubSampledNearest>(
    const UvSource&, const SamplerConstants&, int, const int*, int, Rgba*, RowScratch&);
template void ShadeSubSampledRows<true, ShadingPath::SubSampledBilinear>(
    const UvSource&, const SamplerConstants&, int, const int*, int, Rgba*, RowScratch&);
template void ShadeSubSampledRows<true, ShadingPath::SubSampledMipmap>(
    const UvSource&, const SamplerConstants&, int, const int*, int, Rgba*, RowScratch&);
