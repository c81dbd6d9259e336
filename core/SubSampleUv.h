// A sub-sample's UV between the decoded UV-source cells around it, and its
// texture position: the coverage-weighted bilinear of the four cells,
// divided by the weights, rounded to float and clamped as a decoded UV is,
// then mapped. For one sub-sample with U and V as two double lanes, and
// (AVX2) for four sub-samples at once with the U of all four in one
// register and their V in another; beside it, a row's sub-sample column
// splits four columns at a time. Every lane runs the same operations in
// the same order, so each value is the same on every width.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

// Decoded UV-source cells: u and v side by side per cell, the coverage
// apart, rows `width` cells apart.
struct CellPlanes {
  const float* uv = nullptr;
  const float* c = nullptr;
  int64_t width = 0;
};

// The coverage-weighted sums of the four cells from cell ia (U and V as two
// lanes) and the sum of the weights.
VELUND_ALWAYS_INLINE void WeightedCellSums(const CellPlanes& cells, int64_t ia, double fx,
                                           double fy, Lanes2& sums, double& wsum) {
  const int64_t ic = ia + cells.width;
  const auto pair = [&](int64_t i) { return Lanes2LoadFloats(cells.uv + 2 * i); };
  const double w00 = (1.0 - fy) * (1.0 - fx);
  const double w10 = (1.0 - fy) * fx;
  const double w01 = (1.0 - fx) * fy;
  const double w11 = fy * fx;
  wsum = ((static_cast<double>(cells.c[ia + 1]) * w10 + static_cast<double>(cells.c[ia]) * w00) +
          static_cast<double>(cells.c[ic]) * w01) +
         static_cast<double>(cells.c[ic + 1]) * w11;
  Lanes2 sum = Lanes2Add(Lanes2Mul(Lanes2Splat(w10), pair(ia + 1)),
                         Lanes2Mul(Lanes2Splat(w00), pair(ia)));
  sum = Lanes2Add(sum, Lanes2Mul(Lanes2Splat(w01), pair(ic)));
  sums = Lanes2Add(sum, Lanes2Mul(Lanes2Splat(w11), pair(ic + 1)));
}

// The interpolated UV from the sums: divided by the weights, to float and
// clamped to -0.25 .. 1.25 as ClampUv does (a NaN stays), back to double;
// `keep` when the weights sum to no more than 1e-6.
VELUND_ALWAYS_INLINE Lanes2 InterpolatedUv(Lanes2 sums, double wsum, Lanes2 keep) {
  if (!(wsum > 1e-6)) return keep;
  return Lanes2ClampedAsFloat(Lanes2Div(sums, Lanes2Splat(wsum)), -0.25f, 1.25f);
}

// The texture position (s, t) of the sub-sample that reads the cells from
// ia with the fractions fx, fy; `own` is the pixel's UV, kept when the
// cells' weights vanish.
VELUND_ALWAYS_INLINE Lanes2 SubSamplePosition(const SamplerConstants& k, const CellPlanes& cells,
                                              int64_t ia, double fx, double fy, Lanes2 own) {
  Lanes2 sums;
  double wsum;
  WeightedCellSums(cells, ia, fx, fy, sums, wsum);
  return MapUvLanes(k, InterpolatedUv(sums, wsum, own));
}

// The sub-samples of a stretch of pixels, the pixels taken four at a time
// (pixel lanes 4g .. 4g + 3): sub-sample (i, j) of pixel lane q reads the
// cells from rowBase[i] + colCell[j * stride + q] with the fractions
// colFrac[j * stride + q] and rowFrac[i], and keeps (ownU[q], ownV[q]) when
// its weights vanish.
struct SubSampleQuads {
  CellPlanes cells;
  int n = 2;
  const int64_t* rowBase = nullptr;
  const double* rowFrac = nullptr;
  const int64_t* colCell = nullptr;
  const double* colFrac = nullptr;
  int64_t stride = 0;
  const double* ownU = nullptr;
  const double* ownV = nullptr;
};

// Where sub-sample e (i N + j) of pixel lane q sits among the positions.
inline int SubSampleQuadPlace(int perPixel, int q, int e) {
  return (q >> 2) * 4 * perPixel + e * 4 + (q & 3);
}

// ((w10 * x10 + w00 * x00) + w01 * x01) + w11 * x11, the floats widened.
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 WeightedSumWide(Doubles4 w00, Doubles4 w10, Doubles4 w01,
                                                        Doubles4 w11, Lanes x00, Lanes x10,
                                                        Lanes x01, Lanes x11) {
  const Doubles4 a = WideAdd(WideMul(w10, WideToDoubles(x10)), WideMul(w00, WideToDoubles(x00)));
  const Doubles4 b = WideAdd(a, WideMul(w01, WideToDoubles(x01)));
  return WideAdd(b, WideMul(w11, WideToDoubles(x11)));
}

