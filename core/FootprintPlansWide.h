// One-sample Mipmap plans of four pixels at a time on four double lanes:
// the footprint from the row's probe planes and the plan it gives, settled
// without hypot and log2 where the squared lengths leave no doubt.
//
// Every choice a plan makes from its lengths (which one-sided difference,
// which axis, magnified or not, the tap count, whether the level clamps) is
// a comparison of hypot values, or of their quotients, against each other
// or against constants. hypot and the rounded squares lie within a few ulps
// of the true length, so where the squares put the answer a relative 2^-30
// clear of the edge, no rounding can turn it. A lane nearer an edge, or with
// lengths too large, too small or not numbers, is left unsettled for the
// caller's one-at-a-time path. Between the clamps, the level of detail is
// settled the same way from a log2 near enough; where it is not, it is the
// library's log2 of the exact length.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/AnisoPlan.h"
#include "core/MipTaps.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/lanes/WideLanes.h"

// The probe rows of one output row, as the footprint reads them: plane 0 is
// the probe row stepY above, 1 the row itself, 2 the row stepY below. Per
// cell x, y and ok (-1 where the cell gives a probe, else 0); a row without
// probes holds ok 0 everywhere. A pixel's cell i has cells i - stepX and
// i + stepX in the planes.
struct ProbePlanes {
  const double* x[3] = {nullptr, nullptr, nullptr};
  const double* y[3] = {nullptr, nullptr, nullptr};
  const int32_t* ok[3] = {nullptr, nullptr, nullptr};
  int32_t stepX = 1;
  double factorX = 1.0;  // scaleX / stepX
  double factorY = 1.0;  // scaleY / stepY
  double share = 1.0;    // N: each of N x N sub-samples takes 1/N of each vector
  // The plans of the row's pixels that need no taps, and of those whose
  // level clamps to 0 or to the level count, but for their major vector and
  // tap count (PrepareFootprintPlans).
  AnisoPlan magnified;
  AnisoPlan lowest;
  AnisoPlan highest;
};

// Whether the wide plans may serve these constants: a pyramid with a base,
// its level table, and a level count (the pyramid's own) whose powers of
// two are exact.
inline bool FootprintPlansWideFit(const SamplerConstants& k) {
  const MipPyramid* pyramid = k.texture->pyramid;
  return pyramid != nullptr && k.levelRefs != nullptr && pyramid->baseWidth >= 1 &&
         pyramid->baseHeight >= 1 && k.levelCount >= 0 && k.levelCount < 1000 &&
         static_cast<int64_t>(pyramid->levels.size()) == k.levelCount;
}

// Makes the plans' shared parts of planes for these constants, for which
// FootprintPlansWideFit holds.
inline void PrepareFootprintPlans(const SamplerConstants& k, ProbePlanes& planes) {
  planes.magnified = AnisoPlan{};
  planes.lowest = AnisoPlan{};
  planes.lowest.kind = AnisoPlan::Taps;
  SetPlanLevels(k, k.levelCount, 0.0, planes.lowest);
  planes.highest = planes.lowest;
  SetPlanLevels(k, k.levelCount, static_cast<double>(k.levelCount), planes.highest);
}

#if VELUND_WIDE_LANES
// The four cells at idx of a plane; run: they are first, first + 1, ...
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d PlaneCells(const double* plane, __m128i idx, bool run,
                                                    int32_t first) {
  if (run) return _mm256_loadu_pd(plane + first);
  // The masked gather, from zeros: the plain one's undefined start trips the compiler's warning.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), plane, idx, all, 8);
}
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d OkCells(const int32_t* plane, __m128i idx, bool run,
                                                 int32_t first) {
  const __m128i ok = run ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + first))
                         : _mm_mask_i32gather_epi32(_mm_setzero_si128(), plane, idx,
                                                    _mm_set1_epi32(-1), 4);
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(ok));
}

// Squared lengths the comparisons trust: neither overflow nor underflow
// can have touched them.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d TrustedSquares(__m256d s) {
  return _mm256_and_pd(_mm256_cmp_pd(s, _mm256_set1_pd(0x1p-900), _CMP_GE_OQ),
                       _mm256_cmp_pd(s, _mm256_set1_pd(0x1p900), _CMP_LE_OQ));
}

