// The Mipmap footprints of one output row: each pixel's footprint vectors
// (a 1/N share for N x N sub-samples) and their lengths, with the row's
// probes and their differences made once each and shared between
// neighbouring pixels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/Footprint.h"
#include "core/RowScratch.h"
#include "core/FootprintPlansWide.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/UvProbes.h"
#include "core/lanes/Lanes.h"

// A pixel's footprint as its sub-samples use it: each vector a 1/N share,
// with its length.
struct PixelFootprint {
  Vec2d dX;
  Vec2d dY;
  double lenX = 0.0;
  double lenY = 0.0;
};

inline bool SameBits(const Vec2d& a, const Vec2d& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// FootprintWith's vectors shared out over N x N sub-samples; a length already
// known for the same vector is that vector's hypot, the same value.
inline PixelFootprint ShareFootprint(const Footprint& fp, double nd, const Vec2d& takenX,
                                     double takenLenX, bool knownX, const Vec2d& takenY,
                                     double takenLenY, bool knownY) {
  PixelFootprint out;
  // One sample per pixel: x / 1 is x (the vectors are results of arithmetic,
  // so never a signalling NaN, the one value the division would change).
  if (nd == 1.0) {
    out.dX = fp.dX;
    out.dY = fp.dY;
  } else {
    out.dX = Vec2d{fp.dX.x / nd, fp.dX.y / nd};
    out.dY = Vec2d{fp.dY.x / nd, fp.dY.y / nd};
  }
  out.lenX = knownX && SameBits(out.dX, takenX) ? takenLenX : std::hypot(out.dX.x, out.dX.y);
  out.lenY = knownY && SameBits(out.dY, takenY) ? takenLenY : std::hypot(out.dY.x, out.dY.y);
  return out;
}

inline PixelFootprint PixelFootprintAt(const UvSource& uv, const SamplerConstants& k, int px, int py,
                                double nd) {
  return ShareFootprint(FootprintWith(uv, k, px, py), nd, Vec2d{}, 0.0, false, Vec2d{}, 0.0, false);
}

// Whether hypot(a) > hypot(b), told from the squared lengths when they lie
// so far apart (a relative 2^-30) that no rounding of hypot, nor of the
// squares, can turn the answer: 1 when a is the longer, -1 when b is,
// 0 for a near-tie or lengths outside the range where the squares are
// trustworthy (then only hypot itself can tell).
inline int CompareLengths(const Vec2d& a, const Vec2d& b) {
  constexpr double kLo = 0x1p-900;
  constexpr double kHi = 0x1p900;
  constexpr double kMargin = 1.0 + 0x1p-30;
  const double sa = a.x * a.x + a.y * a.y;
  const double sb = b.x * b.x + b.y * b.y;
  if (!(sa >= kLo && sa <= kHi && sb >= kLo && sb <= kHi)) return 0;
  if (sa > sb * kMargin) return 1;
  if (sb > sa * kMargin) return -1;
  return 0;
}

// The footprints of one output row. Its pixels probe the same UV-source row
// (the centre of one pixel is the forward probe of the one before), so the
// probes of that row are made once each, and so are the differences of
// neighbouring probes with their lengths: pixel p's forward difference is
// the backward difference of the pixel one step on. Every value is the one
// FootprintWith and hypot give.
struct RowFootprints {
  const UvSource* uv = nullptr;
  const SamplerConstants* k = nullptr;
  int py = 0;
  double nd = 1.0;
  float invLevel = 1.0f;
  int stepX = 1;
  int stepY = 1;
  double factorX = 1.0;
  double factorY = 1.0;
  int64_t base = 0;  // UV-source column of cell 0
  int64_t cellCount = 0;
  // Per cell: the probe, when the row has no spans (state 0 unknown, 1 none,
  // 2 made), and the difference to the probe stepX on (state 0 unknown,
  // 1 vector, 2 vector and length).
  // The arrays are a thread's RowFootprintBuffers, the row's own.
  unsigned char* probeState = nullptr;
  unsigned char* diffState = nullptr;
  // The values are left unset until made (the states say which are).
  double* probe = nullptr;  // x, y per cell
  double* diff = nullptr;   // x, y, length per cell
  // The decoded cells of the probe rows py - stepY, py and py + stepY
  // (row 0, 1, 2), when every cell has int coordinates; rowValid says
  // whether a row has them at all.
  bool spans = false;
  bool rowValid[3] = {false, false, false};
  float* spanUv = nullptr;  // u, v per cell, row after row; unset in rows not valid
  float* spanC = nullptr;
  // The probes of those cells, made for each valid row at once: x and y
  // per cell, and -1 where the cell gives one, else 0 (all 0, with x and y,
  // in a row that is not valid).
  double* spanX = nullptr;
  double* spanY = nullptr;
  int32_t* spanProbeOk = nullptr;
  // The last pixel's footprint: an upscaled row repeats UV-source columns.
  int lastPx = 0;
  bool haveLast = false;
  PixelFootprint last;

  // False (and nothing taken from buffers) when the row's probes are too
  // sparse to share. wide: the row kernel's lane width, for the row's decode
  // and probes. The arrays come from buffers (std::bad_alloc when they must
  // grow and cannot), which the footprints use until the row is done.
  bool Init(const UvSource& source, const SamplerConstants& constants, int row, const int* pxs,
            int count, double samplesPerSide, bool wide, RowFootprintBuffers& buffers);
  // The most probe cells a row of count pixels shares (else Init refuses it).
  static int64_t MaxCells(int count) { return 3 * int64_t{count} + 64; }

  // Probe of the cell i of probe row r (0 above, 1 the row, 2 below), the
  // spans known to be decoded.
  VELUND_ALWAYS_INLINE std::optional<Vec2d> SpanProbe(int r, int64_t i) const {
    if (!rowValid[r]) return std::nullopt;
    const size_t j = static_cast<size_t>(r * cellCount + i);
    if (!spanProbeOk[j]) return std::nullopt;
    return Vec2d{spanX[j], spanY[j]};
  }

  // The probe planes for FootprintPlansWide, when the row has them and
  // cell numbers that fit its int32 lanes.
  bool Planes(ProbePlanes& planes) const {
    if (!spans || cellCount > std::numeric_limits<int32_t>::max()) return false;
    for (int r = 0; r < 3; ++r) {
      planes.x[r] = spanX + r * cellCount;
      planes.y[r] = spanY + r * cellCount;
      planes.ok[r] = spanProbeOk + r * cellCount;
    }
    planes.stepX = stepX;
    planes.factorX = factorX;
    planes.factorY = factorY;
    planes.share = nd;
    return true;
  }
  // The cell of the pixel that decodes UV-source column px.
  int64_t Cell(int px) const { return int64_t{px} - base; }
  // The row's own decoded cells (u, v side by side, and coverage), when it has spans.
  const float* RowUv() const { return spanUv + 2 * cellCount; }
  const float* RowCoverage() const { return spanC + cellCount; }

  // The decoded UV-source pixel (px, py) from the row's span, when it is there.
  bool Decoded(int px, UvSample& d) const {
    const int64_t i = int64_t{px} - base;
    if (!spans || !rowValid[1] || i < 0 || i >= cellCount) return false;
    const size_t j = static_cast<size_t>(cellCount + i);
    d = UvSample{spanUv[2 * j], spanUv[2 * j + 1], spanC[j]};
    return true;
  }

  // The probe of cell i, or false.
  VELUND_ALWAYS_INLINE bool Probe(int64_t i, double& x, double& y) {
    if (spans) {
      // Row 1 (the row itself) is always valid.
      const size_t j = static_cast<size_t>(cellCount + i);
      if (!spanProbeOk[j]) return false;
      x = spanX[j];
      y = spanY[j];
      return true;
    }
    unsigned char& state = probeState[static_cast<size_t>(i)];
    if (state == 0) {
      const int64_t qx = base + i;
      std::optional<Vec2d> q;
      if (qx >= std::numeric_limits<int>::min() && qx <= std::numeric_limits<int>::max())
        q = ProbeTexelWith(*uv, *k, invLevel, static_cast<int>(qx), py);
      state = q ? 2 : 1;
      if (q) {
        probe[static_cast<size_t>(2 * i)] = q->x;
        probe[static_cast<size_t>(2 * i + 1)] = q->y;
      }
    }
    if (state != 2) return false;
    x = probe[static_cast<size_t>(2 * i)];
    y = probe[static_cast<size_t>(2 * i + 1)];
    return true;
  }

  // Probe(i + stepX) - Probe(i), both known to exist.
  VELUND_ALWAYS_INLINE Vec2d Diff(int64_t i) {
    const size_t j = static_cast<size_t>(i);
    if (diffState[j] == 0) {
      double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
      Probe(i + stepX, bx, by);
      Probe(i, ax, ay);
      diff[3 * j] = bx - ax;
      diff[3 * j + 1] = by - ay;
      diffState[j] = 1;
    }
    return Vec2d{diff[3 * j], diff[3 * j + 1]};
  }
  // hypot(Diff(i)), worked out once per cell.
  double DiffLength(int64_t i) {
    const size_t j = static_cast<size_t>(i);
    if (diffState[j] != 2) {
      const Vec2d d = Diff(i);
      diff[3 * j + 2] = std::hypot(d.x, d.y);
      diffState[j] = 2;
    }
    return diff[3 * j + 2];
  }

  PixelFootprint At(int px) {
    if (haveLast && px == lastPx) return last;
    last = Compute(px);
    lastPx = px;
    haveLast = true;
    return last;
  }
  // At with the estimate built into the caller: the wide stretch has it
  // compiled for AVX2 (the same operations, fewer instructions).
  VELUND_ALWAYS_INLINE PixelFootprint AtInline(int px) {
    if (haveLast && px == lastPx) return last;
    last = ComputeInline(px);
    lastPx = px;
    haveLast = true;
    return last;
  }

  PixelFootprint Compute(int px);

  VELUND_ALWAYS_INLINE PixelFootprint ComputeInline(int px) {
    const int64_t i = int64_t{px} - base;
    double cx, cy;
    if (!Probe(i, cx, cy)) return ShareFootprint(Footprint{}, nd, Vec2d{}, 0.0, false, Vec2d{}, 0.0, false);
    Footprint fp;
    // A length found here serves the shared vector only when sharing leaves
    // the vector as it is (factor and N both 1); else it is not worked out.
    const bool keepX = nd == 1.0 && factorX == 1.0;
    const bool keepY = nd == 1.0 && factorY == 1.0;
    // Along x, from the row's cells (OneSidedWith's choice).
    double ignoreX = 0.0, ignoreY = 0.0;
    const bool f = Probe(i + stepX, ignoreX, ignoreY);
    const bool b = Probe(i - stepX, ignoreX, ignoreY);
    Vec2d takenX;
    int64_t takenCell = i;
    if (f && b) {
      // Backward when hypot(forward) > hypot(backward).
      const Vec2d forward = Diff(i);
      const Vec2d backward = Diff(i - stepX);
      int order = CompareLengths(forward, backward);
      if (order == 0) order = DiffLength(i) > DiffLength(i - stepX) ? 1 : -1;
      const bool back = order > 0;
      takenX = back ? backward : forward;
      takenCell = back ? i - stepX : i;
    } else if (f) {
      takenX = Diff(i);
    } else if (b) {
      takenX = Diff(i - stepX);
      takenCell = i - stepX;
    }
    const bool knownX = keepX && (f || b);
    const double takenLenX = knownX ? DiffLength(takenCell) : 0.0;
    fp.dX = Vec2d{takenX.x * factorX, takenX.y * factorX};
    // Along y, from the rows above and below.
    const Vec2d centre{cx, cy};
    const std::optional<Vec2d> fy =
        spans ? SpanProbe(2, i) : ProbeOffsetWith(*uv, *k, invLevel, px, py, 0, stepY);
    const std::optional<Vec2d> by =
        spans ? SpanProbe(0, i) : ProbeOffsetWith(*uv, *k, invLevel, px, py, 0, -stepY);
    Vec2d takenY;
    double takenLenY = 0.0;
    bool knownY = false;
    if (fy && by) {
      const Vec2d forward{fy->x - centre.x, fy->y - centre.y};
      const Vec2d backward{centre.x - by->x, centre.y - by->y};
      int order = CompareLengths(forward, backward);
      if (order == 0)
        order = std::hypot(forward.x, forward.y) > std::hypot(backward.x, backward.y) ? 1 : -1;
      takenY = order > 0 ? backward : forward;
      if (keepY) {
        takenLenY = std::hypot(takenY.x, takenY.y);
        knownY = true;
      }
    } else if (fy) {
      takenY = Vec2d{fy->x - centre.x, fy->y - centre.y};
    } else if (by) {
      takenY = Vec2d{centre.x - by->x, centre.y - by->y};
    }
    fp.dY = Vec2d{takenY.x * factorY, takenY.y * factorY};
    return ShareFootprint(fp, nd, takenX, takenLenX, knownX, takenY, takenLenY, knownY);
  }
};

// Room in buffers for the footprints of any row of count pixels.
void ReserveRowFootprints(RowFootprintBuffers& buffers, int count);
