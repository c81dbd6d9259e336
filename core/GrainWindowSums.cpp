/*
 * Adds up the cells of eight overlapping windows at once, plain and weighted by dx and by dy, for
 * two channels. SumGrainWindows picks one of three loops by the requested lanes, the radius and
 * what can run. In each loop a vector lane belongs to one centre, so instructions are shared
 * across centres and never split the additions of a single window. The sums build up in locals and
 * reach the output structs only after the last cell.
 */
#include "core/GrainWindowSums.h"

#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

namespace {

constexpr int kLanes = kGrainWindowLanes;
// The bound of the offset table: a larger value needs more entries in kOffsets and the same reach
// in the callers' arrays.
constexpr int kMaxRadius = 8;

// The offsets -8 .. 8 as doubles, for the lanes to load broadcast: the
// conversion from int would otherwise take an arithmetic slot each step.
constexpr double kOffsets[2 * kMaxRadius + 1] = {-8, -7, -6, -5, -4, -3, -2, -1, 0,
                                                 1,  2,  3,  4,  5,  6,  7,  8};
// d must lie in -8 .. 8: -8 gives entry 0, 0 gives entry 8 and 8 gives entry 16, the last.
const double* OffsetAt(int d) { return kOffsets + kMaxRadius + d; }

// Converts its offsets from int instead of loading them from the table, so it has no upper limit
// on r.
void SumWindowsPlain(const double* centre, int64_t rowStride, int r, GrainWindowSums& out) {
  double a[kLanes] = {}, ax[kLanes] = {}, ay[kLanes] = {};
  for (int dy = -r; dy <= r; ++dy) {
    const double* m = centre + dy * rowStride;
    const double fdy = dy;
    for (int dx = -r; dx <= r; ++dx) {
      const double fdx = dx;
      // Neighbouring centres read shifted cells: at dx = -1, centre 2 takes m[1]. With r = 2 a row
      // is read from column -2 to column 9.
      for (int b = 0; b < kLanes; ++b) {
        const double value = m[dx + b];
        a[b] += value;
        ax[b] += fdx * value;
        ay[b] += fdy * value;
      }
    }
  }
  for (int b = 0; b < kLanes; ++b) {
    out.s[b] = a[b];
    out.sdx[b] = ax[b];
    out.sdy[b] = ay[b];
  }
}

// Four centres on two double-lane registers, twice.
void SumWindowsNarrow(const double* centre, int64_t rowStride, int r, GrainWindowSums& out) {
  for (int half = 0; half < kLanes; half += 4) {
    // The registers ending in 0 hold centres half and half + 1, those ending in 1 the next two; in
    // the second pass these are centres 4, 5 and 6, 7.
    Lanes2 a0 = Lanes2Zero(), a1 = a0, x0 = a0, x1 = a0, y0 = a0, y1 = a0;
    for (int dy = -r; dy <= r; ++dy) {
      const double* m = centre + half + dy * rowStride;
      const Lanes2 fdy = Lanes2Splat(*OffsetAt(dy));
      for (int dx = -r; dx <= r; ++dx) {
        const Lanes2 fdx = Lanes2Splat(*OffsetAt(dx));
        const Lanes2 v0 = Lanes2Load(m + dx);
        const Lanes2 v1 = Lanes2Load(m + dx + 2);
        a0 = Lanes2Add(a0, v0);
        a1 = Lanes2Add(a1, v1);
        x0 = Lanes2Add(x0, Lanes2Mul(fdx, v0));
        x1 = Lanes2Add(x1, Lanes2Mul(fdx, v1));
        y0 = Lanes2Add(y0, Lanes2Mul(fdy, v0));
        y1 = Lanes2Add(y1, Lanes2Mul(fdy, v1));
      }
    }
    Lanes2Store(out.s + half, a0);
    Lanes2Store(out.s + half + 2, a1);
    Lanes2Store(out.sdx + half, x0);
    Lanes2Store(out.sdx + half + 2, x1);
    Lanes2Store(out.sdy + half, y0);
    Lanes2Store(out.sdy + half + 2, y1);
  }
}

// The sums of eight centres of one channel on six four-double registers.
struct WideSums {
  // Members ending in 0 hold centres 0 .. 3, those ending in 1 centres 4 .. 7.
  Doubles4 a0, a1, x0, x1, y0, y1;
};

// m is centre 0's cell, so m + 4 is centre 4's cell at the same offset. The product is rounded
// before it is added, as in the other loops; a fused multiply-add could change the last bits.
VELUND_WIDE VELUND_ALWAYS_INLINE void AddWideCell(WideSums& w, const double* m, Doubles4 fdx,
                                                  Doubles4 fdy) {
  const Doubles4 v0 = WideLoad(m);
  const Doubles4 v1 = WideLoad(m + 4);
  w.a0 = WideAdd(w.a0, v0);
  w.a1 = WideAdd(w.a1, v1);
  w.x0 = WideAdd(w.x0, WideMul(fdx, v0));
  w.x1 = WideAdd(w.x1, WideMul(fdx, v1));
  w.y0 = WideAdd(w.y0, WideMul(fdy, v0));
  w.y1 = WideAdd(w.y1, WideMul(fdy, v1));
}

VELUND_WIDE VELUND_ALWAYS_INLINE void StoreWideSums(const WideSums& w, GrainWindowSums& out) {
  WideStore(out.s, w.a0);
  WideStore(out.s + 4, w.a1);
  WideStore(out.sdx, w.x0);
  WideStore(out.sdx + 4, w.x1);
  WideStore(out.sdy, w.y0);
  WideStore(out.sdy + 4, w.y1);
}

// Both channels in one loop: twelve independent chains of additions keep
// both adders busy where six would wait on each other.
VELUND_WIDE void SumWindowsWide(const double* centreU, const double* centreV, int64_t rowStride,
                                int r, GrainWindowSums& outU, GrainWindowSums& outV) {
  const Doubles4 zero = Doubles4Zero();
  WideSums u{zero, zero, zero, zero, zero, zero};
  WideSums v = u;
  for (int dy = -r; dy <= r; ++dy) {
    const double* mu = centreU + dy * rowStride;
    const double* mv = centreV + dy * rowStride;
    const Doubles4 fdy = Doubles4Splat(*OffsetAt(dy));
    for (int dx = -r; dx <= r; ++dx) {
      const Doubles4 fdx = Doubles4Splat(*OffsetAt(dx));
      AddWideCell(u, mu + dx, fdx, fdy);
      AddWideCell(v, mv + dx, fdx, fdy);
    }
  }
  StoreWideSums(u, outU);
  StoreWideSums(v, outV);
}

}  // namespace