// 1 / w where w is a power of two (of either sign) whose reciprocal is a
// double too, else 0. Then x / w and x * (1 / w) round the same real number,
// so they are the same for every x, infinities and NaNs included, and the
// product is much the cheaper.
inline double ExactReciprocal(double w) {
  if (!std::isfinite(w) || w == 0.0) return 0.0;
  int exponent = 0;
  if (std::fabs(std::frexp(w, &exponent)) != 0.5) return 0.0;
  const double r = 1.0 / w;
  return std::isfinite(r) ? r : 0.0;
}

// (x - lo) / w on four lanes; by r = ExactReciprocal(w) where that is not 0.
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 MapAxisWide(Doubles4 x, Doubles4 lo, Doubles4 w,
                                                    Doubles4 r, bool byReciprocal) {
  return byReciprocal ? WideMul(WideSub(x, lo), r) : WideDiv(WideSub(x, lo), w);
}

// Lanes2ClampedAsFloat(x / w, -0.25, 1.25) on four lanes.
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 ClampedQuotientWide(Doubles4 x, Doubles4 w) {
  const Lanes f = WideToFloats(WideDiv(x, w));
  return WideToDoubles(LanesMin(LanesSplat(1.25f), LanesMax(LanesSplat(-0.25f), f)));
}

// SubSamplePositionsWide with the mapping's divisions as they are, or (kByReciprocal)
// as products by the widths' exact reciprocals.
template <bool kByReciprocal>
VELUND_WIDE void SubSamplePositionsWideWith(const SamplerConstants& k, const SubSampleQuads& g,
                                            int groups, double* s, double* t) {
  const LaneMap& m = k.laneMap;
  const Doubles4 one = Doubles4Splat(1.0);
  const Doubles4 least = Doubles4Splat(1e-6);
  const Doubles4 uMin = Doubles4Splat(LaneX(m.min));
  const Doubles4 vMin = Doubles4Splat(LaneY(m.min));
  const Doubles4 uWidth = Doubles4Splat(LaneX(m.width));
  const Doubles4 vWidth = Doubles4Splat(LaneY(m.width));
  const Doubles4 uInverse = Doubles4Splat(ExactReciprocal(LaneX(m.width)));
  const Doubles4 vInverse = Doubles4Splat(ExactReciprocal(LaneY(m.width)));
  const int flips = m.flips ? Lanes2MaskBits(m.flip) : 0;
  const bool fineTune = m.fineTune;
  // The record's fields as locals: the stores below cannot change them.
  const float* const uv = g.cells.uv;
  const float* const c = g.cells.c;
  const int64_t width = g.cells.width;
  const int n = g.n;
  const int64_t* const rowBase = g.rowBase;
  const double* const rowFrac = g.rowFrac;
  const int64_t* const colCell = g.colCell;
  const double* const colFrac = g.colFrac;
  const int64_t stride = g.stride;
  int out = 0;
  for (int q = 0; q < 4 * groups; q += 4) {
    const Doubles4 ownU = WideLoad(g.ownU + q);
    const Doubles4 ownV = WideLoad(g.ownV + q);
    for (int i = 0; i < n; ++i) {
      const Doubles4 fy = Doubles4Splat(rowFrac[i]);
      const Doubles4 gy = WideSub(one, fy);
      const int64_t base = rowBase[i];
      for (int j = 0; j < n; ++j, out += 4) {
        const int64_t* cell = colCell + j * stride + q;
        const Doubles4 fx = WideLoad(colFrac + j * stride + q);
        const Doubles4 gx = WideSub(one, fx);
        const Doubles4 w00 = WideMul(gy, gx);
        const Doubles4 w10 = WideMul(gy, fx);
        const Doubles4 w01 = WideMul(gx, fy);
        const Doubles4 w11 = WideMul(fy, fx);
        // Lane l's cells: (u v) of ia and ia + 1, then of the row below.
        Lanes top[4], bottom[4], cTop[4], cBottom[4];
        for (int l = 0; l < 4; ++l) {
          const int64_t ia = base + cell[l];
          const int64_t ic = ia + width;
          top[l] = LanesLoad(uv + 2 * ia);
          bottom[l] = LanesLoad(uv + 2 * ic);
          cTop[l] = LanesLoadPair(c + ia);
          cBottom[l] = LanesLoadPair(c + ic);
        }
        // Rows to lanes: u00, v00, u10, v10 of the four (and u01 .. v11 below).
        LanesTranspose(top[0], top[1], top[2], top[3]);
        LanesTranspose(bottom[0], bottom[1], bottom[2], bottom[3]);
        const Lanes cTop01 = LanesLowPairs(cTop[0], cTop[1]);
        const Lanes cTop23 = LanesLowPairs(cTop[2], cTop[3]);
        const Lanes cBottom01 = LanesLowPairs(cBottom[0], cBottom[1]);
        const Lanes cBottom23 = LanesLowPairs(cBottom[2], cBottom[3]);
        const Doubles4 c00 = WideToDoubles(LanesEvens(cTop01, cTop23));
        const Doubles4 c10 = WideToDoubles(LanesOdds(cTop01, cTop23));
        const Doubles4 c01 = WideToDoubles(LanesEvens(cBottom01, cBottom23));
        const Doubles4 c11 = WideToDoubles(LanesOdds(cBottom01, cBottom23));
        const Doubles4 wsum =
            WideAdd(WideAdd(WideAdd(WideMul(c10, w10), WideMul(c00, w00)), WideMul(c01, w01)),
                    WideMul(c11, w11));
        const Doubles4 sumU =
            WeightedSumWide(w00, w10, w01, w11, top[0], top[2], bottom[0], bottom[2]);
        const Doubles4 sumV =
            WeightedSumWide(w00, w10, w01, w11, top[1], top[3], bottom[1], bottom[3]);
        // InterpolatedUv: the own UV where the weights vanish.
        const Doubles4 interpolates = WideGreater(wsum, least);
        const Doubles4 u = WideSelect(interpolates, ClampedQuotientWide(sumU, wsum), ownU);
        const Doubles4 v = WideSelect(interpolates, ClampedQuotientWide(sumV, wsum), ownV);
        if (fineTune) {
          alignas(32) double us[4], vs[4];
          WideStoreAligned(us, u);
          WideStoreAligned(vs, v);
          for (int l = 0; l < 4; ++l) {
            const TexturePosition p = MapUvWith(k, us[l], vs[l]);
            s[out + l] = p.s;
            t[out + l] = p.t;
          }
          continue;
        }
        Doubles4 su = MapAxisWide(u, uMin, uWidth, uInverse, kByReciprocal);
        Doubles4 tv = MapAxisWide(v, vMin, vWidth, vInverse, kByReciprocal);
        if (flips & 1) su = WideSub(one, su);
        if (flips & 2) tv = WideSub(one, tv);
        WideStore(s + out, su);
        WideStore(t + out, tv);
      }
    }
  }
}

