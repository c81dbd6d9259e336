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

#if VELUND_VECTOR_LANES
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
#endif

#if VELUND_WIDE_LANES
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
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d WeightedSumWide(__m256d w00, __m256d w10, __m256d w01,
                                                       __m256d w11, __m128 x00, __m128 x10,
                                                       __m128 x01, __m128 x11) {
  const __m256d a = _mm256_add_pd(_mm256_mul_pd(w10, _mm256_cvtps_pd(x10)),
                                  _mm256_mul_pd(w00, _mm256_cvtps_pd(x00)));
  const __m256d b = _mm256_add_pd(a, _mm256_mul_pd(w01, _mm256_cvtps_pd(x01)));
  return _mm256_add_pd(b, _mm256_mul_pd(w11, _mm256_cvtps_pd(x11)));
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
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d MapAxisWide(__m256d x, __m256d lo, __m256d w, __m256d r,
                                                   bool byReciprocal) {
  return byReciprocal ? _mm256_mul_pd(_mm256_sub_pd(x, lo), r)
                      : _mm256_div_pd(_mm256_sub_pd(x, lo), w);
}

// Lanes2ClampedAsFloat(x / w, -0.25, 1.25) on four lanes.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d ClampedQuotientWide(__m256d x, __m256d w) {
  const __m128 f = _mm256_cvtpd_ps(_mm256_div_pd(x, w));
  return _mm256_cvtps_pd(_mm_min_ps(_mm_set1_ps(1.25f), _mm_max_ps(_mm_set1_ps(-0.25f), f)));
}

