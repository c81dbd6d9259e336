#include "core/PixelShader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/AnisoPlan.h"
#include "core/BilinearTaps.h"
#include "core/FootprintPlansWide.h"
#include "core/Lanes.h"
#include "core/MipTapStretch.h"
#include "core/MipTaps.h"
#include "core/RowShading.h"
#include "core/SamplerConstants.h"
#include "core/SubSampleUv.h"
#include "core/UvProbes.h"
#include "core/WideDecode.h"
#include "core/WideRowStages.h"
#include "core/WideSingleSamples.h"

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Decoded U and V live in -0.25 .. 1.25: a little room outside the texture, no more.
float ClampUv(float v) { return Clamp(v, -0.25f, 1.25f); }

double GuardedWidth(double lo, double hi) {
  const double w = hi - lo;
  return std::fabs(w) > 1e-12 ? w : 1e-12;
}

Rgba DiagnosticMask(float c) {
  const float m = Clamp(c, 0.0f, 1.0f);
  Rgba out{m, m, m, 1.0f};
  if (c > 1.001f) out.g = out.b = 0.0f;  // over-full coverage shows as pure red
  return out;
}

// UV normalised by the ranges only: "V goes up" and the fine-tune transform are left out.
Rgba DiagnosticUv(const MapSettings& settings, float uPix, float vPix) {
  double s = (static_cast<double>(uPix) - settings.uMin) / GuardedWidth(settings.uMin, settings.uMax);
  if (settings.flipU) s = 1.0 - s;
  const double t =
      (static_cast<double>(vPix) - settings.vMin) / GuardedWidth(settings.vMin, settings.vMax);
  const bool outside = s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0;
  return Rgba{Clamp(static_cast<float>(s), 0.0f, 1.0f), Clamp(static_cast<float>(t), 0.0f, 1.0f),
              outside ? 1.0f : 0.0f, 1.0f};
}


// The widest block of UV-source pixels decoded at once for one pixel; a
// sub-sample grid spread wider (a UV source far larger than the output)
// decodes per sub-sample.
constexpr int kMaxBlockSide = 18;
// A row's shared decode covers at most this many UV-source rows and cells;
// beyond that each pixel decodes its own block.
constexpr int64_t kMaxRowBandRows = 64;
constexpr int64_t kMaxRowBandCells = int64_t{1} << 18;

// A rectangle of decoded UV-source pixels: one pixel's block or a row's band.
// U and V of a cell sit side by side, so the sub-sample interpolation reads
// both with one load and works on them as two lanes.
struct DecodedCells {
  const float* uv = nullptr;  // u, v per cell
  const float* c = nullptr;
  int x0 = 0;
  int y0 = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool Has(int x, int y) const {
    const int64_t dx = int64_t{x} - x0;
    const int64_t dy = int64_t{y} - y0;
    return dx >= 0 && dy >= 0 && dx < width && dy < height;
  }
  // Whether the cells (x, y) .. (x + count - 1, y) are all here.
  bool HasRun(int x, int y, int count) const {
    const int64_t dx = int64_t{x} - x0;
    const int64_t dy = int64_t{y} - y0;
    return dx >= 0 && dy >= 0 && dx + count <= width && dy < height;
  }
  int64_t Index(int x, int y) const { return (int64_t{y} - y0) * width + (int64_t{x} - x0); }
  UvSample At(int x, int y) const {
    const int64_t i = Index(x, y);
    return UvSample{uv[2 * i], uv[2 * i + 1], c[i]};
  }
  CellPlanes Planes() const { return CellPlanes{uv, c, width}; }
};

// ReadChannel of the pixels (x0 + q, y), q < w, into out[q * stride]: the
// view tests made once for the span, the depth chosen once.
template <PixelDepth kDepth>
void ReadStoredSpan(const unsigned char* p, int64_t pixelStride, int64_t count, float* out,
                    int64_t stride) {
  for (int64_t q = 0; q < count; ++q) out[q * stride] = DecodeStoredChannel(p + q * pixelStride, kDepth);
}

void ReadChannelSpan(const ChannelView& view, int x0, int y, int64_t w, float* out, int64_t stride) {
  int64_t first = 0;
  int64_t end = 0;
  const int64_t lx0 = int64_t{x0} - view.originX;
  const int64_t ly = int64_t{y} - view.originY;
  if (view.data != nullptr && ly >= 0 && ly < view.height) {
    first = std::clamp<int64_t>(-lx0, 0, w);
    end = std::clamp<int64_t>(int64_t{view.width} - lx0, first, w);
  }
  for (int64_t q = 0; q < first; ++q) out[q * stride] = 0.0f;
  for (int64_t q = end; q < w; ++q) out[q * stride] = 0.0f;
  if (first == end) return;
  const unsigned char* p = view.data + (lx0 + first) * view.pixelStride + ly * view.rowBytes;
  float* o = out + first * stride;
  switch (view.depth) {
    case PixelDepth::Float32:
      ReadStoredSpan<PixelDepth::Float32>(p, view.pixelStride, end - first, o, stride);
      break;
    case PixelDepth::Bits16:
      ReadStoredSpan<PixelDepth::Bits16>(p, view.pixelStride, end - first, o, stride);
      break;
    default:
      ReadStoredSpan<PixelDepth::Bits8>(p, view.pixelStride, end - first, o, stride);
      break;
  }
}

// DecodeUvAt of the pixels [x0, x0 + w) of row y into the arrays, the
// channels read as spans first.
void DecodeSpan(const UvSource& uv, bool noMask, bool premultiplied, int x0, int y, int64_t w,
                float* rowUv, float* rowC) {
  ReadChannelSpan(uv.u, x0, y, w, rowUv, 2);
  ReadChannelSpan(uv.v, x0, y, w, rowUv + 1, 2);
  if (noMask)
    std::fill(rowC, rowC + w, 1.0f);
  else
    ReadChannelSpan(uv.mask, x0, y, w, rowC, 1);
  // DecodeUvAt's cleaning, cell by cell.
  for (int64_t q = 0; q < w; ++q) {
    float cq = rowC[q];
    float u = rowUv[2 * q];
    float v = rowUv[2 * q + 1];
    if (!std::isfinite(cq) || cq < 0.0f) cq = 0.0f;
    if (!premultiplied) {
      u = u * cq;
      v = v * cq;
    }
    if (!std::isfinite(u) || !std::isfinite(v)) {
      u = 0.0f;
      v = 0.0f;
      cq = 0.0f;
    }
    rowUv[2 * q] = u;
    rowUv[2 * q + 1] = v;
    rowC[q] = cq;
  }
}

