#include "core/PixelShader.h"

#include <cstdint>
#include <vector>

#include "core/AnisoPlan.h"
#include "core/BilinearTapsWide.h"
#include "core/MipTaps.h"
#include "core/PixelFinish.h"
#include "core/RowKernels.h"
#include "core/RowShading.h"
#include "core/SamplerConstants.h"
#include "core/ShadeDecoded.h"
#include "core/SubSampleUv.h"
#include "core/UvDecode.h"
#include "core/lanes/Lanes.h"

namespace {

// The widest block of UV-source pixels decoded at once for one pixel; a
// sub-sample grid spread wider (a UV source far larger than the output)
// decodes per sub-sample.
constexpr int kMaxBlockSide = 18;

// One pixel's decoded UV-source pixels for its sub-samples.
struct DecodedBlock {
  // Left unset until Fill: only the cells it decodes are read.
  float cellUv[2 * kMaxBlockSide * kMaxBlockSide];
  float cellC[kMaxBlockSide * kMaxBlockSide];

  bool Fill(const UvSource& uv, const SamplerConstants& k, const FloorSplit* cols,
            const FloorSplit* rows, int n, DecodedCells& cells) {
    const SplitSpan sx = SpanOf(cols, n);
    const SplitSpan sy = SpanOf(rows, n);
    const int64_t w = int64_t{sx.hi} - sx.lo + 2;
    const int64_t h = int64_t{sy.hi} - sy.lo + 2;
    if (w > kMaxBlockSide || h > kMaxBlockSide) return false;
    DecodeRect(uv, *k.settings, k.wideLanes, sx.lo, sy.lo, w, h, cellUv, cellC);
    cells = DecodedCells{cellUv, cellC, sx.lo, sy.lo, w, h};
    return true;
  }
};


// The coverage-weighted bilinear UV between the four cells from (x, y), with
// U and V as two double lanes: each lane runs the scalar sequence, so both
// values are the scalar ones. The result is `keep` when the weights sum to
// no more than 1e-6.
VELUND_ALWAYS_INLINE Lanes2 InterpolateCellsAt(const DecodedCells& cells, int64_t ia, double fx,
                                               double fy, Lanes2 keep) {
  Lanes2 sums;
  double wsum;
  WeightedCellSums(cells.Planes(), ia, fx, fy, sums, wsum);
  return InterpolatedUv(sums, wsum, keep);
}

VELUND_ALWAYS_INLINE Lanes2 InterpolateCellsLanes(const DecodedCells& cells, int x, int y,
                                                  double fx, double fy, Lanes2 keep) {
  return InterpolateCellsAt(cells, cells.Index(x, y), fx, fy, keep);
}

VELUND_ALWAYS_INLINE void InterpolateCells(const DecodedCells& cells, int x, int y, double fx,
                                           double fy, double& u, double& v) {
  const Lanes2 d = InterpolateCellsLanes(cells, x, y, fx, fy, Lanes2Of(u, v));
  u = LaneX(d);
  v = LaneY(d);
}

}  // namespace

