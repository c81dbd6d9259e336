// A stretch of a row's N x N sub-sampled pixels made ready for sampling:
// each covered pixel's normalised coverage and own UV, its sub-samples'
// interpolated UVs and their texture positions, from the row's band of
// decoded cells. The bilinear and the Mipmap sub-sampled rows both sample
// from it: SubSampleStretch on the narrow lanes, SubSampleQuadStretch with
// four pixels at a time on the wide lanes.
#pragma once

#include <cstdint>

#include "core/PixelFinish.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/SubSampleUv.h"
#include "core/UvDecode.h"
#include "core/WideRowStages.h"
#include "core/WideSingleSamples.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

// The first stages of shading a row's N x N sub-sampled pixels (N at least
// 2), every sub-sample's cells in the row's band, a stretch of pixels at a
// time: each covered pixel's normalised coverage, then its sub-samples'
// cell sums, weights and own UV, then, in a loop of their own so that the
// divisions of many sub-samples are under way together, their texture
// positions. Uncovered pixels are written as transparent black on the way.
struct SubSampleStretch {
  static constexpr int kSamples = 256;
  static constexpr int kPixels = kSamples / 4;

  const UvSource* uv = nullptr;
  const SamplerConstants* k = nullptr;
  int py = 0;
  const int* pxs = nullptr;
  int count = 0;
  int n = 2;
  int perPixel = 4;
  const FloorSplit* rows = nullptr;
  const FloorSplit* cols = nullptr;
  const DecodedCells* cells = nullptr;
  float level = 1.0f;
  int64_t rowBase[kMaxSamplesPerSide];  // cell index of each sub-row's first row

  // What the last Fill found: `shaded` pixels with `used` sub-samples.
  int used = 0;
  int shaded = 0;
  float norms[kPixels];
  int pixels[kPixels];
  Lanes2 sums[kSamples];
  double wsums[kSamples];
  Lanes2 owns[kSamples];
  Lanes2 positions[kSamples];

  SubSampleStretch(const UvSource& source, const SamplerConstants& constants, int row,
                   const int* rowPxs, int pixelCount, int side, const FloorSplit* rowSplits,
                   const FloorSplit* colSplits, const DecodedCells& band)
      : uv(&source), k(&constants), py(row), pxs(rowPxs), count(pixelCount), n(side),
        perPixel(side * side), rows(rowSplits), cols(colSplits), cells(&band) {
    level = MaskLevelOf(*constants.settings);
    for (int i = 0; i < n; ++i) rowBase[i] = (int64_t{rows[i].index} - band.y0) * band.width;
  }

  // Fills the stretch from pixel p on; returns the first pixel it left.
  // onPixel(q, px) runs for each covered pixel, q its place in the stretch.
  template <class OnPixel>
  int Fill(int p, Rgba* out, OnPixel&& onPixel) {
    const MapSettings& settings = *k->settings;
    used = 0;
    shaded = 0;
    for (; p < count && used + perPixel <= kSamples; ++p) {
      const int px = pxs[p];
      const UvSample d =
          cells->Has(px, py) ? cells->At(px, py) : DecodeUvInline(*uv, settings, px, py);
      const float c = d.coverage;
      if (!(c > 0.0f)) {
        out[p] = Rgba{};
        continue;
      }
      onPixel(shaded, px);
      const CoveredUv covered = CoveredUvOf(d, level);
      norms[shaded] = covered.norm;
      pixels[shaded++] = p;
      const Lanes2 own = Lanes2OfFloats(covered.u, covered.v);
      const FloorSplit* pixelCols = cols + static_cast<int64_t>(p) * n;
      for (int i = 0; i < n; ++i) {
        const FloorSplit sy = rows[i];
        for (int j = 0; j < n; ++j, ++used) {
          const FloorSplit sx = pixelCols[j];
          WeightedCellSums(cells->Planes(), rowBase[i] + (int64_t{sx.index} - cells->x0), sx.frac,
                           sy.frac, sums[used], wsums[used]);
          owns[used] = own;
        }
      }
    }
    for (int q = 0; q < used; ++q)
      positions[q] = MapUvLanes(*k, InterpolatedUv(sums[q], wsums[q], owns[q]));
    return p;
  }

  // Pixel q of the stretch from its sub-samples' summed lanes.
  void Finish(int q, Lanes sum, Rgba* out) const {
    const Rgba total = RgbaOf(sum);
    out[pixels[q]] = FinishPixel(*k->settings, n, norms[q], total.r, total.g, total.b, total.a);
  }
};

// SubSampleStretch's stages with the sub-samples' UVs and mappings on four
// double lanes: the covered pixels are taken four at a time, and sub-sample
// e of the four sits side by side in the positions (SubSampleQuadPlace).
// The last group of a stretch is filled up with copies of its last pixel,
// whose positions are worked out and not used.
struct SubSampleQuadStretch {
  static constexpr int kSamples = 256;
  static constexpr int kPixels = 64;  // four times N x N fit kSamples for N >= 2

  const UvSource* uv = nullptr;
  const SamplerConstants* k = nullptr;
  int py = 0;
  const int* pxs = nullptr;
  int count = 0;
  int n = 2;
  int perPixel = 4;
  int maxPixels = 4;  // pixels per stretch, a multiple of four
  const FloorSplit* cols = nullptr;
  const DecodedCells* cells = nullptr;
  float level = 1.0f;
  int64_t rowBase[kMaxSamplesPerSide];  // cell index of each sub-row's first row
  double rowFrac[kMaxSamplesPerSide];

