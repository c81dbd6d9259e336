// Pass 2 of the grain cleaner: the plane fit through each valid centre's
// window of valid medians.
#include <algorithm>
#include <cstdint>

#include "core/GrainCells.h"
#include "core/GrainPasses.h"
#include "core/GrainWindowSums.h"
#include "core/ImageViews.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

namespace {

// Region columns worked on at once: the window moments of a chunk are made
// from its columns' counts on the stack.
constexpr int kChunk = 64;
constexpr int kMaxRadius = 8;
constexpr int kChunkColumns = kChunk + 2 * kMaxRadius;  // the windows' columns of a chunk
static_assert(kChunk % kGrainWindowLanes == 0);

// The count and the integer moments (Σdx, Σdy, Σdx², Σdy², Σdx·dy) of each
// window's valid cells. They are integers, exact in any order of addition.
struct ChunkMoments {
  int n[kChunk], sdx[kChunk], sdy[kChunk], sdxx[kChunk], sdyy[kChunk], sdxy[kChunk];
};

// Moments of region cells i0 .. i0 + count - 1 of row j: first each padded
// column's count, Σdy and Σdy² over the window's rows, then the windows
// along the row from those.
VELUND_ALWAYS_INLINE void WindowMoments(const GrainCleaner& c, int i0, int j, int count,
                                        ChunkMoments& m) {
  const int r = c.radius;
  const int columns = count + 2 * r;
  // Flags are 0 or 1: where all of the chunk's window cells are valid, every
  // window has the moments of a full square.
  uint8_t all = 1;
  for (int dy = -r; dy <= r; ++dy) {
    const uint8_t* ok = c.valid.data() + GrainCellIndex(i0 + 1, j + r + 1 + dy, c.paddedWidth);
    for (int t = 0; t < columns; ++t) all &= ok[t];
  }
  if (all) {
    const int side = 2 * r + 1;
    const int squares = side * (r * (r + 1) * (2 * r + 1) / 3);  // side * Σ d² over -r .. r
    for (int k = 0; k < count; ++k) {
      m.n[k] = side * side;
      m.sdx[k] = m.sdy[k] = m.sdxy[k] = 0;
      m.sdxx[k] = m.sdyy[k] = squares;
    }
    return;
  }
  int colN[kChunkColumns] = {};
  int colDy[kChunkColumns] = {};
  int colDyy[kChunkColumns] = {};
  for (int dy = -r; dy <= r; ++dy) {
    // Padded columns i0 + 1 .. : the window of cell i0 + k starts at column k.
    const uint8_t* ok = c.valid.data() + GrainCellIndex(i0 + 1, j + r + 1 + dy, c.paddedWidth);
    for (int t = 0; t < columns; ++t) {
      const int w = ok[t];
      colN[t] += w;
      colDy[t] += w * dy;
      colDyy[t] += w * (dy * dy);
    }
  }
  for (int k = 0; k < count; ++k) {
    m.n[k] = m.sdx[k] = m.sdy[k] = m.sdxx[k] = m.sdyy[k] = m.sdxy[k] = 0;
  }
  for (int dx = -r; dx <= r; ++dx) {
    const int* cn = colN + r + dx;
    const int* cdy = colDy + r + dx;
    const int* cdyy = colDyy + r + dx;
    for (int k = 0; k < count; ++k) {
      m.n[k] += cn[k];
      m.sdx[k] += dx * cn[k];
      m.sdy[k] += cdy[k];
      m.sdxx[k] += (dx * dx) * cn[k];
      m.sdyy[k] += cdyy[k];
      m.sdxy[k] += dx * cdy[k];
    }
  }
}

// SumGrainWindows for one centre, for the columns left over at a row's end.
void SumOneWindow(const double* centre, int64_t rowStride, int r, double& s, double& sdx,
                  double& sdy) {
  double a = 0, ax = 0, ay = 0;
  for (int dy = -r; dy <= r; ++dy) {
    const double* m = centre + dy * rowStride;
    const double fdy = dy;
    for (int dx = -r; dx <= r; ++dx) {
      const double fdx = dx;
      const double value = m[dx];
      a += value;
      ax += fdx * value;
      ay += fdy * value;
    }
  }
  s = a;
  sdx = ax;
  sdy = ay;
}

// The value sums of one channel for chunk cells k0 .. k0 + count - 1.
struct ChunkSums {
  double s[kChunk], sdx[kChunk], sdy[kChunk];
};

// Sums for a centre that is not valid, whose fit is never used.
VELUND_ALWAYS_INLINE void ClearSums(ChunkSums& u, ChunkSums& v, int k) {
  u.s[k] = u.sdx[k] = u.sdy[k] = v.s[k] = v.sdx[k] = v.sdy[k] = 0.0;
}

// Median rows j .. j + 2r, columns i0 .. i0 + columns - 1, widened to double
// once (each is read by many windows): cell k's window centre is (k + r, r).
struct WidenedMedians {
  double rows[2 * kMaxRadius + 1][kChunkColumns];
};

VELUND_ALWAYS_INLINE void WidenMedians(const float* median, const GrainCleaner& c, int i0, int j,
                                       int columns, WidenedMedians& out) {
  for (int row = 0; row <= 2 * c.radius; ++row) {
    const float* m = median + GrainCellIndex(i0, j + row, c.medianWidth);
    for (int t = 0; t < columns; ++t) out.rows[row][t] = m[t];
  }
}

// Cells that are not valid add nothing: their moments take weight 0, and
// their median is +0, which leaves a sum that started at +0 unchanged bit for
// bit. So every window is summed whole, eight centres at a time.
VELUND_ALWAYS_INLINE void WindowValueSums(GrainLanes lanes, const GrainCleaner& c, int i0, int j,
                                          int count, const uint8_t* centreValid, ChunkSums& u,
                                          ChunkSums& v) {
  const int r = c.radius;
  WidenedMedians wu, wv;
  WidenMedians(c.medianU.data(), c, i0, j, count + 2 * r, wu);
  WidenMedians(c.medianV.data(), c, i0, j, count + 2 * r, wv);
  const double* centreU = &wu.rows[r][r];
  const double* centreV = &wv.rows[r][r];
  int k = 0;
  for (; k + kGrainWindowLanes <= count; k += kGrainWindowLanes) {
    bool anyValid = false;
    for (int b = 0; b < kGrainWindowLanes; ++b) anyValid = anyValid || centreValid[k + b] != 0;
    if (!anyValid) {
      for (int b = 0; b < kGrainWindowLanes; ++b) ClearSums(u, v, k + b);
      continue;
    }
    GrainWindowSums su, sv;
    SumGrainWindows(lanes, centreU + k, centreV + k, kChunkColumns, r, su, sv);
    for (int b = 0; b < kGrainWindowLanes; ++b) {
      u.s[k + b] = su.s[b];
      u.sdx[k + b] = su.sdx[b];
      u.sdy[k + b] = su.sdy[b];
      v.s[k + b] = sv.s[b];
      v.sdx[k + b] = sv.sdx[b];
      v.sdy[k + b] = sv.sdy[b];
    }
  }
  for (; k < count; ++k) {
    if (!centreValid[k]) {
      ClearSums(u, v, k);
      continue;
    }
    SumOneWindow(centreU + k, kChunkColumns, r, u.s[k], u.sdx[k], u.sdy[k]);
    SumOneWindow(centreV + k, kChunkColumns, r, v.s[k], v.sdx[k], v.sdy[k]);
  }
}

// The centre's fitted value from its window's count, moments and value sums.
VELUND_ALWAYS_INLINE double FittedValue(const ChunkMoments& m, int k, double sU, double sdxU, double sdyU) {
  // The centre always counts, so n >= 1.
  const double dn = m.n[k];
  if (m.n[k] >= 6) {
    const double Sdx = m.sdx[k], Sdy = m.sdy[k], Sdxx = m.sdxx[k], Sdyy = m.sdyy[k];
    const double Sdxy = m.sdxy[k];
    const double R = Sdyy * Sdxx - Sdxy * Sdxy;
    const double Q = Sdyy * Sdx - Sdxy * Sdy;
    const double P = Sdxy * Sdx - Sdxx * Sdy;
    const double det = R * dn - Q * Sdx + P * Sdy;
    // Cells on one line make det 0: the mean stands.
    if (det > dn * 1e-6 * Sdxx * Sdyy) return (R * sU - Q * sdxU + P * sdyU) / det;
  }
  // The mean of the valid medians, divided only where it is the result.
  return sU / dn;
}

VELUND_ALWAYS_INLINE float ClampedUv(double value) {
  const float f = static_cast<float>(value);
  return f < -0.25f ? -0.25f : std::min(1.25f, f);
}

// Each centre's clamped value of both channels for cells k0 .. count - 1.
VELUND_ALWAYS_INLINE void FitValuesPlain(const ChunkMoments& m, const ChunkSums& u,
                                         const ChunkSums& v, int k0, int count, float* fitU,
                                         float* fitV) {
  for (int k = k0; k < count; ++k) {
    fitU[k] = ClampedUv(FittedValue(m, k, u.s[k], u.sdx[k], u.sdy[k]));
    fitV[k] = ClampedUv(FittedValue(m, k, v.s[k], v.sdx[k], v.sdy[k]));
  }
}

// FittedValue's operations on four cells, with the quotient that is kept
// chosen before the one division; ClampedUv's on the four floats.
VELUND_WIDE VELUND_ALWAYS_INLINE void FitFourWide(Doubles4 dn, Doubles4 R, Doubles4 Q, Doubles4 P,
                                                  Doubles4 det, Doubles4 fit, const ChunkSums& sums,
                                                  int k, float* out) {
  const Doubles4 sU = WideLoad(sums.s + k);
  const Doubles4 plane = WideAdd(WideSub(WideMul(R, sU), WideMul(Q, WideLoad(sums.sdx + k))),
                                 WideMul(P, WideLoad(sums.sdy + k)));
  const Doubles4 value = WideDiv(WideSelect(fit, plane, sU), WideSelect(fit, det, dn));
  WideStoreClamped(out + k, value, -0.25f, 1.25f);
}

// FitValuesPlain four cells at a time; returns the first cell left to it.
VELUND_WIDE int FitValuesWide(const ChunkMoments& m, const ChunkSums& u, const ChunkSums& v,
                              int count, float* fitU, float* fitV) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const Doubles4 dn = WideToDoubles(Ints4Load(m.n + k));
    const Doubles4 Sdx = WideToDoubles(Ints4Load(m.sdx + k));
    const Doubles4 Sdy = WideToDoubles(Ints4Load(m.sdy + k));
    const Doubles4 Sdxx = WideToDoubles(Ints4Load(m.sdxx + k));
    const Doubles4 Sdyy = WideToDoubles(Ints4Load(m.sdyy + k));
    const Doubles4 Sdxy = WideToDoubles(Ints4Load(m.sdxy + k));
    const Doubles4 R = WideSub(WideMul(Sdyy, Sdxx), WideMul(Sdxy, Sdxy));
    const Doubles4 Q = WideSub(WideMul(Sdyy, Sdx), WideMul(Sdxy, Sdy));
    const Doubles4 P = WideSub(WideMul(Sdxy, Sdx), WideMul(Sdxx, Sdy));
    const Doubles4 det = WideAdd(WideSub(WideMul(R, dn), WideMul(Q, Sdx)), WideMul(P, Sdy));
    const Doubles4 threshold = WideMul(WideMul(WideMul(dn, Doubles4Splat(1e-6)), Sdxx), Sdyy);
    const Doubles4 fit =
        WideAnd(WideGreaterEq(dn, Doubles4Splat(6.0)), WideGreater(det, threshold));
    FitFourWide(dn, R, Q, P, det, fit, u, k, fitU);
    FitFourWide(dn, R, Q, P, det, fit, v, k, fitV);
  }
  return k;
}

