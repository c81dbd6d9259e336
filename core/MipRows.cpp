// Mipmap rows: one sample per pixel, or N x N sub-samples from the
// sub-sampled rows' band, each covered pixel's footprint plan made from the
// row's shared probes, its samples taken from the pyramid's levels.
#include <cstdint>

#include "core/AnisoPlan.h"
#include "core/BilinearTapsWide.h"
#include "core/FootprintPlansWide.h"
#include "core/MipRowScratch.h"
#include "core/MipTapStretch.h"
#include "core/MipTaps.h"
#include "core/PixelFinish.h"
#include "core/RowKernels.h"
#include "core/ShadeDecoded.h"
#include "core/SubSampleStretch.h"
#include "core/WideRowStages.h"
#include "core/WideSingleSamples.h"
#include "core/lanes/WideLanes.h"

namespace {

// The plan of a pixel's N x N sub-samples: the footprint is estimated once
// per pixel, and each sub-sample covers 1/N of it.
AnisoPlan SubSamplePlan(const UvSource& uv, const SamplerConstants& k, RowFootprints* footprints,
                        int px, int py, int n) {
  const PixelFootprint pf = footprints ? footprints->AtInline(px)
                                       : PixelFootprintAt(uv, k, px, py, static_cast<double>(n));
  return PlanAnisoWith(k, pf.dX, pf.dY, pf.lenX, pf.lenY);
}

// The batch's pixels shaded into out, the batch left empty.
VELUND_WIDE void ShadeBilinearPixelBatch(const SamplerConstants& k, int n, BilinearPixelBatch& batch,
                                         Rgba* out) {
  const int m = batch.count;
  if (m < 1) return;
  batch.count = 0;
  const int perPixel = batch.perPixel;
  // The last group of four filled up with copies of its last pixel.
  const int groups = (m + 3) / 4;
  for (int q = m; q < 4 * groups; ++q) {
    batch.norms[q] = batch.norms[q - 1];
    for (int e = 0; e < perPixel; ++e) {
      batch.s[SubSampleQuadPlace(perPixel, q, e)] = batch.s[SubSampleQuadPlace(perPixel, q - 1, e)];
      batch.t[SubSampleQuadPlace(perPixel, q, e)] = batch.t[SubSampleQuadPlace(perPixel, q - 1, e)];
    }
  }
  const int used = 4 * groups * perPixel;
  const Lanes2 size = Lanes2Of(k.texture->fullWidth, k.texture->fullHeight);
  AimBilinearStretchWide(batch.taps, used, k, batch.s, batch.t, size, k.settings->outside);
  BlendTapStretchWide(k, batch.taps, used, batch.r, batch.g, batch.b, batch.a);
  for (int q = 0; q < m; q += 4) {
    Lanes sumR = LanesZero(), sumG = LanesZero(), sumB = LanesZero(), sumA = LanesZero();
    for (int e = 0; e < perPixel; ++e) {
      const int at = SubSampleQuadPlace(perPixel, q, e);
      sumR = LanesAdd(sumR, LanesLoad(batch.r + at));
      sumG = LanesAdd(sumG, LanesLoad(batch.g + at));
      sumB = LanesAdd(sumB, LanesLoad(batch.b + at));
      sumA = LanesAdd(sumA, LanesLoad(batch.a + at));
    }
    FinishFourPixels(*k.settings, n, sumR, sumG, sumB, sumA, batch.norms + q, batch.places + q,
                     m - q, out);
  }
}

// The group's pixels shaded into out, the group left empty.
VELUND_WIDE void ShadeMipPixelGroup(const SamplerConstants& k, int n, MipStretchScratch& scratch,
                                    MipPixelGroup& group, Rgba* out) {
  const int m = group.n;
  if (m < 1) return;
  alignas(32) float sum[4][8];
  SumMipPixelGroupWide(k, scratch, group, n * n, sum);
  for (int l = 0; l < m; l += 4)
    FinishFourPixels(*k.settings, n, LanesLoad(sum[0] + l), LanesLoad(sum[1] + l),
                     LanesLoad(sum[2] + l), LanesLoad(sum[3] + l), group.norm + l, group.place + l,
                     m - l, out);
}

// ShadeSubSampledMipRow on the wide lanes, a pixel to a lane: each covered
// pixel of a stretch goes, with its sub-samples' positions, to the group of
// its plan's taps and levels (or, sampling bilinear, to the bilinear batch);
// a full group or batch is shaded at once, the rest at the row's end.
VELUND_WIDE void ShadeSubSampledMipPixels(const UvSource& uv, const SamplerConstants& k, int py,
                                          const int* pxs, int count, int n, const FloorSplit* rows,
                                          const FloorSplit* cols, const DecodedCells& cells,
                                          RowFootprints* footprints, Rgba* out,
                                          MipRowScratch& rowScratch) {
  // The plans of four pixels at a time from the row's probe planes, where
  // it has them; FootprintPlansWide writes whole groups of four.
  ProbePlanes planes;
  const bool planesWide =
      footprints != nullptr && FootprintPlansWideFit(k) && footprints->Planes(planes);
  if (planesWide) PrepareFootprintPlans(k, planes);
  AnisoPlan plans[SubSampleQuadStretch::kPixels + 3];
  int32_t planCells[SubSampleQuadStretch::kPixels + 3];
  int planPixels[SubSampleQuadStretch::kPixels];
  const auto plan = [&](int q, int px) {
    planPixels[q] = px;
    if (planesWide)
      planCells[q] = static_cast<int32_t>(footprints->Cell(px));
    else
      plans[q] = SubSamplePlan(uv, k, footprints, px, py, n);
  };
  MipPixelScratch* const scratch = &rowScratch.pixels;
  BilinearPixelBatch* const batch = &rowScratch.batch;
  MipStretchScratch& lanes = scratch->stretch;
  const bool grouped = lanes.levelsMade || MipLevelLanesFor(k, lanes);
  SubSampleQuadStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
  const int perPixel = stretch.perPixel;
  batch->perPixel = perPixel;
  batch->maxPixels = stretch.maxPixels;
  batch->count = 0;
  for (MipPixelGroup& g : scratch->groups) {
    g.key = -1;
    g.n = 0;
  }
  int p = 0;
  while (p < count) {
    p = stretch.Fill(p, out, plan);
    const int m = stretch.shaded;
    if (planesWide && m > 0) {
      // Each plan from the lanes where they settle it, else one at a time.
      for (int e = m; e < m + 3; ++e) planCells[e] = planCells[m - 1];
      for (int q = 0; q < m; q += 4) {
        const int settled = FootprintPlansWide(k, planes, planCells + q, plans + q);
        for (int e = q; e < q + 4 && e < m; ++e)
          if (!((settled >> (e - q)) & 1))
            plans[e] = SubSamplePlan(uv, k, footprints, planPixels[e], py, n);
      }
    }
    for (int q = 0; q < m; ++q) {
      const AnisoPlan& own = plans[q];
      const int32_t key = grouped ? MipGroupKey(k, own) : -1;
      if (key >= 0) {
        MipPixelGroup* group = MipGroupOf(scratch->groups, key, [&](MipPixelGroup& full) {
          ShadeMipPixelGroup(k, n, lanes, full, out);
        });
        const int j = group->n++;
        if (j == 0) group->plan = own;
        group->place[j] = stretch.pixels[q];
        group->norm[j] = stretch.norms[q];
        group->mx[j] = own.major.x;
        group->my[j] = own.major.y;
        group->frac[j] = own.frac;
        for (int e = 0; e < perPixel; ++e) {
          const int at = stretch.Place(q, e);
          group->s[e][j] = stretch.s[at];
          group->t[e][j] = stretch.t[at];
        }
        if (group->n == 8) ShadeMipPixelGroup(k, n, lanes, *group, out);
      } else if (own.kind == AnisoPlan::Bilinear && k.texels != nullptr) {
        BilinearPixelBatch& b = *batch;
        const int j = b.count++;
        b.norms[j] = stretch.norms[q];
        b.places[j] = stretch.pixels[q];
        for (int e = 0; e < perPixel; ++e) {
          const int at = stretch.Place(q, e);
          b.s[SubSampleQuadPlace(perPixel, j, e)] = stretch.s[at];
          b.t[SubSampleQuadPlace(perPixel, j, e)] = stretch.t[at];
        }
        if (b.count == b.maxPixels) ShadeBilinearPixelBatch(k, n, b, out);
      } else {
        Lanes sum = LanesZero();
        for (int e = 0; e < perPixel; ++e) {
          const int at = stretch.Place(q, e);
          sum = LanesAdd(sum, SampleAnisoMappedLanes(k, own, Lanes2Of(stretch.s[at], stretch.t[at])));
        }
        stretch.Finish(q, sum, out);
      }
    }
  }
  for (MipPixelGroup& g : scratch->groups) ShadeMipPixelGroup(k, n, lanes, g, out);
  ShadeBilinearPixelBatch(k, n, *batch, out);
}

// ShadeDecoded's one-sample Mipmap pixels of a row in stretches: each covered
// pixel's UV, plan and texture position first, then the stretch's samples
// together on the wide lanes, then each pixel finished.
// Built for AVX2 (run only where the wide lanes are chosen), so that the
// plans' rounding is the processor's own instruction, the same value.
VELUND_WIDE void ShadeOneSampleMipStretches(const UvSource& uv, const SamplerConstants& k, int py,
                                            const int* pxs, int count, RowFootprints* footprints,
                                            Rgba* out, MipStretchScratch& scratch) {
  constexpr int kStretch = 64;
  const MapSettings& settings = *k.settings;
  const float level = MaskLevelOf(settings);
  // The plans of four pixels at a time from the row's probe planes, where it has them.
  ProbePlanes planes;
  const bool planesWide =
      footprints != nullptr && FootprintPlansWideFit(k) && footprints->Planes(planes);
  if (planesWide) PrepareFootprintPlans(k, planes);
  // FootprintPlansWide writes whole groups of four.
  AnisoPlan plans[kStretch + 3];
  int32_t cells[kStretch + 3];
  Lanes2 positions[kStretch];
  Lanes samples[kStretch];
  float norms[kStretch];
  int pixels[kStretch];
  // Eight neighbouring covered pixels at a time from the row's cells, without fine-tuning.
  const bool eights = planesWide && !settings.fineTune;
  const double mapMin[2] = {settings.uMin, settings.vMin};
  const double mapWidth[2] = {k.uWidth, k.vWidth};
  const bool mapFlip[2] = {settings.flipU, settings.vGoesUp};
  int p = 0;
  while (p < count) {
    int m = 0;
    for (; p < count && m < kStretch; ++p) {
      const int px = pxs[p];
      if (eights && count - p >= 8 && kStretch - m >= 8 && ConsecutiveWide(pxs + p)) {
        const int64_t i = footprints->Cell(px);
        alignas(32) double s[8], t[8];
        if (CoveredPositionsWide(footprints->RowUv() + 2 * i, footprints->RowCoverage() + i, level,
                                 mapMin, mapWidth, mapFlip, norms + m, s, t)) {
          for (int j = 0; j < 8; ++j) {
            positions[m + j] = Lanes2Of(s[j], t[j]);
            cells[m + j] = static_cast<int32_t>(i + j);
          }
          StorePlacesWide(p, pixels + m);
          m += 8;
          p += 7;
          continue;
        }
      }
      // The pixel's own decode is the footprint's centre cell, decoded with the row.
      UvSample d;
      if (footprints == nullptr || !footprints->Decoded(px, d))
        d = DecodeUvInline(uv, settings, px, py);
      const float c = d.coverage;
      if (!(c > 0.0f)) {
        out[p] = Rgba{};
        continue;
      }
      const CoveredUv own = CoveredUvOf(d, level);
      norms[m] = own.norm;
      positions[m] = MapUvLanes(k, Lanes2Of(own.u, own.v));
      if (planesWide) cells[m] = static_cast<int32_t>(footprints->Cell(px));
      pixels[m++] = p;
    }
    // Each plan from the lanes where they settle it, else one at a time.
    if (planesWide && m > 0)
      for (int e = m; e < m + 3; ++e) cells[e] = cells[m - 1];
    for (int q = 0; q < m; q += 4) {
      const int settled = planesWide ? FootprintPlansWide(k, planes, cells + q, plans + q) : 0;
      if (settled == 0xF) continue;
      for (int e = q; e < q + 4 && e < m; ++e) {
        if ((settled >> (e - q)) & 1) continue;
        const int px = pxs[pixels[e]];
        const PixelFootprint pf =
            footprints ? footprints->AtInline(px) : PixelFootprintAt(uv, k, px, py, 1.0);
        plans[e] = PlanAnisoWith(k, pf.dX, pf.dY, pf.lenX, pf.lenY);
      }
    }
    SampleAnisoStretchWide(k, scratch, plans, 1, positions, m, samples);
    int q = 0;
    for (; q + 8 <= m; q += 8) {
      // Samples to channels: pixel j in lane j.
      const WideChannels c = WideChannelsOf(samples + q);
      FinishSinglesLanes(settings.maskToAlpha, WideLoad(norms + q), pixels + q, c.r, c.g, c.b, c.a,
                         out);
    }
    for (; q < m; ++q) out[pixels[q]] = FinishOneSample(settings, norms[q], RgbaOf(samples[q]));
  }
}

}  // namespace