  // What the last Fill found: `shaded` pixels in `groups` groups of four,
  // `used` positions.
  int used = 0;
  int shaded = 0;
  int groups = 0;
  float norms[kPixels];
  int pixels[kPixels];
  alignas(32) double ownU[kPixels];
  alignas(32) double ownV[kPixels];
  alignas(32) int64_t colCell[kMaxSamplesPerSide * kPixels];
  alignas(32) double colFrac[kMaxSamplesPerSide * kPixels];
  alignas(32) double s[kSamples];
  alignas(32) double t[kSamples];

  SubSampleQuadStretch(const UvSource& source, const SamplerConstants& constants, int row,
                       const int* rowPxs, int pixelCount, int side, const FloorSplit* rowSplits,
                       const FloorSplit* colSplits, const DecodedCells& band)
      : uv(&source), k(&constants), py(row), pxs(rowPxs), count(pixelCount), n(side),
        perPixel(side * side), maxPixels((kSamples / (side * side)) & ~3), cols(colSplits),
        cells(&band) {
    level = MaskLevelOf(*constants.settings);
    for (int i = 0; i < n; ++i) {
      rowBase[i] = (int64_t{rowSplits[i].index} - band.y0) * band.width;
      rowFrac[i] = rowSplits[i].frac;
    }
  }

  // Whether the stretch takes N x N sub-samples.
  static bool Fits(int side) {
    return side >= 2 && side <= kMaxSamplesPerSide && 4 * side * side <= kSamples;
  }

  int Place(int q, int e) const { return SubSampleQuadPlace(perPixel, q, e); }

  // Fills the stretch from pixel p on; returns the first pixel it left.
  // onPixel(q, px) runs for each covered pixel, q its place in the stretch.
  template <class OnPixel>
  int Fill(int p, Rgba* out, OnPixel&& onPixel) {
    const MapSettings& settings = *k->settings;
    shaded = 0;
    // Pixel p's place, columns and callback, its coverage and UV made.
    const auto take = [&](int px) {
      onPixel(shaded, px);
      pixels[shaded] = p;
      const FloorSplit* pixelCols = cols + static_cast<int64_t>(p) * n;
      for (int j = 0; j < n; ++j) {
        colCell[j * kPixels + shaded] = int64_t{pixelCols[j].index} - cells->x0;
        colFrac[j * kPixels + shaded] = pixelCols[j].frac;
      }
      ++shaded;
    };
    while (p < count && shaded < maxPixels) {
      const int px = pxs[p];
      // Eight neighbouring covered cells of the band at once.
      if (count - p >= 8 && maxPixels - shaded >= 8 && cells->HasRun(px, py, 8) &&
          ConsecutiveWide(pxs + p)) {
        const int64_t i = cells->Index(px, py);
        if (CoveredPixelsWide(cells->uv + 2 * i, cells->c + i, level, norms + shaded,
                              ownU + shaded, ownV + shaded)) {
          for (int l = 0; l < 8; ++l, ++p) take(px + l);
          continue;
        }
      }
      const UvSample d =
          cells->Has(px, py) ? cells->At(px, py) : DecodeUvInline(*uv, settings, px, py);
      const float c = d.coverage;
      if (!(c > 0.0f)) {
        out[p++] = Rgba{};
        continue;
      }
      const CoveredUv covered = CoveredUvOf(d, level);
      norms[shaded] = covered.norm;
      ownU[shaded] = static_cast<double>(covered.u);
      ownV[shaded] = static_cast<double>(covered.v);
      take(px);
      ++p;
    }
    groups = (shaded + 3) / 4;
    for (int q = shaded; q < 4 * groups; ++q) {
      norms[q] = norms[q - 1];
      ownU[q] = ownU[q - 1];
      ownV[q] = ownV[q - 1];
      for (int j = 0; j < n; ++j) {
        colCell[j * kPixels + q] = colCell[j * kPixels + q - 1];
        colFrac[j * kPixels + q] = colFrac[j * kPixels + q - 1];
      }
    }
    used = 4 * groups * perPixel;
    SubSampleQuads quads;
    quads.cells = cells->Planes();
    quads.n = n;
    quads.rowBase = rowBase;
    quads.rowFrac = rowFrac;
    quads.colCell = colCell;
    quads.colFrac = colFrac;
    quads.stride = kPixels;
    quads.ownU = ownU;
    quads.ownV = ownV;
    SubSamplePositionsWide(*k, quads, groups, s, t);
    return p;
  }

  // Pixel q of the stretch from its sub-samples' summed lanes.
  void Finish(int q, Lanes sum, Rgba* out) const {
    const Rgba total = RgbaOf(sum);
    out[pixels[q]] = FinishPixel(*k->settings, n, norms[q], total.r, total.g, total.b, total.a);
  }

  // Pixels q .. q + 3 of the stretch (those it holds) from their
  // sub-samples' sums, a pixel to a lane.
  void FinishFour(int q, Lanes sumR, Lanes sumG, Lanes sumB, Lanes sumA, Rgba* out) const {
    FinishFourPixels(*k->settings, n, sumR, sumG, sumB, sumA, norms + q, pixels + q,
                     shaded - q < 4 ? shaded - q : 4, out);
  }
};