// Decodes the rectangle [x0, x0 + w) x [y0, y0 + h) into the two arrays:
// DecodeUvAt of every pixel, each row's channels read as spans first.
void DecodeRect(const UvSource& uv, const MapSettings& settings, int x0, int y0, int64_t w,
                int64_t h, float* uvOut, float* c) {
  const bool noMask = settings.maskSource == MaskSource::None;
  const bool premultiplied = settings.uvPremultiplied;
#if VELUND_WIDE_LANES
  const bool wide = WideLanesChosen();
#endif
  for (int64_t r = 0; r < h; ++r) {
    const int y = static_cast<int>(y0 + r);
    float* rowUv = uvOut + 2 * r * w;
    float* rowC = c + r * w;
#if VELUND_WIDE_LANES
    if (wide) {
      // The pixels every channel's view holds eight at a time, the others
      // (and the last few) as spans of their own. The span's pixels are ints.
      int64_t first = 0;
      int64_t end = w;
      HeldSpan(uv.u, x0, y, first, end);
      HeldSpan(uv.v, x0, y, first, end);
      if (!noMask) HeldSpan(uv.mask, x0, y, first, end);
      if (first < end) {
        DecodeSpan(uv, noMask, premultiplied, x0, y, first, rowUv, rowC);
        const int64_t done =
            first + DecodeSpanWide(uv, noMask, premultiplied, static_cast<int>(x0 + first), y,
                                   end - first, rowUv + 2 * first, rowC + first);
        if (done < w)
          DecodeSpan(uv, noMask, premultiplied, static_cast<int>(x0 + done), y, w - done,
                     rowUv + 2 * done, rowC + done);
        continue;
      }
    }
#endif
    DecodeSpan(uv, noMask, premultiplied, x0, y, w, rowUv, rowC);
  }
}

// The smallest rectangle holding every (index, index + 1) pair of the splits;
// false when it would be empty of splits.
struct SplitSpan {
  int lo = 0;
  int hi = 0;  // largest index; index + 1 fits, SplitFloor stops at INT_MAX - 1
};
SplitSpan SpanOf(const FloorSplit* splits, int64_t count) {
  SplitSpan s{splits[0].index, splits[0].index};
  for (int64_t j = 1; j < count; ++j) {
    s.lo = std::min(s.lo, splits[j].index);
    s.hi = std::max(s.hi, splits[j].index);
  }
  return s;
}

// One pixel's decoded UV-source pixels for its sub-samples.
struct DecodedBlock {
  // Left unset until Fill: only the cells it decodes are read.
  float cellUv[2 * kMaxBlockSide * kMaxBlockSide];
  float cellC[kMaxBlockSide * kMaxBlockSide];

  bool Fill(const UvSource& uv, const MapSettings& settings, const FloorSplit* cols,
            const FloorSplit* rows, int n, DecodedCells& cells) {
    const SplitSpan sx = SpanOf(cols, n);
    const SplitSpan sy = SpanOf(rows, n);
    const int64_t w = int64_t{sx.hi} - sx.lo + 2;
    const int64_t h = int64_t{sy.hi} - sy.lo + 2;
    if (w > kMaxBlockSide || h > kMaxBlockSide) return false;
    DecodeRect(uv, settings, sx.lo, sy.lo, w, h, cellUv, cellC);
    cells = DecodedCells{cellUv, cellC, sx.lo, sy.lo, w, h};
    return true;
  }
};

// Sub-sample column or row offsets (j + 0.5) / N, the same for every pixel.
void SubSampleOffsets(int n, double* offsets) {
  const double nd = static_cast<double>(n);
  for (int j = 0; j < n; ++j) offsets[j] = (j + 0.5) / nd;
}

FloorSplit SubSampleSplit(double offset, int coord, double scale) {
  return SplitFloor((offset + static_cast<double>(coord)) * scale - 0.5);
}

// A pixel's footprint as its sub-samples use it: each vector a 1/N share,
// with its length.
struct PixelFootprint {
  Vec2d dX;
  Vec2d dY;
  double lenX = 0.0;
  double lenY = 0.0;
};