namespace {

// Sub-sample (i, j)'s UV: bilinear between UV-source pixel centres, each
// neighbour weighted by its coverage, so uncovered neighbours add nothing.
// The split positions and decoded cells come from the grid (per pixel or
// per row); a grid wider than the stack arrays works them out here.
VELUND_ALWAYS_INLINE void SubSampleUvAt(const UvSource& uv, const MapSettings& settings,
                                        const SubSampleGrid& grid, int x, int y, double nd,
                                        float uPix, float vPix, int i, int j, double& u,
                                        double& v) {
  u = uPix;
  v = vPix;
  const bool small = grid.cols != nullptr && grid.rows != nullptr;
  const DecodedCells* cells = grid.cells;
  const FloorSplit sx =
      small ? grid.cols[j]
            : SplitFloor((((j + 0.5) / nd) + static_cast<double>(x)) * uv.scaleX - 0.5);
  const FloorSplit sy =
      small ? grid.rows[i]
            : SplitFloor((((i + 0.5) / nd) + static_cast<double>(y)) * uv.scaleY - 0.5);
  const double fx = sx.frac;
  const double fy = sy.frac;
  if (kLaneRegisters && cells) {
    InterpolateCells(*cells, sx.index, sy.index, fx, fy, u, v);
    return;
  }
  const auto cell = [&](int cx, int cy) {
    return cells ? cells->At(cx, cy) : DecodeUvInline(uv, settings, cx, cy);
  };
  const UvSample a = cell(sx.index, sy.index);
  const UvSample b = cell(sx.index + 1, sy.index);
  const UvSample cc = cell(sx.index, sy.index + 1);
  const UvSample dd = cell(sx.index + 1, sy.index + 1);
  const double w00 = (1.0 - fy) * (1.0 - fx);
  const double w10 = (1.0 - fy) * fx;
  const double w01 = (1.0 - fx) * fy;
  const double w11 = fy * fx;
  const double wsum = ((static_cast<double>(b.coverage) * w10 +
                        static_cast<double>(a.coverage) * w00) +
                       static_cast<double>(cc.coverage) * w01) +
                      static_cast<double>(dd.coverage) * w11;
  if (wsum > 1e-6) {
    const double su = ((w10 * b.uPremul + w00 * a.uPremul) + w01 * cc.uPremul) + w11 * dd.uPremul;
    const double sv = ((w10 * b.vPremul + w00 * a.vPremul) + w01 * cc.vPremul) + w11 * dd.vPremul;
    u = ClampUv(static_cast<float>(su / wsum));
    v = ClampUv(static_cast<float>(sv / wsum));
  }
}

// The sums of pixel (x, y)'s N x N sub-samples (N >= 2), each channel summed
// from zero in the sub-samples' order; plan is the pixel's Mipmap plan, or
// null for the other filters.
VELUND_ALWAYS_INLINE Rgba SubSampleSums(const UvSource& uv, const SamplerConstants& k, int x, int y,
                                        float uPix, float vPix, int n, const SubSampleGrid& grid,
                                        const AnisoPlan* plan) {
  const MapSettings& settings = *k.settings;
  const double nd = static_cast<double>(n);
  if (kLaneRegisters && k.path == ShadingPath::SubSampledBilinear && grid.cells != nullptr &&
      grid.cols != nullptr && grid.rows != nullptr) {
    // U and V as lanes from the cells through the mapping to the sample.
    const Lanes2 own = Lanes2OfFloats(uPix, vPix);
    Lanes sum = LanesZero();
    for (int i = 0; i < n; ++i) {
      const FloorSplit sy = grid.rows[i];
      for (int j = 0; j < n; ++j) {
        const FloorSplit sx = grid.cols[j];
        const Lanes2 uvs =
            InterpolateCellsLanes(*grid.cells, sx.index, sy.index, sx.frac, sy.frac, own);
        sum = LanesAdd(sum, SampleBilinearLanes(k, MapUvLanes(k, uvs)));
      }
    }
    return RgbaOf(sum);
  }
  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  const auto add = [&](const Rgba& sample) {
    sumR += sample.r;
    sumG += sample.g;
    sumB += sample.b;
    sumA += sample.a;
  };
  if (n <= kMaxSamplesPerSide && plan == nullptr) {
    // All sub-sample positions first, mapped in one batch, then sampled:
    // the same values, with the divisions of different sub-samples overlapping.
    double subU[kMaxSamplesPerSide * kMaxSamplesPerSide];
    double subV[kMaxSamplesPerSide * kMaxSamplesPerSide];
    double subS[kMaxSamplesPerSide * kMaxSamplesPerSide];
    double subT[kMaxSamplesPerSide * kMaxSamplesPerSide];
    int m = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j, ++m)
        SubSampleUvAt(uv, settings, grid, x, y, nd, uPix, vPix, i, j, subU[m], subV[m]);
    MapUvBatch(k, m, subU, subV, subS, subT);
    SampleTextureBatch(k, k.filter, m, subS, subT, [&](int, const Rgba& sample) { add(sample); });
  } else {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double u = 0.0;
        double v = 0.0;
        SubSampleUvAt(uv, settings, grid, x, y, nd, uPix, vPix, i, j, u, v);
        add(plan ? SampleAnisoPlanned(k, *plan, u, v) : SampleTextureWith(k, k.filter, u, v));
      }
    }
  }
  return Rgba{sumR, sumG, sumB, sumA};
}

}  // namespace