// Region cells i0 .. i0 + count - 1 of row j; inlined into a copy for each
// instruction set, so that the compiler may use the wider lanes on its loops.
VELUND_ALWAYS_INLINE void PlaneFitChunk(GrainCleaner& c, GrainLanes lanes, int i0, int j,
                                        int count, float* cleanU, float* cleanV) {
  const int r = c.radius;
  const uint8_t* centreValid = c.valid.data() + GrainCellIndex(i0 + r + 1, j + r + 1, c.paddedWidth);
  const int y = c.regionY0 + j;
  bool anyValid = false;
  for (int k = 0; k < count; ++k) anyValid = anyValid || centreValid[k] != 0;
  if (anyValid) {
    ChunkMoments m;
    ChunkSums u, v;
    WindowMoments(c, i0, j, count, m);
    WindowValueSums(lanes, c, i0, j, count, centreValid, u, v);
    float fitU[kChunk], fitV[kChunk];
    int k0 = 0;
    if (lanes == GrainLanes::Wide) k0 = FitValuesWide(m, u, v, count, fitU, fitV);
    FitValuesPlain(m, u, v, k0, count, fitU, fitV);
    for (int k = 0; k < count; ++k) {
      if (!centreValid[k]) continue;
      float fu = fitU[k];
      float fv = fitV[k];
      if (c.settings.uvPremultiplied) {
        const float cov = GrainCoverage(c, c.regionX0 + i0 + k, y);
        fu = fu * cov;
        fv = fv * cov;
      }
      cleanU[i0 + k] = fu;
      cleanV[i0 + k] = fv;
    }
  }
  // A centre that is not valid keeps the raw values the uncleaned views give.
  for (int k = 0; k < count; ++k) {
    if (centreValid[k]) continue;
    const int x = c.regionX0 + i0 + k;
    cleanU[i0 + k] = ReadChannel(c.uv.u, x, y);
    cleanV[i0 + k] = ReadChannel(c.uv.v, x, y);
  }
}