bool SameBits(const Vec2d& a, const Vec2d& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// FootprintWith's vectors shared out over N x N sub-samples; a length already
// known for the same vector is that vector's hypot, the same value.
PixelFootprint ShareFootprint(const Footprint& fp, double nd, const Vec2d& takenX, double takenLenX,
                              bool knownX, const Vec2d& takenY, double takenLenY, bool knownY) {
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

PixelFootprint PixelFootprintAt(const UvSource& uv, const SamplerConstants& k, int px, int py,
                                double nd) {
  return ShareFootprint(FootprintWith(uv, k, px, py), nd, Vec2d{}, 0.0, false, Vec2d{}, 0.0, false);
}

// Whether hypot(a) > hypot(b), told from the squared lengths when they lie
// so far apart (a relative 2^-30) that no rounding of hypot, nor of the
// squares, can turn the answer: 1 when a is the longer, -1 when b is,
// 0 for a near-tie or lengths outside the range where the squares are
// trustworthy (then only hypot itself can tell).
int CompareLengths(const Vec2d& a, const Vec2d& b) {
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
  std::vector<unsigned char> probeState;
  std::vector<unsigned char> diffState;
  // The values are left unset until made (the states say which are).
  std::unique_ptr<double[]> probe;  // x, y per cell
  std::unique_ptr<double[]> diff;   // x, y, length per cell
  // The decoded cells of the probe rows py - stepY, py and py + stepY
  // (row 0, 1, 2), when every cell has int coordinates; rowValid says
  // whether a row has them at all.
  bool spans = false;
  bool rowValid[3] = {false, false, false};
  std::unique_ptr<float[]> spanUv;  // u, v per cell, row after row; unset in rows not valid
  std::unique_ptr<float[]> spanC;
  // The probes of those cells, made for each valid row at once: x and y
  // per cell, and -1 where the cell gives one, else 0 (all 0, with x and y,
  // in a row that is not valid).
  std::unique_ptr<double[]> spanX;
  std::unique_ptr<double[]> spanY;
  std::unique_ptr<int32_t[]> spanProbeOk;
  // The last pixel's footprint: an upscaled row repeats UV-source columns.
  int lastPx = 0;
  bool haveLast = false;
  PixelFootprint last;

  // False (and nothing allocated) when the row's probes are too sparse to share.
  bool Init(const UvSource& source, const SamplerConstants& constants, int row, const int* pxs,
            int count, double samplesPerSide) {
    uv = &source;
    k = &constants;
    py = row;
    nd = samplesPerSide;
    const float level = constants.settings->maskLevel > 1e-6f ? constants.settings->maskLevel : 1e-6f;
    invLevel = 1.0f / level;
    stepX = FootprintProbeStep(source.scaleX);
    stepY = FootprintProbeStep(source.scaleY);
    factorX = source.scaleX / stepX;
    factorY = source.scaleY / stepY;
    int lo = pxs[0];
    int hi = pxs[0];
    for (int p = 1; p < count; ++p) {
      lo = std::min(lo, pxs[p]);
      hi = std::max(hi, pxs[p]);
    }
    base = int64_t{lo} - stepX;
    cellCount = int64_t{hi} - lo + 2 * int64_t{stepX} + 1;
    if (cellCount > 3 * int64_t{count} + 64) return false;
    const size_t n = static_cast<size_t>(cellCount);
    diffState.assign(n, 0);
    diff.reset(new double[3 * n]);
    constexpr int64_t kIntMin = std::numeric_limits<int>::min();
    constexpr int64_t kIntMax = std::numeric_limits<int>::max();
    if (!(base >= kIntMin && base + cellCount - 1 <= kIntMax)) {
      probeState.assign(n, 0);
      probe.reset(new double[2 * n]);
    } else {
      spans = true;
      spanUv.reset(new float[3 * 2 * n]);
      spanC.reset(new float[3 * n]);
      spanX.reset(new double[3 * n]);
      spanY.reset(new double[3 * n]);
      spanProbeOk.reset(new int32_t[3 * n]);
      for (int r = 0; r < 3; ++r) {
        int qy = 0;
        rowValid[r] = OffsetProbeCoord(py, (r - 1) * stepY, qy);
        double* rowX = spanX.get() + r * cellCount;
        double* rowY = spanY.get() + r * cellCount;
        int32_t* rowOk = spanProbeOk.get() + r * cellCount;
        if (!rowValid[r]) {
          std::fill(rowX, rowX + cellCount, 0.0);
          std::fill(rowY, rowY + cellCount, 0.0);
          std::fill(rowOk, rowOk + cellCount, 0);
          continue;
        }
        float* rowUv = spanUv.get() + 2 * r * cellCount;
        float* rowC = spanC.get() + r * cellCount;
        DecodeRect(*uv, *k->settings, static_cast<int>(base), qy, cellCount, 1, rowUv, rowC);
#if VELUND_WIDE_LANES
        if (k->wideLanes) {
          ProbesFromSamplesWide(*k, invLevel, rowUv, rowC, cellCount, rowX, rowY, rowOk);
          continue;
        }
#endif
        ProbesFromSamples(*k, invLevel, rowUv, rowC, cellCount, rowX, rowY, rowOk);
      }
    }
    return true;
  }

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
      planes.x[r] = spanX.get() + r * cellCount;
      planes.y[r] = spanY.get() + r * cellCount;
      planes.ok[r] = spanProbeOk.get() + r * cellCount;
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
  const float* RowUv() const { return spanUv.get() + 2 * cellCount; }
  const float* RowCoverage() const { return spanC.get() + cellCount; }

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

  PixelFootprint Compute(int px) { return ComputeInline(px); }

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

#if VELUND_SSE2_LANES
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
#endif

// What the mapped-texture shading of one pixel gets from its caller: the
// sub-sample splits (null: computed here) and the decoded cells they read
// (null: a block of its own, or a decode per read).
struct SubSampleGrid {
  const FloorSplit* cols = nullptr;
  const FloorSplit* rows = nullptr;
  const DecodedCells* cells = nullptr;
  RowFootprints* footprints = nullptr;  // null: the pixel's own estimate
};

Rgba FinishPixel(const MapSettings& settings, int n, float norm, float sumR, float sumG, float sumB,
                 float sumA);

// A one-sample pixel from its sample, summed from zero as the sub-samples are.
Rgba FinishOneSample(const MapSettings& settings, float norm, const Rgba& sample) {
  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  sumR += sample.r;
  sumG += sample.g;
  sumB += sample.b;
  sumA += sample.a;
  return FinishPixel(settings, 1, norm, sumR, sumG, sumB, sumA);
}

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

  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const float norm = Clamp(c / level, 0.0f, 1.0f);
  const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float uPix = ClampUv(d.uPremul * kc);
  const float vPix = ClampUv(d.vPremul * kc);

  if (settings.output == OutputMode::CleanUv) return Rgba{uPix, vPix, 0.0f, norm};
  if (settings.output == OutputMode::DiagnosticUv) return DiagnosticUv(settings, uPix, vPix);

  // Mapped texture: N x N sub-samples, each with its own interpolated UV.
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  const double nd = static_cast<double>(n);

  // The footprint is estimated once per pixel; each sub-sample covers 1/N of it.
  const bool mip = k.filter == FilterMode::Mipmap;
  // What the anisotropic samples take from the footprint is the same for every sub-sample.
  const auto planOf = [&] {
    const PixelFootprint pf =
        grid.footprints ? grid.footprints->At(px) : PixelFootprintAt(uv, k, px, py, nd);
    return PlanAnisoWith(k, pf.dX, pf.dY, pf.lenX, pf.lenY);
  };
  const AnisoPlan plan = mip ? planOf() : AnisoPlan{};

  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  const auto addSample = [&](double u, double v) {
    const Rgba sample =
        mip ? SampleAnisoPlanned(k, plan, u, v) : SampleTextureWith(k, k.filter, u, v);
    sumR += sample.r;
    sumG += sample.g;
    sumB += sample.b;
    sumA += sample.a;
  };

  if (n == 1) {
    addSample(uPix, vPix);
  } else {
    // Split positions and decoded cells come from the caller (per pixel or
    // per row); a grid wider than the stack arrays works them out per sub-sample.
    const bool small = grid.cols != nullptr && grid.rows != nullptr;
    const FloorSplit* colSplits = grid.cols;
    const FloorSplit* rowSplits = grid.rows;
    const DecodedCells* cells = grid.cells;
    const auto cell = [&](int cx, int cy) {
      return cells ? cells->At(cx, cy) : DecodeUvInline(uv, settings, cx, cy);
    };
    // Sub-sample (i, j)'s UV: bilinear between UV-source pixel centres, each
    // neighbour weighted by its coverage, so uncovered neighbours add nothing.
    const auto subSampleUv = [&](int i, int j, double& u, double& v) {
      u = uPix;
      v = vPix;
      const FloorSplit sx =
          small ? colSplits[j]
                : SplitFloor((((j + 0.5) / nd) + static_cast<double>(x)) * uv.scaleX - 0.5);
      const FloorSplit sy =
          small ? rowSplits[i]
                : SplitFloor((((i + 0.5) / nd) + static_cast<double>(y)) * uv.scaleY - 0.5);
      const double fx = sx.frac;
      const double fy = sy.frac;
#if VELUND_SSE2_LANES
      if (cells) {
        InterpolateCells(*cells, sx.index, sy.index, fx, fy, u, v);
        return;
      }
#endif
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
    };
#if VELUND_SSE2_LANES
    if (k.path == ShadingPath::SubSampledBilinear && cells != nullptr && small) {
      // U and V as lanes from the cells through the mapping to the sample.
      const Lanes2 own = Lanes2OfFloats(uPix, vPix);
      Lanes sum = LanesZero();
      for (int i = 0; i < n; ++i) {
        const FloorSplit sy = rowSplits[i];
        for (int j = 0; j < n; ++j) {
          const FloorSplit sx = colSplits[j];
          const Lanes2 uvs = InterpolateCellsLanes(*cells, sx.index, sy.index, sx.frac, sy.frac, own);
          sum = LanesAdd(sum, SampleBilinearLanes(k, MapUvLanes(k, uvs)));
        }
      }
      const Rgba total = RgbaOf(sum);
      return FinishPixel(settings, n, norm, total.r, total.g, total.b, total.a);
    }
#endif
    if (n <= kMaxSamplesPerSide && !mip) {
      // All sub-sample positions first, mapped in one batch, then sampled:
      // the same values, with the divisions of different sub-samples overlapping.
      double subU[kMaxSamplesPerSide * kMaxSamplesPerSide];
      double subV[kMaxSamplesPerSide * kMaxSamplesPerSide];
      double subS[kMaxSamplesPerSide * kMaxSamplesPerSide];
      double subT[kMaxSamplesPerSide * kMaxSamplesPerSide];
      int m = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j, ++m) subSampleUv(i, j, subU[m], subV[m]);
      MapUvBatch(k, m, subU, subV, subS, subT);
      SampleTextureBatch(k, k.filter, m, subS, subT, [&](int, const Rgba& sample) {
        sumR += sample.r;
        sumG += sample.g;
        sumB += sample.b;
        sumA += sample.a;
      });
    } else {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          double u = 0.0;
          double v = 0.0;
          subSampleUv(i, j, u, v);
          addSample(u, v);
        }
      }
    }
  }

  return FinishPixel(settings, n, norm, sumR, sumG, sumB, sumA);
}