Rgba ShadeDecoded(const UvSource& uv, const SamplerConstants& k, int x, int y, int px, int py,
                  const UvSample& d, const SubSampleGrid& grid) {
  const MapSettings& settings = *k.settings;
  const float c = d.coverage;

  if (settings.output == OutputMode::DiagnosticMask) return DiagnosticMask(c);
  if (!(c > 0.0f)) {
    Rgba out;
    if (settings.output == OutputMode::DiagnosticUv) out.a = 1.0f;
    return out;
  }
  const CoveredUv own = CoveredUvOf(d, MaskLevelOf(settings));
  if (settings.output == OutputMode::CleanUv) return Rgba{own.u, own.v, 0.0f, own.norm};
  if (settings.output == OutputMode::DiagnosticUv) return DiagnosticUv(settings, own.u, own.v);

  // Mapped texture: N x N sub-samples, each with its own interpolated UV.
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  // The footprint is estimated once per pixel; each sub-sample covers 1/N of
  // it, and what the anisotropic samples take from it is the same for every
  // sub-sample.
  const bool mip = k.filter == FilterMode::Mipmap;
  AnisoPlan plan;
  if (mip) {
    const PixelFootprint pf = grid.footprints
                                  ? grid.footprints->At(px)
                                  : PixelFootprintAt(uv, k, px, py, static_cast<double>(n));
    plan = PlanAnisoWith(k, pf.dX, pf.dY, pf.lenX, pf.lenY);
  }
  if (n == 1) {
    const Rgba sample = mip ? SampleAnisoPlanned(k, plan, own.u, own.v)
                            : SampleTextureWith(k, k.filter, own.u, own.v);
    return FinishOneSample(settings, own.norm, sample);
  }
  const Rgba sums = SubSampleSums(uv, k, x, y, own.u, own.v, n, grid, mip ? &plan : nullptr);
  return FinishPixel(settings, n, own.norm, sums.r, sums.g, sums.b, sums.a);
}

Rgba ShadePixel(const UvSource& uv, const TextureSource& texture, const MapSettings& settings, int x,
                int y) {
  return ShadePixelWith(uv, MakeSamplerConstants(texture, settings), x, y);
}

Rgba ShadePixelWith(const UvSource& uv, const SamplerConstants& k, int x, int y) {
  const MapSettings& settings = *k.settings;
  const int px = CentreCoord(x, uv.scaleX);
  const int py = CentreCoord(y, uv.scaleY);
  const UvSample d = DecodeUvInline(uv, settings, px, py);
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  if (settings.output == OutputMode::MappedTexture && n > 1 && n <= kMaxSamplesPerSide &&
      d.coverage > 0.0f) {
    // The sub-sample grid's split positions depend on the column (row) alone,
    // and the decoded UV-source pixels they touch form a small block: each is
    // decoded once per pixel, not once per sub-sample.
    double offsets[kMaxSamplesPerSide];
    FloorSplit cols[kMaxSamplesPerSide];
    FloorSplit rows[kMaxSamplesPerSide];
    SubSampleOffsets(n, offsets);
    for (int j = 0; j < n; ++j) cols[j] = SubSampleSplit(offsets[j], x, uv.scaleX);
    for (int i = 0; i < n; ++i) rows[i] = SubSampleSplit(offsets[i], y, uv.scaleY);
    DecodedBlock block;
    DecodedCells cells;
    SubSampleGrid grid;
    grid.cols = cols;
    grid.rows = rows;
    if (block.Fill(uv, k, cols, rows, n, cells)) grid.cells = &cells;
    return ShadeDecoded(uv, k, x, y, px, py, d, grid);
  }
  return ShadeDecoded(uv, k, x, y, px, py, d, SubSampleGrid{});
}