// Mapped-texture pixels of a row with N x N Mipmap sub-samples: each
// covered pixel's footprint plan is made as the stretch is filled, then its
// sub-samples are sampled from their positions. ShadeDecoded's values.
template <bool kWide>
void ShadeSubSampledMipRow(const UvSource& uv, const SamplerConstants& k, int py, const int* pxs,
                           int count, int n, const FloorSplit* rows, const FloorSplit* cols,
                           const DecodedCells& cells, RowFootprints* footprints, Rgba* out,
                           RowScratch& scratch) {
  if (kWide && SubSampleQuadStretch::Fits(n) && n * n <= MipPixelGroup::kMaxSubSamples) {
    ShadeSubSampledMipPixels(uv, k, py, pxs, count, n, rows, cols, cells, footprints, out,
                             scratch.Mip());
    return;
  }
  AnisoPlan plans[SubSampleStretch::kPixels];
  const auto plan = [&](int q, int px) { plans[q] = SubSamplePlan(uv, k, footprints, px, py, n); };
  SubSampleStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
  int p = 0;
  while (p < count) {
    p = stretch.Fill(p, out, plan);
    int sample = 0;
    for (int q = 0; q < stretch.shaded; ++q) {
      Lanes sum = LanesZero();
      for (int e = 0; e < stretch.perPixel; ++e, ++sample)
        sum = LanesAdd(sum, SampleAnisoMappedLanes(k, plans[q], stretch.positions[sample]));
      stretch.Finish(q, sum, out);
    }
  }
}