// The pixel from its sub-samples' sums.
Rgba FinishPixel(const MapSettings& settings, int n, float norm, float sumR, float sumG, float sumB,
                 float sumA) {
  Rgba out;
  if (sumA > 1e-8f) {
    const float q = 1.0f / sumA;
    out.r = q * sumR;
    out.g = q * sumG;
    out.b = q * sumB;
  }
  // 64-bit product: N is at most 8 from the parameters, but the record may hold anything.
  const float count = static_cast<float>(static_cast<int64_t>(n) * n);
  const float f = settings.maskToAlpha ? norm : 1.0f;
  out.a = f * Clamp(sumA / count, 0.0f, 1.0f);
  return out;
}

// The UV-source pixel an output pixel decodes for itself.
int CentreCoord(int coord, double scale) {
  return FloorToInt((static_cast<double>(coord) + 0.5) * scale);
}

// One sample per pixel, Nearest or Bilinear: the row's positions are mapped
// in batches, then sampled; each pixel's operations are ShadeDecoded's.
void ShadeSingleSampleRow(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out) {
  const MapSettings& settings = *k.settings;
  constexpr int kBatch = 256;
  double batchU[kBatch];
  double batchV[kBatch];
  double batchS[kBatch];
  double batchT[kBatch];
  float batchNorm[kBatch];
  int batchPixel[kBatch];
  const int py = CentreCoord(y, uv.scaleY);
  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  // A batch whose UV-source pixels lie close together decodes their span at
  // once; a sparse one (a UV source far wider than the output) decodes each.
  constexpr int kSpanCells = 3 * kBatch + 64;
  float spanUv[2 * kSpanCells];
  float spanC[kSpanCells];
  int batchPx[kBatch];
  bool mapWide = false;
#if VELUND_WIDE_LANES
  const bool wideSingles = SinglesWideFit(k);
  // Covered pixels mapped as their groups of eight are found, without fine-tuning.
  mapWide = wideSingles && !settings.fineTune;
  const double mapMin[2] = {settings.uMin, settings.vMin};
  const double mapWidth[2] = {k.uWidth, k.vWidth};
  const bool mapFlip[2] = {settings.flipU, settings.vGoesUp};
#endif
  for (int first = 0; first < count; first += kBatch) {
    const int end = count - first > kBatch ? first + kBatch : count;
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    int p = first;
#if VELUND_WIDE_LANES
    if (k.wideLanes) p += CentreCoordSpanWide(xs + p, end - p, uv.scaleX, batchPx, lo, hi);
#endif
    for (; p < end; ++p) {
      const int px = CentreCoord(xs[p], uv.scaleX);
      batchPx[p - first] = px;
      lo = std::min(lo, px);
      hi = std::max(hi, px);
    }
    const int64_t spanWidth = int64_t{hi} - lo + 1;
    const bool span = spanWidth <= kSpanCells;
    if (span) DecodeRect(uv, settings, lo, py, spanWidth, 1, spanUv, spanC);
    int m = 0;
    for (int p = first; p < end; ++p) {
      const int px = batchPx[p - first];
#if VELUND_WIDE_LANES
      // Eight neighbouring covered cells at once.
      if (k.wideLanes && span && end - p >= 8 && ConsecutiveWide(batchPx + (p - first))) {
        const int64_t i = int64_t{px} - lo;
        if (mapWide ? CoveredPositionsWide(spanUv + 2 * i, spanC + i, level, mapMin, mapWidth,
                                           mapFlip, batchNorm + m, batchS + m, batchT + m)
                    : CoveredPixelsWide(spanUv + 2 * i, spanC + i, level, batchNorm + m,
                                        batchU + m, batchV + m)) {
          StorePlacesWide(p, batchPixel + m);
          m += 8;
          p += 7;
          continue;
        }
      }
#endif
      UvSample d;
      if (span) {
        const int64_t i = int64_t{px} - lo;
        d = UvSample{spanUv[2 * i], spanUv[2 * i + 1], spanC[i]};
      } else {
        d = DecodeUvInline(uv, settings, px, py);
      }
      const float c = d.coverage;
      if (!(c > 0.0f)) {
        out[p] = Rgba{};
        continue;
      }
      const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
      batchNorm[m] = Clamp(c / level, 0.0f, 1.0f);
      batchU[m] = ClampUv(d.uPremul * kc);
      batchV[m] = ClampUv(d.vPremul * kc);
      if (mapWide) {
        const TexturePosition pos = MapUvWith(k, batchU[m], batchV[m]);
        batchS[m] = pos.s;
        batchT[m] = pos.t;
      }
      batchPixel[m] = p;
      ++m;
    }
    if (!mapWide) MapUvBatch(k, m, batchU, batchV, batchS, batchT);
#if VELUND_WIDE_LANES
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
      continue;
    }
#endif
    SampleTextureBatch(k, k.filter, m, batchS, batchT, [&](int q, const Rgba& sample) {
      out[batchPixel[q]] = FinishOneSample(settings, batchNorm[q], sample);
    });
  }
}

#if VELUND_SSE2_LANES
// The first stages of shading a row's N x N sub-sampled pixels (N at least
// 2), every sub-sample's cells in the row's band, a stretch of pixels at a
// time: each covered pixel's normalised coverage, then its sub-samples'
// cell sums, weights and own UV, then, in a loop of their own so that the
// divisions of many sub-samples are under way together, their texture
// positions. Uncovered pixels are written as transparent black on the way.
struct SubSampleStretch {
  static constexpr int kSamples = 256;
  static constexpr int kPixels = kSamples / 4;

