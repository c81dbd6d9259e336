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

// The four cells at idx of a plane; run: they are first, first + 1, ...
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 PlaneCells(const double* plane, Ints4 idx, bool run,
                                                    int32_t first) {
  return run ? WideLoad(plane + first) : WideGather(plane, idx);
}
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 OkCells(const int32_t* plane, Ints4 idx, bool run,
                                                 int32_t first) {
  return WideWidenBits(run ? Ints4Load(plane + first) : WideGather(plane, idx));
}

// Squared lengths the comparisons trust: neither overflow nor underflow
// can have touched them.
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 TrustedSquares(Doubles4 s) {
  return WideAnd(WideGreaterEq(s, Doubles4Splat(0x1p-900)),
                       WideLessEq(s, Doubles4Splat(0x1p900)));
}

// OneSidedDifference's choice between forward (f) and backward (b), each
// where its mask is set: backward when hypot(forward) > hypot(backward),
// forward on a tie; (0, 0) when neither exists. Lanes with both whose
// squares do not settle the comparison are added to unsettled.
VELUND_WIDE VELUND_ALWAYS_INLINE void TakenDifference(Doubles4 fx, Doubles4 fy, Doubles4 fOk,
                                                      Doubles4 bx, Doubles4 by, Doubles4 bOk,
                                                      Doubles4& tx, Doubles4& ty,
                                                      Doubles4& unsettled) {
  const Doubles4 margin = Doubles4Splat(1.0 + 0x1p-30);
  const Doubles4 sf = WideAdd(WideMul(fx, fx), WideMul(fy, fy));
  const Doubles4 sb = WideAdd(WideMul(bx, bx), WideMul(by, by));
  const Doubles4 trusted = WideAnd(TrustedSquares(sf), TrustedSquares(sb));
  const Doubles4 fLonger =
      WideAnd(trusted, WideGreater(sf, WideMul(sb, margin)));
  const Doubles4 bLonger =
      WideAnd(trusted, WideGreater(sb, WideMul(sf, margin)));
  const Doubles4 both = WideAnd(fOk, bOk);
  unsettled = WideOr(unsettled, WideAndNot(WideOr(fLonger, bLonger), both));
  const Doubles4 takeB = WideOr(WideAnd(both, fLonger), WideAndNot(fOk, bOk));
  const Doubles4 some = WideOr(fOk, bOk);
  tx = WideAnd(some, WideSelect(takeB, bx, fx));
  ty = WideAnd(some, WideSelect(takeB, by, fy));
}

// log2(q) for 1 < q < 2^1000 on four lanes, within 2^-40 of the true value
// (plus the rounding of the sum, below 2^-44): q = 2^e * m with m in
// [sqrt(1/2), sqrt(2)], and log2(m) = 2 / ln 2 * atanh(t) with
// t = (m - 1) / (m + 1), |t| < 0.1716, from its series up to t^13 / 13,
// whose rest is below 2^-40.4.
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 Log2Near(Doubles4 q) {
  Doubles4 e, m;
  WideExponentSplit(q, e, m);
  const Doubles4 big = WideGreater(m, Doubles4Splat(1.4142135623730951));
  m = WideSelect(big, WideMul(m, Doubles4Splat(0.5)), m);
  e = WideAdd(e, WideAnd(big, Doubles4Splat(1.0)));
  const Doubles4 one = Doubles4Splat(1.0);
  const Doubles4 t = WideDiv(WideSub(m, one), WideAdd(m, one));
  const Doubles4 t2 = WideMul(t, t);
  constexpr double kTwoOverLn2 = 2.0 / 0.69314718055994530942;
  Doubles4 sum = Doubles4Splat(kTwoOverLn2 / 13.0);
  for (int k = 11; k >= 1; k -= 2)
    sum = WideAdd(WideMul(sum, t2), Doubles4Splat(kTwoOverLn2 / k));
  return WideAdd(e, WideMul(t, sum));
}