bool GrainLanesAvailable(GrainLanes lanes) {
  switch (lanes) {
    case GrainLanes::Plain:
      return true;
    case GrainLanes::Narrow:
      return VELUND_VECTOR_LANES != 0;
    case GrainLanes::Wide:
      // The build test comes first, then the run-time test, since a build with wide lanes may run
      // on a machine without them.
      return VELUND_WIDE_LANES != 0 && WideLanesAvailable();
  }
  return false;
}

GrainLanes ChosenGrainLanes() {
  if (VELUND_WIDE_LANES && WideLanesChosen()) return GrainLanes::Wide;
  return VELUND_VECTOR_LANES ? GrainLanes::Narrow : GrainLanes::Plain;
}

void SumGrainWindows(GrainLanes lanes, const double* centreU, const double* centreV,
                     int64_t rowStride, int r, GrainWindowSums& outU, GrainWindowSums& outV) {
  // The lanes' offsets reach radius 8, the cleaner's largest.
  if (r > kMaxRadius) lanes = GrainLanes::Plain;
  if (lanes == GrainLanes::Wide && GrainLanesAvailable(GrainLanes::Wide))
    return SumWindowsWide(centreU, centreV, rowStride, r, outU, outV);
  if (lanes == GrainLanes::Narrow && GrainLanesAvailable(GrainLanes::Narrow)) {
    SumWindowsNarrow(centreU, rowStride, r, outU);
    SumWindowsNarrow(centreV, rowStride, r, outV);
    return;
  }
  // Reached for Plain, for a radius above 8 and for lanes that cannot run; a Wide request that
  // fails comes straight here without trying Narrow.
  SumWindowsPlain(centreU, rowStride, r, outU);
  SumWindowsPlain(centreV, rowStride, r, outV);
}