  const UvSource* uv = nullptr;
  const SamplerConstants* k = nullptr;
  int py = 0;
  const int* pxs = nullptr;
  int count = 0;
  int n = 2;
  int perPixel = 4;
  const FloorSplit* rows = nullptr;
  const FloorSplit* cols = nullptr;
  const DecodedCells* cells = nullptr;
  float level = 1.0f;
  int64_t rowBase[kMaxSamplesPerSide];  // cell index of each sub-row's first row

  // What the last Fill found: `shaded` pixels with `used` sub-samples.
  int used = 0;
  int shaded = 0;
  float norms[kPixels];
  int pixels[kPixels];
  Lanes2 sums[kSamples];
  double wsums[kSamples];
  Lanes2 owns[kSamples];
  Lanes2 positions[kSamples];

  SubSampleStretch(const UvSource& source, const SamplerConstants& constants, int row,
                   const int* rowPxs, int pixelCount, int side, const FloorSplit* rowSplits,
                   const FloorSplit* colSplits, const DecodedCells& band)
      : uv(&source), k(&constants), py(row), pxs(rowPxs), count(pixelCount), n(side),
        perPixel(side * side), rows(rowSplits), cols(colSplits), cells(&band) {
    const float maskLevel = constants.settings->maskLevel;
    level = maskLevel > 1e-6f ? maskLevel : 1e-6f;
    for (int i = 0; i < n; ++i) rowBase[i] = (int64_t{rows[i].index} - band.y0) * band.width;
  }

  // Fills the stretch from pixel p on; returns the first pixel it left.
  // onPixel(q, px) runs for each covered pixel, q its place in the stretch.
  template <class OnPixel>
  int Fill(int p, Rgba* out, OnPixel&& onPixel) {
    const MapSettings& settings = *k->settings;
    used = 0;
    shaded = 0;
    for (; p < count && used + perPixel <= kSamples; ++p) {
      const int px = pxs[p];
      const UvSample d =
          cells->Has(px, py) ? cells->At(px, py) : DecodeUvInline(*uv, settings, px, py);
      const float c = d.coverage;
      if (!(c > 0.0f)) {
        out[p] = Rgba{};
        continue;
      }
      onPixel(shaded, px);
      norms[shaded] = Clamp(c / level, 0.0f, 1.0f);
      pixels[shaded++] = p;
      const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
      const Lanes2 own = Lanes2OfFloats(ClampUv(d.uPremul * kc), ClampUv(d.vPremul * kc));
      const FloorSplit* pixelCols = cols + static_cast<int64_t>(p) * n;
      for (int i = 0; i < n; ++i) {
        const FloorSplit sy = rows[i];
        for (int j = 0; j < n; ++j, ++used) {
          const FloorSplit sx = pixelCols[j];
          WeightedCellSums(cells->Planes(), rowBase[i] + (int64_t{sx.index} - cells->x0), sx.frac,
                           sy.frac, sums[used], wsums[used]);
          owns[used] = own;
        }
      }
    }
    for (int q = 0; q < used; ++q)
      positions[q] = MapUvLanes(*k, InterpolatedUv(sums[q], wsums[q], owns[q]));
    return p;
  }

  // Pixel q of the stretch from its sub-samples' summed lanes.
  void Finish(int q, Lanes sum, Rgba* out) const {
    const Rgba total = RgbaOf(sum);
    out[pixels[q]] = FinishPixel(*k->settings, n, norms[q], total.r, total.g, total.b, total.a);
  }
};

#if VELUND_WIDE_LANES
// Four pixels of N x N sub-samples from their sums, a pixel to a lane:
// FinishPixel's operations. norms holds four values (those beyond m are
// not used); the first m pixels are written to out[places[l]].
VELUND_ALWAYS_INLINE void FinishFourPixels(const MapSettings& settings, int n, Lanes sumR,
                                           Lanes sumG, Lanes sumB, Lanes sumA, const float* norms,
                                           const int* places, int m, Rgba* out) {
  const Lanes some = _mm_cmpgt_ps(sumA, _mm_set1_ps(1e-8f));
  const Lanes inverse = _mm_div_ps(_mm_set1_ps(1.0f), sumA);
  Lanes r = _mm_and_ps(some, _mm_mul_ps(inverse, sumR));
  Lanes g = _mm_and_ps(some, _mm_mul_ps(inverse, sumG));
  Lanes b = _mm_and_ps(some, _mm_mul_ps(inverse, sumB));
  // 64-bit product: as FinishPixel counts the sub-samples.
  const float count = static_cast<float>(static_cast<int64_t>(n) * n);
  const Lanes share = _mm_div_ps(sumA, _mm_set1_ps(count));
  // Clamp(share, 0, 1): 0 below, 1 above, else the share (a NaN stays).
  const Lanes below = _mm_cmplt_ps(share, _mm_setzero_ps());
  const Lanes above = _mm_cmpgt_ps(share, _mm_set1_ps(1.0f));
  const Lanes upper =
      _mm_or_ps(_mm_and_ps(above, _mm_set1_ps(1.0f)), _mm_andnot_ps(above, share));
  const Lanes clamped = _mm_andnot_ps(below, upper);  // 0 where below
  const Lanes f = settings.maskToAlpha ? _mm_loadu_ps(norms) : _mm_set1_ps(1.0f);
  Lanes a = _mm_mul_ps(f, clamped);
  _MM_TRANSPOSE4_PS(r, g, b, a);
  const Lanes pixel[4] = {r, g, b, a};
  for (int l = 0; l < 4 && l < m; ++l) _mm_storeu_ps(&out[places[l]].r, pixel[l]);
}
#endif

#if VELUND_WIDE_LANES
// SubSampleStretch's stages with the sub-samples' UVs and mappings on four
// double lanes: the covered pixels are taken four at a time, and sub-sample
// e of the four sits side by side in the positions (SubSampleQuadPlace).
// The last group of a stretch is filled up with copies of its last pixel,
// whose positions are worked out and not used.
struct SubSampleQuadStretch {
  static constexpr int kSamples = 256;
  static constexpr int kPixels = 64;  // four times N x N fit kSamples for N >= 2

  const UvSource* uv = nullptr;
  const SamplerConstants* k = nullptr;
  int py = 0;
  const int* pxs = nullptr;
  int count = 0;
  int n = 2;
  int perPixel = 4;
  int maxPixels = 4;  // pixels per stretch, a multiple of four
  const FloorSplit* cols = nullptr;
  const DecodedCells* cells = nullptr;
  float level = 1.0f;
  int64_t rowBase[kMaxSamplesPerSide];  // cell index of each sub-row's first row
  double rowFrac[kMaxSamplesPerSide];

  // What the last Fill found: `shaded` pixels in `groups` groups of four,
  // `used` positions.
  int used = 0;
  int shaded = 0;
  int groups = 0;
  float norms[kPixels];
  int pixels[kPixels];
  alignas(32) double ownU[kPixels];
  alignas(32) double ownV[kPixels];
  alignas(32) int64_t colCell[kMaxSamplesPerSide * kPixels];
  alignas(32) double colFrac[kMaxSamplesPerSide * kPixels];
  alignas(32) double s[kSamples];
  alignas(32) double t[kSamples];