// SubSamplePosition of every sub-sample of pixel lanes 0 .. 4 * groups - 1,
// to s and t at SubSampleQuadPlace: the four sub-samples (i, j) of a group's
// pixels in the lanes of one register.
VELUND_WIDE inline void SubSamplePositionsWide(const SamplerConstants& k, const SubSampleQuads& g,
                                               int groups, double* s, double* t) {
  if (ExactReciprocal(LaneX(k.laneMap.width)) != 0.0 &&
      ExactReciprocal(LaneY(k.laneMap.width)) != 0.0)
    SubSamplePositionsWideWith<true>(k, g, groups, s, t);
  else
    SubSamplePositionsWideWith<false>(k, g, groups, s, t);
}

static_assert(sizeof(FloorSplit) == 16 && offsetof(FloorSplit, frac) == 8,
              "FloorSplit records are written as two eight-byte halves");

// The column splits of a row's sub-samples, SplitFloor((offsets[j] + x) *
// scale - 0.5) of each column x = xs[p] and j < n, into out[p * n + j], four
// columns at a time; returns how many columns it split, stopping before the
// first four with a value outside the range SplitFloor splits unclamped.
VELUND_WIDE inline int SubSampleSplitsWide(const int* xs, int count, int n, const double* offsets,
                                           double scale, FloorSplit* out) {
  const Doubles4 half = Doubles4Splat(0.5);
  const Doubles4 sc = Doubles4Splat(scale);
  int p = 0;
  for (; count - p >= 4; p += 4) {
    const Doubles4 x = WideToDoubles(Ints4Load(xs + p));
    Doubles4 f[kMaxSamplesPerSide];
    Doubles4 frac[kMaxSamplesPerSide];
    bool inRange = true;
    for (int j = 0; j < n && inRange; ++j) {
      const Doubles4 v = WideSub(WideMul(WideAdd(Doubles4Splat(offsets[j]), x), sc), half);
      inRange = FloorFourWide(v, f[j]);
      if (inRange) frac[j] = FloorFractionWide(v, f[j]);
    }
    if (!inRange) break;
    for (int j = 0; j < n; ++j) {
      // (index, frac) records: each index widened to the record's first
      // eight bytes (the four after it are padding), its fraction beside it.
      const Doubles4 index = WideWidenBits(WideTruncate(f[j]));
      const Doubles4 even = WideEvenPairs(index, frac[j]);  // columns 0 and 2
      const Doubles4 odd = WideOddPairs(index, frac[j]);    // columns 1 and 3
      FloorSplit* o = out + static_cast<int64_t>(p) * n + j;
      WideStoreLowPair(reinterpret_cast<double*>(o), even);
      WideStoreLowPair(reinterpret_cast<double*>(o + n), odd);
      WideStoreHighPair(reinterpret_cast<double*>(o + 2 * n), even);
      WideStoreHighPair(reinterpret_cast<double*>(o + 3 * n), odd);
    }
  }
  return p;
}