// The first level (as a double) and the float fraction of the level of
// detail log2(q), 1 < q < 2^1000, q within a relative 2^-50 of the quotient
// PlanLod takes the log of; and the lanes where they are surely PlanLod's:
// the log lies 2^-36 clear of a whole level and of a float rounding edge,
// which covers this log's error, the quotient's and the library log2's
// (an ulp: below 2^-43 for levels below 1000).
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 LevelsNear(Doubles4 q, Doubles4& first, Lanes& frac) {
  const Doubles4 lod = Log2Near(q);
  const Doubles4 margin = Doubles4Splat(0x1p-36);
  const Doubles4 lo = WideSub(lod, margin);
  const Doubles4 hi = WideAdd(lod, margin);
  first = WideFloor(lo);
  const Doubles4 sameLevel =
      WideEqual(first, WideFloor(hi));
  frac = WideToFloats(WideSub(lo, first));
  const Lanes fracHi = WideToFloats(WideSub(hi, first));
  const Doubles4 sameFrac = WideWidenBits(AsInts(LanesEqual(frac, fracHi)));
  return WideAnd(sameLevel, sameFrac);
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
  Doubles4 dXx, dXy, dYx, dYy;
  Doubles4 cOk;        // the pixel has a centre probe
  Doubles4 unsettled;  // all bits set in the lanes left to the scalar plan
};
VELUND_WIDE VELUND_ALWAYS_INLINE FootprintLanes FootprintVectorsWide(const ProbePlanes& planes,
                                                                    const int32_t* cells) {
  const Ints4 idx = Ints4Load(cells);
  const int32_t first = cells[0];
  const bool run = cells[1] == first + 1 && cells[2] == first + 2 && cells[3] == first + 3;
  const Ints4 step = Ints4Splat(planes.stepX);
  const Ints4 idxF = WideAdd(idx, step);
  const Ints4 idxB = WideSub(idx, step);
  const int32_t firstF = first + planes.stepX;
  const int32_t firstB = first - planes.stepX;

  // The centre and its neighbours along the row, above and below.
  const Doubles4 cx = PlaneCells(planes.x[1], idx, run, first);
  const Doubles4 cy = PlaneCells(planes.y[1], idx, run, first);
  const Doubles4 cOk = OkCells(planes.ok[1], idx, run, first);
  const Doubles4 fx = PlaneCells(planes.x[1], idxF, run, firstF);
  const Doubles4 fy = PlaneCells(planes.y[1], idxF, run, firstF);
  const Doubles4 fOk = OkCells(planes.ok[1], idxF, run, firstF);
  const Doubles4 bx = PlaneCells(planes.x[1], idxB, run, firstB);
  const Doubles4 by = PlaneCells(planes.y[1], idxB, run, firstB);
  const Doubles4 bOk = OkCells(planes.ok[1], idxB, run, firstB);
  const Doubles4 ux = PlaneCells(planes.x[2], idx, run, first);
  const Doubles4 uy = PlaneCells(planes.y[2], idx, run, first);
  const Doubles4 uOk = OkCells(planes.ok[2], idx, run, first);
  const Doubles4 ax = PlaneCells(planes.x[0], idx, run, first);
  const Doubles4 ay = PlaneCells(planes.y[0], idx, run, first);
  const Doubles4 aOk = OkCells(planes.ok[0], idx, run, first);

  // The one-sided differences; a pixel without a centre has (0, 0) for both.
  Doubles4 sideways = Doubles4Zero();
  Doubles4 tx, ty, vx, vy;
  TakenDifference(WideSub(fx, cx), WideSub(fy, cy), fOk, WideSub(cx, bx),
                  WideSub(cy, by), bOk, tx, ty, sideways);
  TakenDifference(WideSub(ux, cx), WideSub(uy, cy), uOk, WideSub(cx, ax),
                  WideSub(cy, ay), aOk, vx, vy, sideways);
  const Doubles4 factorX = Doubles4Splat(planes.factorX);
  const Doubles4 factorY = Doubles4Splat(planes.factorY);
  Doubles4 dXx = WideAnd(cOk, WideMul(tx, factorX));
  Doubles4 dXy = WideAnd(cOk, WideMul(ty, factorX));
  Doubles4 dYx = WideAnd(cOk, WideMul(vx, factorY));
  Doubles4 dYy = WideAnd(cOk, WideMul(vy, factorY));
  if (planes.share != 1.0) {
    // N x N sub-samples: each covers 1/N of the footprint, divided as ShareFootprint divides.
    const Doubles4 share = Doubles4Splat(planes.share);
    dXx = WideDiv(dXx, share);
    dXy = WideDiv(dXy, share);
    dYx = WideDiv(dYx, share);
    dYy = WideDiv(dYy, share);
  }
  return FootprintLanes{dXx, dXy, dYx, dYy, cOk, WideAnd(sideways, cOk)};
}