  SubSampleQuadStretch(const UvSource& source, const SamplerConstants& constants, int row,
                       const int* rowPxs, int pixelCount, int side, const FloorSplit* rowSplits,
                       const FloorSplit* colSplits, const DecodedCells& band)
      : uv(&source), k(&constants), py(row), pxs(rowPxs), count(pixelCount), n(side),
        perPixel(side * side), maxPixels((kSamples / (side * side)) & ~3), cols(colSplits),
        cells(&band) {
    const float maskLevel = constants.settings->maskLevel;
    level = maskLevel > 1e-6f ? maskLevel : 1e-6f;
    for (int i = 0; i < n; ++i) {
      rowBase[i] = (int64_t{rowSplits[i].index} - band.y0) * band.width;
      rowFrac[i] = rowSplits[i].frac;
    }
  }

  // Whether the stretch takes N x N sub-samples.
  static bool Fits(int side) {
    return side >= 2 && side <= kMaxSamplesPerSide && 4 * side * side <= kSamples;
  }

  int Place(int q, int e) const { return SubSampleQuadPlace(perPixel, q, e); }

  // Fills the stretch from pixel p on; returns the first pixel it left.
  // onPixel(q, px) runs for each covered pixel, q its place in the stretch.
  template <class OnPixel>
  int Fill(int p, Rgba* out, OnPixel&& onPixel) {
    const MapSettings& settings = *k->settings;
    shaded = 0;
    // Pixel p's place, columns and callback, its coverage and UV made.
    const auto take = [&](int px) {
      onPixel(shaded, px);
      pixels[shaded] = p;
      const FloorSplit* pixelCols = cols + static_cast<int64_t>(p) * n;
      for (int j = 0; j < n; ++j) {
        colCell[j * kPixels + shaded] = int64_t{pixelCols[j].index} - cells->x0;
        colFrac[j * kPixels + shaded] = pixelCols[j].frac;
      }
      ++shaded;
    };
    while (p < count && shaded < maxPixels) {
      const int px = pxs[p];
      // Eight neighbouring covered cells of the band at once.
      if (count - p >= 8 && maxPixels - shaded >= 8 && cells->HasRun(px, py, 8) &&
          ConsecutiveWide(pxs + p)) {
        const int64_t i = cells->Index(px, py);
        if (CoveredPixelsWide(cells->uv + 2 * i, cells->c + i, level, norms + shaded,
                              ownU + shaded, ownV + shaded)) {
          for (int l = 0; l < 8; ++l, ++p) take(px + l);
          continue;
        }
      }
      const UvSample d =
          cells->Has(px, py) ? cells->At(px, py) : DecodeUvInline(*uv, settings, px, py);
      const float c = d.coverage;
      if (!(c > 0.0f)) {
        out[p++] = Rgba{};
        continue;
      }
      norms[shaded] = Clamp(c / level, 0.0f, 1.0f);
      const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
      ownU[shaded] = static_cast<double>(ClampUv(d.uPremul * kc));
      ownV[shaded] = static_cast<double>(ClampUv(d.vPremul * kc));
      take(px);
      ++p;
    }
    groups = (shaded + 3) / 4;
    for (int q = shaded; q < 4 * groups; ++q) {
      norms[q] = norms[q - 1];
      ownU[q] = ownU[q - 1];
      ownV[q] = ownV[q - 1];
      for (int j = 0; j < n; ++j) {
        colCell[j * kPixels + q] = colCell[j * kPixels + q - 1];
        colFrac[j * kPixels + q] = colFrac[j * kPixels + q - 1];
      }
    }
    used = 4 * groups * perPixel;
    SubSampleQuads quads;
    quads.cells = cells->Planes();
    quads.n = n;
    quads.rowBase = rowBase;
    quads.rowFrac = rowFrac;
    quads.colCell = colCell;
    quads.colFrac = colFrac;
    quads.stride = kPixels;
    quads.ownU = ownU;
    quads.ownV = ownV;
    SubSamplePositionsWide(*k, quads, groups, s, t);
    return p;
  }

  // Pixel q of the stretch from its sub-samples' summed lanes.
  void Finish(int q, Lanes sum, Rgba* out) const {
    const Rgba total = RgbaOf(sum);
    out[pixels[q]] = FinishPixel(*k->settings, n, norms[q], total.r, total.g, total.b, total.a);
  }

  // Pixels q .. q + 3 of the stretch (those it holds) from their
  // sub-samples' sums, a pixel to a lane.
  void FinishFour(int q, Lanes sumR, Lanes sumG, Lanes sumB, Lanes sumA, Rgba* out) const {
    FinishFourPixels(*k->settings, n, sumR, sumG, sumB, sumA, norms + q, pixels + q,
                     shaded - q < 4 ? shaded - q : 4, out);
  }
};
#endif

// Mapped-texture pixels of a row with N x N bilinear sub-samples: after the
// stretch's positions come its taps, each texel row's cache line requested
// as it is known, then the blends, so the loads of many sub-samples are on
// their way at once. ShadeDecoded's values.
void ShadeSubSampledRow(const UvSource& uv, const SamplerConstants& k, int py, const int* pxs,
                        int count, int n, const FloorSplit* rows, const FloorSplit* cols,
                        const DecodedCells& cells, Rgba* out) {
  const TextureSource& texture = *k.texture;
  const OutsideMode mode = k.settings->outside;
  const Lanes2 size = Lanes2Of(texture.fullWidth, texture.fullHeight);
  TapStretch<SubSampleStretch::kSamples> taps;
  int p = 0;
#if VELUND_WIDE_LANES
  if (k.wideLanes && SubSampleQuadStretch::Fits(n)) {
    SubSampleQuadStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
    alignas(16) float r[SubSampleQuadStretch::kSamples], g[SubSampleQuadStretch::kSamples];
    alignas(16) float b[SubSampleQuadStretch::kSamples], a[SubSampleQuadStretch::kSamples];
    while (p < count) {
      p = stretch.Fill(p, out, [](int, int) {});
      AimBilinearStretchWide(taps, stretch.used, k, stretch.s, stretch.t, size, mode);
      BlendTapStretchWide(k, taps, stretch.used, r, g, b, a);
      // Each pixel's sub-samples summed in their order, four pixels a lane each.
      for (int q = 0; q < stretch.shaded; q += 4) {
        Lanes sumR = LanesZero(), sumG = LanesZero(), sumB = LanesZero(), sumA = LanesZero();
        for (int e = 0; e < stretch.perPixel; ++e) {
          const int at = stretch.Place(q, e);
          sumR = LanesAdd(sumR, LanesLoad(r + at));
          sumG = LanesAdd(sumG, LanesLoad(g + at));
          sumB = LanesAdd(sumB, LanesLoad(b + at));
          sumA = LanesAdd(sumA, LanesLoad(a + at));
        }
        stretch.FinishFour(q, sumR, sumG, sumB, sumA, out);
      }
    }
    return;
  }
#endif
  SubSampleStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
  while (p < count) {
    p = stretch.Fill(p, out, [](int, int) {});
    // Each pixel's sub-samples summed in their order.
    int tap = 0;
    for (int q = 0; q < stretch.used; ++q)
      AimBilinearTap(taps, q, k, stretch.positions[q], size, mode);
    for (int q = 0; q < stretch.shaded; ++q) {
      Lanes sum = LanesZero();
      for (int e = 0; e < stretch.perPixel; ++e, ++tap)
        sum = LanesAdd(sum, taps.outside[tap] ? LanesZero() : BilinearFromTapsLanes(k, taps.Get(tap)));
      stretch.Finish(q, sum, out);
    }
  }
}

