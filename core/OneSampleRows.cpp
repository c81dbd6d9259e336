// One sample per pixel, Nearest or Bilinear.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/BilinearTapsWide.h"
#include "core/PixelFinish.h"
#include "core/RowKernels.h"
#include "core/WideRowStages.h"
#include "core/WideSingleSamples.h"

// in batches, then sampled; each pixel's operations are ShadeDecoded's.
template <bool kWide>
void ShadeSingleSampleRow(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out, RowScratch& /*scratch*/) {
  const MapSettings& settings = *k.settings;
  // Pixels are handled 256 at a time so the working arrays can stay on the stack; a count of 600
  // gives batches of 256, 256 and 88.
  constexpr int kBatch = 256;
  double batchU[kBatch];
  double batchV[kBatch];
  double batchS[kBatch];
  double batchT[kBatch];
  float batchNorm[kBatch];
  int batchPixel[kBatch];
  const int py = CentreCoord(y, uv.scaleY);
  const float level = MaskLevelOf(settings);
  // A batch whose UV-source pixels lie close together decodes their span at
  // once; a sparse one (a UV source far wider than the output) decodes each.
  constexpr int kSpanCells = 3 * kBatch + 64;
  float spanUv[2 * kSpanCells];
  float spanC[kSpanCells];
  int batchPx[kBatch];
  const bool wideSingles = kWide && SinglesWideFit(k);
  // Covered pixels mapped as their groups of eight are found, without fine-tuning.
  const bool mapWide = wideSingles && !settings.fineTune;
  // Index 0 is u and index 1 is v in all three arrays; the v flip comes from vGoesUp.
  const double mapMin[2] = {settings.uMin, settings.vMin};
  const double mapWidth[2] = {k.uWidth, k.vWidth};
  const bool mapFlip[2] = {settings.flipU, settings.vGoesUp};
  for (int first = 0; first < count; first += kBatch) {
    const int end = count - first > kBatch ? first + kBatch : count;
    // Seeded inside out so that the first coordinate replaces both; a batch is never empty, so lo
    // <= hi afterwards.
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    int p = first;
    // The return value moves p past the pixels already converted, and the scalar loop finishes the
    // rest while widening the same lo and hi.
    if (kWide) p += CentreCoordSpanWide(xs + p, end - p, uv.scaleX, batchPx, lo, hi);
    for (; p < end; ++p) {
      const int px = CentreCoord(xs[p], uv.scaleX);
      batchPx[p - first] = px;
      lo = std::min(lo, px);
      hi = std::max(hi, px);
    }
    // Widened before subtracting, since hi - lo may not fit an int. Coordinates 10 to 841 give 832
    // cells and use the span; 10 to 842 give 833 and are decoded singly.
    const int64_t spanWidth = int64_t{hi} - lo + 1;
    const bool span = spanWidth <= kSpanCells;
    if (span) DecodeRect(uv, settings, kWide, lo, py, spanWidth, 1, spanUv, spanC);
    // m counts covered pixels: the batch arrays from here on are packed, and batchPixel[q] leads
    // back to the output index. If pixels 0 and 1 are uncovered and 2 is covered, batchPixel[0] is
    // 2.
    int m = 0;
    for (int p = first; p < end; ++p) {
      const int px = batchPx[p - first];
      // Eight neighbouring covered cells at once.
      if (kWide && span && end - p >= 8 && ConsecutiveWide(batchPx + (p - first))) {
        const int64_t i = int64_t{px} - lo;
        if (mapWide ? CoveredPositionsWide(spanUv + 2 * i, spanC + i, level, mapMin, mapWidth,
                                           mapFlip, batchNorm + m, batchS + m, batchT + m)
                    : CoveredPixelsWide(spanUv + 2 * i, spanC + i, level, batchNorm + m,
                                        batchU + m, batchV + m)) {
          StorePlacesWide(p, batchPixel + m);
          m += 8;
          // Seven here and one from the loop's ++p pass the eight pixels taken. When the group is
          // refused, only pixel p goes the scalar way and the next p tries again.
          p += 7;
          continue;
        }
      }
      UvSample d;
      if (span) {
        const int64_t i = int64_t{px} - lo;
        d = UvSample{spanUv[2 * i], spanUv[2 * i + 1], spanC[i]};
      } else {
        d = DecodeUvInline(uv, settings, px, py);
      }
      const float c = d.coverage;
      // Written as a negation so that a NaN coverage also counts as uncovered. The pixel is
      // cleared now because the sampling below visits only the m packed entries.
      if (!(c > 0.0f)) {
        out[p] = Rgba{};
        continue;
      }
      const CoveredUv own = CoveredUvOf(d, level);
      batchNorm[m] = own.norm;
      batchU[m] = own.u;
      batchV[m] = own.v;
      // Single pixels must be mapped here too, as MapUvBatch is skipped for the whole batch when
      // mapWide is set.
      if (mapWide) {
        const TexturePosition pos = MapUvWith(k, batchU[m], batchV[m]);
        batchS[m] = pos.s;
        batchT[m] = pos.t;
      }
      batchPixel[m] = p;
      ++m;
    }
    // With mapWide, groups of eight left batchU and batchV unfilled, so mapping from them here
    // would read unset values.
    if (!mapWide) MapUvBatch(k, m, batchU, batchV, batchS, batchT);
    if (wideSingles) {
      const auto alone = [&](int q) {
        const Rgba sample = SampleTextureAt(k, k.filter, TexturePosition{batchS[q], batchT[q]});
        out[batchPixel[q]] = FinishOneSample(settings, batchNorm[q], sample);
      };
      if (k.filter == FilterMode::Nearest)
        ShadeSinglesWide<true>(k, settings.maskToAlpha, m, batchS, batchT, batchNorm, batchPixel,
                               out, alone);
      else
        ShadeSinglesWide<false>(k, settings.maskToAlpha, m, batchS, batchT, batchNorm, batchPixel,
                                out, alone);
      // The batch is finished; falling through would sample its pixels a second time.
      continue;
    }
    SampleTextureBatch(k, k.filter, m, batchS, batchT, [&](int q, const Rgba& sample) {
      out[batchPixel[q]] = FinishOneSample(settings, batchNorm[q], sample);
    });
  }
}

// The template's body is in this source file, so both variants are instantiated here for callers
// elsewhere to link against.
template void ShadeSingleSampleRow<false>(const UvSource&, const SamplerConstants&, int, const int*,
                                          int, Rgba*, RowScratch&);
template void ShadeSingleSampleRow<true>(const UvSource&, const SamplerConstants&, int, const int*,
                                         int, Rgba*, RowScratch&);