template void ShadeSubSampledMipRow<false>(const UvSource&, const SamplerConstants&, int,
                                           const int*, int, int, const FloorSplit*,
                                           const FloorSplit*, const DecodedCells&, RowFootprints*,
                                           Rgba*, RowScratch&);
template void ShadeSubSampledMipRow<true>(const UvSource&, const SamplerConstants&, int, const int*,
                                          int, int, const FloorSplit*, const FloorSplit*,
                                          const DecodedCells&, RowFootprints*, Rgba*,
                                          RowScratch&);

template <bool kWide>
void ShadeOneSampleMipRow(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out, RowScratch& scratch) {
  const int py = CentreCoord(y, uv.scaleY);
  int* const pxs = scratch.centres.Room(static_cast<size_t>(count));
  RowCentres(uv, xs, count, kWide, pxs);
  RowFootprints footprints;
  SubSampleGrid grid;
  if (footprints.Init(uv, k, py, pxs, count, 1.0, kWide, scratch.footprints))
    grid.footprints = &footprints;
  if (kWide && k.settings->output == OutputMode::MappedTexture) {
    ShadeOneSampleMipStretches(uv, k, py, pxs, count, grid.footprints, out,
                               scratch.Mip().pixels.stretch);
    return;
  }
  for (int p = 0; p < count; ++p) {
    const int px = pxs[p];
    // The pixel's own decode is the footprint's centre cell, decoded with the row.
    UvSample d;
    if (grid.footprints == nullptr || !footprints.Decoded(px, d))
      d = DecodeUvInline(uv, *k.settings, px, py);
    out[p] = ShadeDecoded(uv, k, xs[p], y, px, py, d, grid);
  }
}

template void ShadeOneSampleMipRow<false>(const UvSource&, const SamplerConstants&, int, const int*,
                                          int, Rgba*, RowScratch&);
template void ShadeOneSampleMipRow<true>(const UvSource&, const SamplerConstants&, int, const int*,
                                         int, Rgba*, RowScratch&);