// The plan of a pixel's N x N sub-samples: the footprint is estimated once
// per pixel, and each sub-sample covers 1/N of it.
AnisoPlan SubSamplePlan(const UvSource& uv, const SamplerConstants& k, RowFootprints* footprints,
                        int px, int py, int n) {
  const PixelFootprint pf = footprints ? footprints->AtInline(px)
                                       : PixelFootprintAt(uv, k, px, py, static_cast<double>(n));
  return PlanAnisoWith(k, pf.dX, pf.dY, pf.lenX, pf.lenY);
}

#if VELUND_WIDE_LANES
// Pixels of a row whose plans sample the texture bilinear, taken four to a
// group as the bilinear rows take them: sub-sample e of the four side by
// side (SubSampleQuadPlace), all sampled at once, each pixel summed on a lane.
struct BilinearPixelBatch {
  static constexpr int kSamples = 256;
  int perPixel = 4;
  int maxPixels = 4;  // a multiple of four
  int count = 0;
  alignas(32) double s[kSamples];
  alignas(32) double t[kSamples];
  float norms[SubSampleQuadStretch::kPixels];
  int places[SubSampleQuadStretch::kPixels];
  TapStretch<kSamples> taps;
  alignas(16) float r[kSamples], g[kSamples], b[kSamples], a[kSamples];
};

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
                                          RowFootprints* footprints, Rgba* out) {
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
  const std::unique_ptr<MipPixelScratch> scratch(new MipPixelScratch);  // read only where written
  const std::unique_ptr<BilinearPixelBatch> batch(new BilinearPixelBatch);
  MipStretchScratch& lanes = scratch->stretch;
  const bool grouped = MipLevelLanesFor(k, lanes);
  SubSampleQuadStretch stretch(uv, k, py, pxs, count, n, rows, cols, cells);
  const int perPixel = stretch.perPixel;
  batch->perPixel = perPixel;
  batch->maxPixels = stretch.maxPixels;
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
#endif

// Mapped-texture pixels of a row with N x N Mipmap sub-samples: each
// covered pixel's footprint plan is made as the stretch is filled, then its
// sub-samples are sampled from their positions. ShadeDecoded's values.
void ShadeSubSampledMipRow(const UvSource& uv, const SamplerConstants& k, int py, const int* pxs,
                           int count, int n, const FloorSplit* rows, const FloorSplit* cols,
                           const DecodedCells& cells, RowFootprints* footprints, Rgba* out) {
#if VELUND_WIDE_LANES
  if (k.wideLanes && SubSampleQuadStretch::Fits(n) && n * n <= MipPixelGroup::kMaxSubSamples) {
    ShadeSubSampledMipPixels(uv, k, py, pxs, count, n, rows, cols, cells, footprints, out);
    return;
  }
#endif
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
#endif

}  // namespace

UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py) {
  return DecodeUvInline(uv, settings, px, py);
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
    if (block.Fill(uv, settings, cols, rows, n, cells)) grid.cells = &cells;
    return ShadeDecoded(uv, k, x, y, px, py, d, grid);
  }
  return ShadeDecoded(uv, k, x, y, px, py, d, SubSampleGrid{});
}

namespace {

// A row's pixels one at a time.
void ShadeRowPixelByPixel(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out) {
  for (int p = 0; p < count; ++p) out[p] = ShadePixelWith(uv, k, xs[p], y);
}

// The UV-source pixel each output pixel of the row decodes for itself.
// With wide, four at a time on the wide lanes where the machine has them.
std::vector<int> RowCentres(const UvSource& uv, const int* xs, int count, bool wide = false) {
  std::vector<int> pxs(static_cast<size_t>(count));
  int p = 0;
#if VELUND_WIDE_LANES
  if (wide)
    for (; count - p >= 4; p += 4)
      if (!CentreCoordsWide(xs + p, uv.scaleX, pxs.data() + p)) break;
#else
  (void)wide;
#endif
  for (; p < count; ++p) pxs[static_cast<size_t>(p)] = CentreCoord(xs[p], uv.scaleX);
  return pxs;
}

#if VELUND_WIDE_LANES
// ShadeDecoded's one-sample Mipmap pixels of a row in stretches: each covered
// pixel's UV, plan and texture position first, then the stretch's samples
// together on the wide lanes, then each pixel finished.
// Built for AVX2 (run only where the wide lanes are chosen), so that the
// plans' rounding is the processor's own instruction, the same value.
VELUND_WIDE void ShadeOneSampleMipStretches(const UvSource& uv, const SamplerConstants& k, int py,
                                            const int* pxs, int count, RowFootprints* footprints,
                                            Rgba* out) {
  constexpr int kStretch = 64;
  const MapSettings& settings = *k.settings;
  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const std::unique_ptr<MipStretchScratch> scratch(new MipStretchScratch);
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
      norms[m] = Clamp(c / level, 0.0f, 1.0f);
      const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
      const float uPix = ClampUv(d.uPremul * kc);
      const float vPix = ClampUv(d.vPremul * kc);
      positions[m] = MapUvLanes(k, Lanes2Of(uPix, vPix));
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
    SampleAnisoStretchWide(k, *scratch, plans, 1, positions, m, samples);
    int q = 0;
    for (; q + 8 <= m; q += 8) {
      // Samples to channels: pixel j in lane j.
      __m256 x[4];
      for (int j = 0; j < 4; ++j)
        x[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(samples[q + j]), samples[q + j + 4], 1);
      const __m256 rg01 = _mm256_unpacklo_ps(x[0], x[1]);
      const __m256 rg23 = _mm256_unpacklo_ps(x[2], x[3]);
      const __m256 ba01 = _mm256_unpackhi_ps(x[0], x[1]);
      const __m256 ba23 = _mm256_unpackhi_ps(x[2], x[3]);
      FinishSinglesLanes(settings.maskToAlpha, _mm256_loadu_ps(norms + q), pixels + q,
                         _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(3, 2, 3, 2)), out);
    }
    for (; q < m; ++q) out[pixels[q]] = FinishOneSample(settings, norms[q], RgbaOf(samples[q]));
  }
}
#endif