// The plans of the four pixels whose centre cells are cells[0..3] into
// plans[0..3], as FootprintWith, ShareFootprint over the planes' share
// (1: one sample per pixel) and PlanAnisoWith make them; returns the lanes
// settled (bit j for pixel j). The plans of the others are left as they were. FootprintPlansWideFit(k) must hold, and
// PrepareFootprintPlans must have made the planes' shared parts.
VELUND_WIDE inline int FootprintPlansWide(const SamplerConstants& k, const ProbePlanes& planes,
                                          const int32_t* cells, AnisoPlan* plans) {
  const FootprintLanes v = FootprintVectorsWide(planes, cells);
  const Doubles4 dXx = v.dXx, dXy = v.dXy, dYx = v.dYx, dYy = v.dYy, cOk = v.cOk;
  Doubles4 unsettled = v.unsettled;

  // The lengths, as squares: (0, 0) has length 0 exactly.
  const Doubles4 zero = Doubles4Zero();
  const Doubles4 margin = Doubles4Splat(1.0 + 0x1p-30);
  const Doubles4 under = Doubles4Splat(1.0 - 0x1p-30);
  const Doubles4 sX = WideAdd(WideMul(dXx, dXx), WideMul(dXy, dXy));
  const Doubles4 sY = WideAdd(WideMul(dYx, dYx), WideMul(dYy, dYy));
  const Doubles4 zX = WideAnd(WideEqual(dXx, zero),
                                   WideEqual(dXy, zero));
  const Doubles4 zY = WideAnd(WideEqual(dYx, zero),
                                   WideEqual(dYy, zero));
  const Doubles4 known = WideAnd(WideOr(zX, TrustedSquares(sX)),
                                      WideOr(zY, TrustedSquares(sY)));
  unsettled = WideOr(unsettled, WideAndNot(known, cOk));
  // Ties (and lengths that do not compare) take dX.
  const Doubles4 alongY = WideGreater(sY, WideMul(sX, margin));
  const Doubles4 alongX = WideGreater(sX, WideMul(sY, margin));
  unsettled = WideOr(
      unsettled, WideAndNot(WideOr(WideOr(alongY, alongX), WideAnd(zX, zY)),
                                  Doubles4AllSet()));
  const Doubles4 majorX = WideSelect(alongY, dYx, dXx);
  const Doubles4 majorY = WideSelect(alongY, dYy, dXy);
  const Doubles4 hL = WideSqrt(WideSelect(alongY, sY, sX));
  const Doubles4 hl = WideSqrt(WideSelect(alongY, sX, sY));

  // Magnified (L <= 1.001) or taps.
  const Doubles4 edge = Doubles4Splat(1.001);
  const Doubles4 taps = WideGreater(hL, WideMul(edge, margin));
  const Doubles4 magnified = WideLess(hL, WideMul(edge, under));
  unsettled = WideOr(unsettled, WideAndNot(WideOr(taps, magnified),
                                                       Doubles4AllSet()));
  // The tap count: ceil(L / max(l, 1e-6)), at most 16.
  const Doubles4 guard = Doubles4Splat(1e-6);
  const Doubles4 bigMinor = WideGreater(hl, WideMul(guard, margin));
  const Doubles4 smallMinor = WideLess(hl, WideMul(guard, under));
  Doubles4 open = WideAndNot(WideOr(bigMinor, smallMinor), taps);
  const Doubles4 ratio = WideDiv(hL, WideSelect(bigMinor, hl, guard));
  const Doubles4 many = WideGreater(ratio, Doubles4Splat(15.0 * (1.0 + 0x1p-30)));
  const Doubles4 up = WideCeil(ratio);
  const Doubles4 clear = WideAnd(
      WideLess(WideSub(up, Doubles4Splat(1.0)), WideMul(ratio, under)),
      WideLess(WideMul(ratio, margin), up));
  open = WideOr(open, WideAndNot(WideOr(many, clear), taps));
  const Doubles4 count = WideSelect(many, Doubles4Splat(16.0), up);
  // The level of detail: log2(L / count) clamps to 0 or to the level count,
  // or lies between.
  const Doubles4 quotient = WideDiv(hL, count);
  const Doubles4 one = Doubles4Splat(1.0);
  // 2^levelCount from its bits (FootprintPlansWideFit keeps it below 2^1000).
  const Doubles4 top =
      Doubles4Splat(std::bit_cast<double>(static_cast<uint64_t>(1023 + k.levelCount) << 52));
  const Doubles4 low = WideLess(WideMul(quotient, margin), one);
  const Doubles4 high = WideGreater(WideMul(quotient, under), top);
  const Doubles4 between =
      WideAnd(WideGreater(WideMul(quotient, under), one),
                    WideLess(WideMul(quotient, margin), top));
  open = WideOr(
      open, WideAndNot(WideOr(WideOr(low, high), between), taps));
  unsettled = WideOr(unsettled, open);

  const int settled = ~WideMaskBits(unsettled) & 0xF;
  if (settled == 0) return 0;
  const int betweenLanes = WideMaskBits(between) & settled;
  // The levels of those between the clamps, where the near log settles them.
  alignas(32) double firsts[4];
  alignas(16) float fracs[4];
  int nearLanes = 0;
  if (betweenLanes != 0) {
    Doubles4 first;
    Lanes frac;
    nearLanes = WideMaskBits(LevelsNear(quotient, first, frac)) & betweenLanes;
    WideStoreAligned(firsts, first);
    WideStoreAligned(fracs, frac);
  }
  alignas(32) double mx[4], my[4], counts[4];
  WideStoreAligned(mx, majorX);
  WideStoreAligned(my, majorY);
  WideStoreAligned(counts, count);
  const int tapLanes = WideMaskBits(taps);
  const int highLanes = WideMaskBits(high);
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