// OneSidedDifference's choice between forward (f) and backward (b), each
// where its mask is set: backward when hypot(forward) > hypot(backward),
// forward on a tie; (0, 0) when neither exists. Lanes with both whose
// squares do not settle the comparison are added to unsettled.
VELUND_WIDE VELUND_ALWAYS_INLINE void TakenDifference(__m256d fx, __m256d fy, __m256d fOk,
                                                      __m256d bx, __m256d by, __m256d bOk,
                                                      __m256d& tx, __m256d& ty,
                                                      __m256d& unsettled) {
  const __m256d margin = _mm256_set1_pd(1.0 + 0x1p-30);
  const __m256d sf = _mm256_add_pd(_mm256_mul_pd(fx, fx), _mm256_mul_pd(fy, fy));
  const __m256d sb = _mm256_add_pd(_mm256_mul_pd(bx, bx), _mm256_mul_pd(by, by));
  const __m256d trusted = _mm256_and_pd(TrustedSquares(sf), TrustedSquares(sb));
  const __m256d fLonger =
      _mm256_and_pd(trusted, _mm256_cmp_pd(sf, _mm256_mul_pd(sb, margin), _CMP_GT_OQ));
  const __m256d bLonger =
      _mm256_and_pd(trusted, _mm256_cmp_pd(sb, _mm256_mul_pd(sf, margin), _CMP_GT_OQ));
  const __m256d both = _mm256_and_pd(fOk, bOk);
  unsettled = _mm256_or_pd(unsettled, _mm256_andnot_pd(_mm256_or_pd(fLonger, bLonger), both));
  const __m256d takeB = _mm256_or_pd(_mm256_and_pd(both, fLonger), _mm256_andnot_pd(fOk, bOk));
  const __m256d some = _mm256_or_pd(fOk, bOk);
  tx = _mm256_and_pd(some, _mm256_blendv_pd(fx, bx, takeB));
  ty = _mm256_and_pd(some, _mm256_blendv_pd(fy, by, takeB));
}

// log2(q) for 1 < q < 2^1000 on four lanes, within 2^-40 of the true value
// (plus the rounding of the sum, below 2^-44): q = 2^e * m with m in
// [sqrt(1/2), sqrt(2)], and log2(m) = 2 / ln 2 * atanh(t) with
// t = (m - 1) / (m + 1), |t| < 0.1716, from its series up to t^13 / 13,
// whose rest is below 2^-40.4.
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d Log2Near(__m256d q) {
  const __m256i bits = _mm256_castpd_si256(q);
  // The exponent as a double: 2^52 + its bits, less 2^52 + 1023 (q is positive and normal).
  const __m256d biased = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_castpd_si256(_mm256_set1_pd(0x1p52))));
  __m256d e = _mm256_sub_pd(biased, _mm256_set1_pd(0x1p52 + 1023.0));
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFF)),
      _mm256_set1_epi64x(0x3FF0000000000000)));
  const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
  e = _mm256_add_pd(e, _mm256_and_pd(big, _mm256_set1_pd(1.0)));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d t = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
  const __m256d t2 = _mm256_mul_pd(t, t);
  constexpr double kTwoOverLn2 = 2.0 / 0.69314718055994530942;
  __m256d sum = _mm256_set1_pd(kTwoOverLn2 / 13.0);
  for (int k = 11; k >= 1; k -= 2)
    sum = _mm256_add_pd(_mm256_mul_pd(sum, t2), _mm256_set1_pd(kTwoOverLn2 / k));
  return _mm256_add_pd(e, _mm256_mul_pd(t, sum));
}