VELUND_ALWAYS_INLINE void PlaneFitRow(GrainCleaner& cleaner, GrainLanes lanes, int j) {
  const size_t rowStart = GrainCellIndex(0, j, cleaner.regionWidth);
  float* cleanU = cleaner.cleanU.data() + rowStart;
  float* cleanV = cleaner.cleanV.data() + rowStart;
  for (int i0 = 0; i0 < cleaner.regionWidth; i0 += kChunk) {
    const int count = std::min(kChunk, cleaner.regionWidth - i0);
    PlaneFitChunk(cleaner, lanes, i0, j, count, cleanU, cleanV);
  }
}

void PlaneFitRowBase(GrainCleaner& cleaner, GrainLanes lanes, int j) {
  PlaneFitRow(cleaner, lanes, j);
}

VELUND_WIDE void PlaneFitRowWide(GrainCleaner& cleaner, int j) {
  PlaneFitRow(cleaner, GrainLanes::Wide, j);
}

}  // namespace

void GrainPlaneFitRow(GrainCleaner& cleaner, int j) {
  // Planning keeps the radius within 1 .. 8; a chunk's arrays hold no more.
  if (cleaner.radius < 0 || cleaner.radius > kMaxRadius) return;
  const GrainLanes lanes = ChosenGrainLanes();
  if (lanes == GrainLanes::Wide) return PlaneFitRowWide(cleaner, j);
  PlaneFitRowBase(cleaner, lanes, j);
}