// SubSamplePositionsWide with the mapping's divisions as they are, or (kByReciprocal)
// as products by the widths' exact reciprocals.
template <bool kByReciprocal>
VELUND_WIDE void SubSamplePositionsWideWith(const SamplerConstants& k, const SubSampleQuads& g,
                                            int groups, double* s, double* t) {
  const LaneMap& m = k.laneMap;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d least = _mm256_set1_pd(1e-6);
  const __m256d uMin = _mm256_set1_pd(LaneX(m.min));
  const __m256d vMin = _mm256_set1_pd(LaneY(m.min));
  const __m256d uWidth = _mm256_set1_pd(LaneX(m.width));
  const __m256d vWidth = _mm256_set1_pd(LaneY(m.width));
  const __m256d uInverse = _mm256_set1_pd(ExactReciprocal(LaneX(m.width)));
  const __m256d vInverse = _mm256_set1_pd(ExactReciprocal(LaneY(m.width)));
  const int flips = m.flips ? _mm_movemask_pd(m.flip) : 0;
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
    const __m256d ownU = _mm256_loadu_pd(g.ownU + q);
    const __m256d ownV = _mm256_loadu_pd(g.ownV + q);
    for (int i = 0; i < n; ++i) {
      const __m256d fy = _mm256_set1_pd(rowFrac[i]);
      const __m256d gy = _mm256_sub_pd(one, fy);
      const int64_t base = rowBase[i];
      for (int j = 0; j < n; ++j, out += 4) {
        const int64_t* cell = colCell + j * stride + q;
        const __m256d fx = _mm256_loadu_pd(colFrac + j * stride + q);
        const __m256d gx = _mm256_sub_pd(one, fx);
        const __m256d w00 = _mm256_mul_pd(gy, gx);
        const __m256d w10 = _mm256_mul_pd(gy, fx);
        const __m256d w01 = _mm256_mul_pd(gx, fy);
        const __m256d w11 = _mm256_mul_pd(fy, fx);
        // Lane l's cells: (u v) of ia and ia + 1, then of the row below.
        __m128 top[4], bottom[4], cTop[4], cBottom[4];
        for (int l = 0; l < 4; ++l) {
          const int64_t ia = base + cell[l];
          const int64_t ic = ia + width;
          top[l] = _mm_loadu_ps(uv + 2 * ia);
          bottom[l] = _mm_loadu_ps(uv + 2 * ic);
          cTop[l] = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + ia)));
          cBottom[l] = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + ic)));
        }
        // Rows to lanes: u00, v00, u10, v10 of the four (and u01 .. v11 below).
        _MM_TRANSPOSE4_PS(top[0], top[1], top[2], top[3]);
        _MM_TRANSPOSE4_PS(bottom[0], bottom[1], bottom[2], bottom[3]);
        const __m128 cTop01 = _mm_movelh_ps(cTop[0], cTop[1]);
        const __m128 cTop23 = _mm_movelh_ps(cTop[2], cTop[3]);
        const __m128 cBottom01 = _mm_movelh_ps(cBottom[0], cBottom[1]);
        const __m128 cBottom23 = _mm_movelh_ps(cBottom[2], cBottom[3]);
        const __m256d c00 =
            _mm256_cvtps_pd(_mm_shuffle_ps(cTop01, cTop23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d c10 =
            _mm256_cvtps_pd(_mm_shuffle_ps(cTop01, cTop23, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256d c01 =
            _mm256_cvtps_pd(_mm_shuffle_ps(cBottom01, cBottom23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d c11 =
            _mm256_cvtps_pd(_mm_shuffle_ps(cBottom01, cBottom23, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256d wsum = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c10, w10), _mm256_mul_pd(c00, w00)),
                          _mm256_mul_pd(c01, w01)),
            _mm256_mul_pd(c11, w11));
        const __m256d sumU =
            WeightedSumWide(w00, w10, w01, w11, top[0], top[2], bottom[0], bottom[2]);
        const __m256d sumV =
            WeightedSumWide(w00, w10, w01, w11, top[1], top[3], bottom[1], bottom[3]);
        // InterpolatedUv: the own UV where the weights vanish.
        const __m256d interpolates = _mm256_cmp_pd(wsum, least, _CMP_GT_OQ);
        const __m256d u = _mm256_blendv_pd(ownU, ClampedQuotientWide(sumU, wsum), interpolates);
        const __m256d v = _mm256_blendv_pd(ownV, ClampedQuotientWide(sumV, wsum), interpolates);
        if (fineTune) {
          alignas(32) double us[4], vs[4];
          _mm256_store_pd(us, u);
          _mm256_store_pd(vs, v);
          for (int l = 0; l < 4; ++l) {
            const TexturePosition p = MapUvWith(k, us[l], vs[l]);
            s[out + l] = p.s;
            t[out + l] = p.t;
          }
          continue;
        }
        __m256d su = MapAxisWide(u, uMin, uWidth, uInverse, kByReciprocal);
        __m256d tv = MapAxisWide(v, vMin, vWidth, vInverse, kByReciprocal);
        if (flips & 1) su = _mm256_sub_pd(one, su);
        if (flips & 2) tv = _mm256_sub_pd(one, tv);
        _mm256_storeu_pd(s + out, su);
        _mm256_storeu_pd(t + out, tv);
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
  const __m256d lo = _mm256_set1_pd(-2147483648.0);
  const __m256d hi = _mm256_set1_pd(2147483647.0);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sc = _mm256_set1_pd(scale);
  int p = 0;
  for (; count - p >= 4; p += 4) {
    const __m256d x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + p)));
    __m256d f[kMaxSamplesPerSide];
    __m256d frac[kMaxSamplesPerSide];
    bool inRange = true;
    for (int j = 0; j < n && inRange; ++j) {
      const __m256d v =
          _mm256_sub_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_set1_pd(offsets[j]), x), sc), half);
      const __m256d ok =
          _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GE_OQ), _mm256_cmp_pd(v, hi, _CMP_LT_OQ));
      inRange = _mm256_movemask_pd(ok) == 15;
      const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
      // One less where truncation went up (a negative non-integer).
      f[j] = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, v, _CMP_GT_OQ), one));
      const __m256d d = _mm256_sub_pd(v, f[j]);
      frac[j] = _mm256_andnot_pd(_mm256_cmp_pd(d, zero, _CMP_EQ_OQ), d);  // -0 becomes +0
    }
    if (!inRange) break;
    for (int j = 0; j < n; ++j) {
      // (index, frac) records: each index widened to the record's first
      // eight bytes (the four after it are padding), its fraction beside it.
      const __m256d index = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(f[j])));
      const __m256d even = _mm256_unpacklo_pd(index, frac[j]);  // columns 0 and 2
      const __m256d odd = _mm256_unpackhi_pd(index, frac[j]);   // columns 1 and 3
      FloorSplit* o = out + static_cast<int64_t>(p) * n + j;
      _mm_storeu_pd(reinterpret_cast<double*>(o), _mm256_castpd256_pd128(even));
      _mm_storeu_pd(reinterpret_cast<double*>(o + n), _mm256_castpd256_pd128(odd));
      _mm_storeu_pd(reinterpret_cast<double*>(o + 2 * n), _mm256_extractf128_pd(even, 1));
      _mm_storeu_pd(reinterpret_cast<double*>(o + 3 * n), _mm256_extractf128_pd(odd, 1));
    }
  }
  return p;
}
#endif