namespace {

// A row's pixels one at a time.
void ShadeRowPixelByPixel(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out, RowScratch& /*scratch*/) {
  for (int p = 0; p < count; ++p) out[p] = ShadePixelWith(uv, k, xs[p], y);
}

}  // namespace

RowKernel ChooseRowKernel(const SamplerConstants& k) {
  const bool wide = k.wideLanes;
  switch (k.path) {
    case ShadingPath::OneSampleNearest:
    case ShadingPath::OneSampleBilinear:
      return wide ? ShadeSingleSampleRow<true> : ShadeSingleSampleRow<false>;
    case ShadingPath::Unmapped:
    case ShadingPath::PerPixel:
      // Only sub-sample grids share decoded rows, and only Mipmap footprints
      // probes; every other pixel decodes once.
      return ShadeRowPixelByPixel;
    case ShadingPath::OneSampleMipmap:
      return wide ? ShadeOneSampleMipRow<true> : ShadeOneSampleMipRow<false>;
    case ShadingPath::SubSampledNearest:
      return wide ? ShadeSubSampledRows<true, ShadingPath::SubSampledNearest>
                  : ShadeSubSampledRows<false, ShadingPath::SubSampledNearest>;
    case ShadingPath::SubSampledBilinear:
      return wide ? ShadeSubSampledRows<true, ShadingPath::SubSampledBilinear>
                  : ShadeSubSampledRows<false, ShadingPath::SubSampledBilinear>;
    case ShadingPath::SubSampledMipmap:
      break;
  }
  return wide ? ShadeSubSampledRows<true, ShadingPath::SubSampledMipmap>
              : ShadeSubSampledRows<false, ShadingPath::SubSampledMipmap>;
}

void ReserveRowScratch(RowScratch& scratch, const UvSource& uv, const SamplerConstants& k,
                       int count) {
  const size_t width = count > 0 ? static_cast<size_t>(count) : 0;
  scratch.xs.Room(width);
  scratch.shaded.Room(width);
  const bool mip = k.path == ShadingPath::OneSampleMipmap || k.path == ShadingPath::SubSampledMipmap;
  const bool subSampled = k.path == ShadingPath::SubSampledNearest ||
                          k.path == ShadingPath::SubSampledBilinear ||
                          k.path == ShadingPath::SubSampledMipmap;
  if (!mip && !subSampled) return;
  scratch.centres.Room(width);
  if (mip) {
    ReserveRowFootprints(scratch.footprints, count);
    if (k.wideLanes) scratch.ReserveMip(k);
  }
  if (subSampled) {
    const int n = k.settings->samplesPerSide > 1 ? k.settings->samplesPerSide : 1;
    scratch.columns.Room(width * static_cast<size_t>(n));
    scratch.band.Room(3 * static_cast<size_t>(SubSampledBandCells(uv, count)));
  }
}

bool MakeLevelRefs(const SamplerConstants& k, MipLevelRef* refs) {
  if (k.path != ShadingPath::OneSampleMipmap && k.path != ShadingPath::SubSampledMipmap)
    return false;
  if (k.texture->pyramid == nullptr || k.levelCount < 0 || k.levelCount >= kMaxLevelRefs)
    return false;
  for (int l = 0; l <= k.levelCount; ++l)
    refs[l] = MipLevelOf(k.texture->pixels, *k.texture->pyramid, l);
  return true;
}

void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out) {
  RowScratch scratch;
  ShadeRowWith(uv, k, y, xs, count, out, scratch);
}

void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out, RowScratch& scratch) {
  if (count < 1) return;
  const RowKernel kernel = ChooseRowKernel(k);
  MipLevelRef refs[kMaxLevelRefs];
  if (k.levelRefs == nullptr && MakeLevelRefs(k, refs)) {
    // The pyramid's levels found once for the row's plans.
    SamplerConstants rowK = k;
    rowK.levelRefs = refs;
    kernel(uv, rowK, y, xs, count, out, scratch);
    return;
  }
  kernel(uv, k, y, xs, count, out, scratch);
}