// One Mipmap sample per pixel, the row's footprint probes shared.
void ShadeOneSampleMipRow(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                          int count, Rgba* out) {
  const int py = CentreCoord(y, uv.scaleY);
  const std::vector<int> pxs = RowCentres(uv, xs, count, k.wideLanes);
  RowFootprints footprints;
  SubSampleGrid grid;
  if (footprints.Init(uv, k, py, pxs.data(), count, 1.0)) grid.footprints = &footprints;
#if VELUND_WIDE_LANES
  if (k.wideLanes && k.settings->output == OutputMode::MappedTexture) {
    ShadeOneSampleMipStretches(uv, k, py, pxs.data(), count, grid.footprints, out);
    return;
  }
#endif
  for (int p = 0; p < count; ++p) {
    const int px = pxs[static_cast<size_t>(p)];
    // The pixel's own decode is the footprint's centre cell, decoded with the row.
    UvSample d;
    if (grid.footprints == nullptr || !footprints.Decoded(px, d))
      d = DecodeUvInline(uv, *k.settings, px, py);
    out[p] = ShadeDecoded(uv, k, xs[p], y, px, py, d, grid);
  }
}

// N x N sub-samples per pixel (2 <= N <= kMaxSamplesPerSide) from the row's
// shared decode of every UV-source pixel they read; Mipmap footprints share
// the row's probes.
void ShadeSubSampledRows(const UvSource& uv, const SamplerConstants& k, int y, const int* xs,
                         int count, Rgba* out) {
  // The path holds count >= 1 and N >= 2; both restated here, where the
  // compiler sees them, keep the row loops below as tight as they were when
  // these tests sat beside them.
  if (count < 1) return;
  const MapSettings& settings = *k.settings;
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  const bool mip = k.path == ShadingPath::SubSampledMipmap;
  const int py = CentreCoord(y, uv.scaleY);
  const std::vector<int> pxs = RowCentres(uv, xs, count, k.wideLanes);
  RowFootprints footprints;
  RowFootprints* shared = nullptr;
  if (mip && footprints.Init(uv, k, py, pxs.data(), count, static_cast<double>(n)))
    shared = &footprints;
  double offsets[kMaxSamplesPerSide];
  SubSampleOffsets(n, offsets);
  FloorSplit rows[kMaxSamplesPerSide];
  for (int i = 0; i < n; ++i) rows[i] = SubSampleSplit(offsets[i], y, uv.scaleY);
  std::vector<FloorSplit> cols(static_cast<size_t>(count) * static_cast<size_t>(n));
  int split = 0;
#if VELUND_WIDE_LANES
  if (k.wideLanes) split = SubSampleSplitsWide(xs, count, n, offsets, uv.scaleX, cols.data());
#endif
  for (int p = split; p < count; ++p)
    for (int j = 0; j < n; ++j)
      cols[static_cast<size_t>(p) * n + j] = SubSampleSplit(offsets[j], xs[p], uv.scaleX);

  // The band of UV-source rows and columns every sub-sample of the row reads.
  const SplitSpan sx = SpanOf(cols.data(), static_cast<int64_t>(cols.size()));
  const SplitSpan sy = SpanOf(rows, n);
  const int64_t w = int64_t{sx.hi} - sx.lo + 2;
  const int64_t h = int64_t{sy.hi} - sy.lo + 2;
  if (h > kMaxRowBandRows || w * h > kMaxRowBandCells) {
    for (int p = 0; p < count; ++p) {
      const int px = pxs[static_cast<size_t>(p)];
      SubSampleGrid grid;
      grid.cols = &cols[static_cast<size_t>(p) * n];
      grid.rows = rows;
      grid.footprints = shared;
      out[p] = ShadeDecoded(uv, k, xs[p], y, px, py, DecodeUvInline(uv, settings, px, py), grid);
    }
    return;
  }
  const size_t cellCount = static_cast<size_t>(w * h);
  // Left unset: DecodeRect writes every cell.
  const std::unique_ptr<float[]> band(new float[cellCount * 3]);
  float* buv = band.get();
  float* bc = buv + 2 * cellCount;
  DecodeRect(uv, settings, sx.lo, sy.lo, w, h, buv, bc);
  const DecodedCells cells{buv, bc, sx.lo, sy.lo, w, h};
#if VELUND_SSE2_LANES
  if (k.path == ShadingPath::SubSampledBilinear && k.texels != nullptr) {
    ShadeSubSampledRow(uv, k, py, pxs.data(), count, n, rows, cols.data(), cells, out);
    return;
  }
  if (mip) {
    ShadeSubSampledMipRow(uv, k, py, pxs.data(), count, n, rows, cols.data(), cells, shared, out);
    return;
  }
#endif
  SubSampleGrid grid;
  grid.rows = rows;
  grid.cells = &cells;
  grid.footprints = shared;
  for (int p = 0; p < count; ++p) {
    const int px = pxs[static_cast<size_t>(p)];
    const UvSample d = cells.Has(px, py) ? cells.At(px, py) : DecodeUvInline(uv, settings, px, py);
    grid.cols = &cols[static_cast<size_t>(p) * n];
    out[p] = ShadeDecoded(uv, k, xs[p], y, px, py, d, grid);
  }
}
}  // namespace

void ShadeRowWith(const UvSource& uv, const SamplerConstants& k, int y, const int* xs, int count,
                  Rgba* out) {
  if (count < 1) return;
  SamplerConstants rowK = k;
  std::vector<MipLevelRef> levelRefs;
  switch (k.path) {
    case ShadingPath::OneSampleNearest:
    case ShadingPath::OneSampleBilinear:
      ShadeSingleSampleRow(uv, k, y, xs, count, out);
      return;
    case ShadingPath::Unmapped:
    case ShadingPath::PerPixel:
      // Only sub-sample grids share decoded rows, and only Mipmap footprints
      // probes; every other pixel decodes once.
      ShadeRowPixelByPixel(uv, k, y, xs, count, out);
      return;
    case ShadingPath::OneSampleMipmap:
    case ShadingPath::SubSampledMipmap:
      // The pyramid's levels found once for the row's plans.
      if (k.levelCount >= 0) {
        levelRefs.resize(static_cast<size_t>(k.levelCount) + 1);
        for (int l = 0; l <= k.levelCount; ++l)
          levelRefs[static_cast<size_t>(l)] = MipLevelOf(k.texture->pixels, *k.texture->pyramid, l);
        rowK.levelRefs = levelRefs.data();
      }
      break;
    case ShadingPath::SubSampledNearest:
    case ShadingPath::SubSampledBilinear:
      break;
  }
  if (k.path == ShadingPath::OneSampleMipmap)
    ShadeOneSampleMipRow(uv, rowK, y, xs, count, out);
  else
    ShadeSubSampledRows(uv, rowK, y, xs, count, out);
}