// The first level (as a double) and the float fraction of the level of
// detail log2(q), 1 < q < 2^1000, q within a relative 2^-50 of the quotient
// PlanLod takes the log of; and the lanes where they are surely PlanLod's:
// the log lies 2^-36 clear of a whole level and of a float rounding edge,
// which covers this log's error, the quotient's and the library log2's
// (an ulp: below 2^-43 for levels below 1000).
VELUND_WIDE VELUND_ALWAYS_INLINE __m256d LevelsNear(__m256d q, __m256d& first, __m128& frac) {
  const __m256d lod = Log2Near(q);
  const __m256d margin = _mm256_set1_pd(0x1p-36);
  const __m256d lo = _mm256_sub_pd(lod, margin);
  const __m256d hi = _mm256_add_pd(lod, margin);
  first = _mm256_round_pd(lo, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256d sameLevel =
      _mm256_cmp_pd(first, _mm256_round_pd(hi, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), _CMP_EQ_OQ);
  frac = _mm256_cvtpd_ps(_mm256_sub_pd(lo, first));
  const __m128 fracHi = _mm256_cvtpd_ps(_mm256_sub_pd(hi, first));
  const __m256d sameFrac = _mm256_castsi256_pd(
      _mm256_cvtepi32_epi64(_mm_castps_si128(_mm_cmpeq_ps(frac, fracHi))));
  return _mm256_and_pd(sameLevel, sameFrac);
}

// Everything of a plan but its major vector, its tap count and the levels
// it finds for itself (read only when it has no table of levels).
VELUND_ALWAYS_INLINE void SharedPlanParts(const AnisoPlan& from, AnisoPlan& to) {
  to.kind = from.kind;
  to.count = from.count;
  to.frac = from.frac;
  to.inv0 = from.inv0;
  to.inv1 = from.inv1;
  to.blend = from.blend;
  to.ref0 = from.ref0;
  to.ref1 = from.ref1;
}

// The footprint vectors of the four pixels whose centre cells are
// cells[0..3], a coordinate to a register, as FootprintWith and ShareFootprint
// make them; unsettled marks the lanes the registers cannot tell (a
// one-sided choice that needs the lengths themselves).
struct FootprintLanes {
  __m256d dXx, dXy, dYx, dYy;
  __m256d cOk;        // the pixel has a centre probe
  __m256d unsettled;  // all bits set in the lanes left to the scalar plan
};
VELUND_WIDE VELUND_ALWAYS_INLINE FootprintLanes FootprintVectorsWide(const ProbePlanes& planes,
                                                                    const int32_t* cells) {
  const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
  const int32_t first = cells[0];
  const bool run = cells[1] == first + 1 && cells[2] == first + 2 && cells[3] == first + 3;
  const __m128i step = _mm_set1_epi32(planes.stepX);
  const __m128i idxF = _mm_add_epi32(idx, step);
  const __m128i idxB = _mm_sub_epi32(idx, step);
  const int32_t firstF = first + planes.stepX;
  const int32_t firstB = first - planes.stepX;

  // The centre and its neighbours along the row, above and below.
  const __m256d cx = PlaneCells(planes.x[1], idx, run, first);
  const __m256d cy = PlaneCells(planes.y[1], idx, run, first);
  const __m256d cOk = OkCells(planes.ok[1], idx, run, first);
  const __m256d fx = PlaneCells(planes.x[1], idxF, run, firstF);
  const __m256d fy = PlaneCells(planes.y[1], idxF, run, firstF);
  const __m256d fOk = OkCells(planes.ok[1], idxF, run, firstF);
  const __m256d bx = PlaneCells(planes.x[1], idxB, run, firstB);
  const __m256d by = PlaneCells(planes.y[1], idxB, run, firstB);
  const __m256d bOk = OkCells(planes.ok[1], idxB, run, firstB);
  const __m256d ux = PlaneCells(planes.x[2], idx, run, first);
  const __m256d uy = PlaneCells(planes.y[2], idx, run, first);
  const __m256d uOk = OkCells(planes.ok[2], idx, run, first);
  const __m256d ax = PlaneCells(planes.x[0], idx, run, first);
  const __m256d ay = PlaneCells(planes.y[0], idx, run, first);
  const __m256d aOk = OkCells(planes.ok[0], idx, run, first);

  // The one-sided differences; a pixel without a centre has (0, 0) for both.
  __m256d sideways = _mm256_setzero_pd();
  __m256d tx, ty, vx, vy;
  TakenDifference(_mm256_sub_pd(fx, cx), _mm256_sub_pd(fy, cy), fOk, _mm256_sub_pd(cx, bx),
                  _mm256_sub_pd(cy, by), bOk, tx, ty, sideways);
  TakenDifference(_mm256_sub_pd(ux, cx), _mm256_sub_pd(uy, cy), uOk, _mm256_sub_pd(cx, ax),
                  _mm256_sub_pd(cy, ay), aOk, vx, vy, sideways);
  const __m256d factorX = _mm256_set1_pd(planes.factorX);
  const __m256d factorY = _mm256_set1_pd(planes.factorY);
  __m256d dXx = _mm256_and_pd(cOk, _mm256_mul_pd(tx, factorX));
  __m256d dXy = _mm256_and_pd(cOk, _mm256_mul_pd(ty, factorX));
  __m256d dYx = _mm256_and_pd(cOk, _mm256_mul_pd(vx, factorY));
  __m256d dYy = _mm256_and_pd(cOk, _mm256_mul_pd(vy, factorY));
  if (planes.share != 1.0) {
    // N x N sub-samples: each covers 1/N of the footprint, divided as ShareFootprint divides.
    const __m256d share = _mm256_set1_pd(planes.share);
    dXx = _mm256_div_pd(dXx, share);
    dXy = _mm256_div_pd(dXy, share);
    dYx = _mm256_div_pd(dYx, share);
    dYy = _mm256_div_pd(dYy, share);
  }
  return FootprintLanes{dXx, dXy, dYx, dYy, cOk, _mm256_and_pd(sideways, cOk)};
}

// The plans of the four pixels whose centre cells are cells[0..3] into
// plans[0..3], as FootprintWith, ShareFootprint over the planes' share
// (1: one sample per pixel) and PlanAnisoWith make them; returns the lanes
// settled (bit j for pixel j). The plans of the others are left as they were. FootprintPlansWideFit(k) must hold, and
// PrepareFootprintPlans must have made the planes' shared parts.
VELUND_WIDE inline int FootprintPlansWide(const SamplerConstants& k, const ProbePlanes& planes,
                                          const int32_t* cells, AnisoPlan* plans) {
  const FootprintLanes v = FootprintVectorsWide(planes, cells);
  const __m256d dXx = v.dXx, dXy = v.dXy, dYx = v.dYx, dYy = v.dYy, cOk = v.cOk;
  __m256d unsettled = v.unsettled;

  // The lengths, as squares: (0, 0) has length 0 exactly.
  const __m256d zero = _mm256_setzero_pd();
  const __m256d margin = _mm256_set1_pd(1.0 + 0x1p-30);
  const __m256d under = _mm256_set1_pd(1.0 - 0x1p-30);
  const __m256d sX = _mm256_add_pd(_mm256_mul_pd(dXx, dXx), _mm256_mul_pd(dXy, dXy));
  const __m256d sY = _mm256_add_pd(_mm256_mul_pd(dYx, dYx), _mm256_mul_pd(dYy, dYy));
  const __m256d zX = _mm256_and_pd(_mm256_cmp_pd(dXx, zero, _CMP_EQ_OQ),
                                   _mm256_cmp_pd(dXy, zero, _CMP_EQ_OQ));
  const __m256d zY = _mm256_and_pd(_mm256_cmp_pd(dYx, zero, _CMP_EQ_OQ),
                                   _mm256_cmp_pd(dYy, zero, _CMP_EQ_OQ));
  const __m256d known = _mm256_and_pd(_mm256_or_pd(zX, TrustedSquares(sX)),
                                      _mm256_or_pd(zY, TrustedSquares(sY)));
  unsettled = _mm256_or_pd(unsettled, _mm256_andnot_pd(known, cOk));
  // Ties (and lengths that do not compare) take dX.
  const __m256d alongY = _mm256_cmp_pd(sY, _mm256_mul_pd(sX, margin), _CMP_GT_OQ);
  const __m256d alongX = _mm256_cmp_pd(sX, _mm256_mul_pd(sY, margin), _CMP_GT_OQ);
  unsettled = _mm256_or_pd(
      unsettled, _mm256_andnot_pd(_mm256_or_pd(_mm256_or_pd(alongY, alongX), _mm256_and_pd(zX, zY)),
                                  _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
  const __m256d majorX = _mm256_blendv_pd(dXx, dYx, alongY);
  const __m256d majorY = _mm256_blendv_pd(dXy, dYy, alongY);
  const __m256d hL = _mm256_sqrt_pd(_mm256_blendv_pd(sX, sY, alongY));
  const __m256d hl = _mm256_sqrt_pd(_mm256_blendv_pd(sY, sX, alongY));

  // Magnified (L <= 1.001) or taps.
  const __m256d edge = _mm256_set1_pd(1.001);
  const __m256d taps = _mm256_cmp_pd(hL, _mm256_mul_pd(edge, margin), _CMP_GT_OQ);
  const __m256d magnified = _mm256_cmp_pd(hL, _mm256_mul_pd(edge, under), _CMP_LT_OQ);
  unsettled = _mm256_or_pd(unsettled, _mm256_andnot_pd(_mm256_or_pd(taps, magnified),
                                                       _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
  // The tap count: ceil(L / max(l, 1e-6)), at most 16.
  const __m256d guard = _mm256_set1_pd(1e-6);
  const __m256d bigMinor = _mm256_cmp_pd(hl, _mm256_mul_pd(guard, margin), _CMP_GT_OQ);
  const __m256d smallMinor = _mm256_cmp_pd(hl, _mm256_mul_pd(guard, under), _CMP_LT_OQ);
  __m256d open = _mm256_andnot_pd(_mm256_or_pd(bigMinor, smallMinor), taps);
  const __m256d ratio = _mm256_div_pd(hL, _mm256_blendv_pd(guard, hl, bigMinor));
  const __m256d many = _mm256_cmp_pd(ratio, _mm256_set1_pd(15.0 * (1.0 + 0x1p-30)), _CMP_GT_OQ);
  const __m256d up = _mm256_round_pd(ratio, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  const __m256d clear = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_sub_pd(up, _mm256_set1_pd(1.0)), _mm256_mul_pd(ratio, under), _CMP_LT_OQ),
      _mm256_cmp_pd(_mm256_mul_pd(ratio, margin), up, _CMP_LT_OQ));
  open = _mm256_or_pd(open, _mm256_andnot_pd(_mm256_or_pd(many, clear), taps));
  const __m256d count = _mm256_blendv_pd(up, _mm256_set1_pd(16.0), many);
  // The level of detail: log2(L / count) clamps to 0 or to the level count,
  // or lies between.
  const __m256d quotient = _mm256_div_pd(hL, count);
  const __m256d one = _mm256_set1_pd(1.0);
  // 2^levelCount from its bits (FootprintPlansWideFit keeps it below 2^1000).
  const __m256d top =
      _mm256_set1_pd(std::bit_cast<double>(static_cast<uint64_t>(1023 + k.levelCount) << 52));
  const __m256d low = _mm256_cmp_pd(_mm256_mul_pd(quotient, margin), one, _CMP_LT_OQ);
  const __m256d high = _mm256_cmp_pd(_mm256_mul_pd(quotient, under), top, _CMP_GT_OQ);
  const __m256d between =
      _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(quotient, under), one, _CMP_GT_OQ),
                    _mm256_cmp_pd(_mm256_mul_pd(quotient, margin), top, _CMP_LT_OQ));
  open = _mm256_or_pd(
      open, _mm256_andnot_pd(_mm256_or_pd(_mm256_or_pd(low, high), between), taps));
  unsettled = _mm256_or_pd(unsettled, open);

  const int settled = ~_mm256_movemask_pd(unsettled) & 0xF;
  if (settled == 0) return 0;
  const int betweenLanes = _mm256_movemask_pd(between) & settled;
  // The levels of those between the clamps, where the near log settles them.
  alignas(32) double firsts[4];
  alignas(16) float fracs[4];
  int nearLanes = 0;
  if (betweenLanes != 0) {
    __m256d first;
    __m128 frac;
    nearLanes = _mm256_movemask_pd(LevelsNear(quotient, first, frac)) & betweenLanes;
    _mm256_store_pd(firsts, first);
    _mm_store_ps(fracs, frac);
  }
  alignas(32) double mx[4], my[4], counts[4];
  _mm256_store_pd(mx, majorX);
  _mm256_store_pd(my, majorY);
  _mm256_store_pd(counts, count);
  const int tapLanes = _mm256_movemask_pd(taps);
  const int highLanes = _mm256_movemask_pd(high);
  const int levelCount = k.levelCount;
  for (int j = 0; j < 4; ++j) {
    if (!((settled >> j) & 1)) continue;
    AnisoPlan& plan = plans[j];
    const int bit = 1 << j;
    if (!(tapLanes & bit)) {
      SharedPlanParts(planes.magnified, plan);
    } else {
      const int taps = static_cast<int>(counts[j]);
      if (nearLanes & bit) {
        plan.kind = AnisoPlan::Taps;
        SetPlanLevelsAt(k, levelCount, static_cast<int>(firsts[j]), fracs[j], plan);
      } else if (betweenLanes & bit) {
        plan.kind = AnisoPlan::Taps;
        SetPlanLevels(k, levelCount, PlanLod(std::hypot(mx[j], my[j]), taps, levelCount), plan);
      } else {
        SharedPlanParts((highLanes & bit) ? planes.highest : planes.lowest, plan);
      }
      plan.count = taps;
    }
    plan.major = Vec2d{mx[j], my[j]};
  }
  return settled;
}
#endif
