#include "core/GrainPasses.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/GrainCells.h"
#include "core/ImageViews.h"
#include "core/lanes/WideLanes.h"

float GrainMedian(float* values, int count) {
  // Pad to nine with pairs of lowest and highest values, which keep the
  // middle value, then run a fixed median-of-nine network of min/max steps.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (int k = count; k + 1 < 9; k += 2) {
    values[k] = -kInf;
    values[k + 1] = kInf;
  }
  if (count <= 1) return values[0];
  float* p = values;
  const auto sort2 = [](float& a, float& b) {
    const float lo = std::min(a, b);
    const float hi = std::max(a, b);
    a = lo;
    b = hi;
  };
  sort2(p[1], p[2]);
  sort2(p[4], p[5]);
  sort2(p[7], p[8]);
  sort2(p[0], p[1]);
  sort2(p[3], p[4]);
  sort2(p[6], p[7]);
  sort2(p[1], p[2]);
  sort2(p[4], p[5]);
  sort2(p[7], p[8]);
  sort2(p[0], p[3]);
  sort2(p[5], p[8]);
  sort2(p[4], p[7]);
  sort2(p[3], p[6]);
  sort2(p[1], p[4]);
  sort2(p[2], p[5]);
  sort2(p[4], p[7]);
  sort2(p[4], p[2]);
  sort2(p[6], p[4]);
  sort2(p[4], p[2]);
  return p[4];
}

namespace {

// One padded cell from its coverage and channel values.
VELUND_ALWAYS_INLINE void FillCell(const MapSettings& s, float k, float c, float u, float v,
                                   float& rawU, float& rawV, uint8_t& valid) {
  if (!s.uvPremultiplied) {
    u = u * c;
    v = v * c;
  }
  if (std::isfinite(u) && std::isfinite(v) && c > 0.0f && c * k >= 0.999f) {
    const float inv = 1.0f / (c > 1e-4f ? c : 1e-4f);
    rawU = u * inv;
    rawV = v * inv;
    valid = 1;
  } else {
    rawU = 0.0f;
    rawV = 0.0f;
    valid = 0;
  }
}

// Narrows padded columns [first, last) of UV-source row y to those whose
// pixel lies inside a float view; false when the view is not float or
// misses the row.
bool NarrowToFloatView(const ChannelView& view, int paddedX0, int y, int& first, int& last) {
  if (view.data == nullptr || view.depth != PixelDepth::Float32) return false;
  const int64_t ly = int64_t{y} - view.originY;
  if (ly < 0 || ly >= view.height) return false;
  // Column i is view column paddedX0 + i - originX.
  const int64_t shift = int64_t{paddedX0} - view.originX;
  first = static_cast<int>(std::max<int64_t>(first, -shift));
  last = static_cast<int>(std::min<int64_t>(last, view.width - shift));
  return true;
}

// The channel value of padded column i of row y, inside the view.
const unsigned char* FloatViewAt(const ChannelView& view, int paddedX0, int i, int y) {
  return view.data + (int64_t{paddedX0} + i - view.originX) * view.pixelStride +
         (int64_t{y} - view.originY) * view.rowBytes;
}

float FloatAt(const unsigned char* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

}  // namespace

void GrainFillRow(GrainCleaner& cleaner, int j) {
  const MapSettings& s = cleaner.settings;
  const float level = MaskLevelOf(s);
  const float k = 1.0f / level;
  const int y = cleaner.paddedY0 + j;
  const size_t rowStart = GrainCellIndex(0, j, cleaner.paddedWidth);
  float* rawU = cleaner.rawU.data() + rowStart;
  float* rawV = cleaner.rawV.data() + rowStart;
  uint8_t* valid = cleaner.valid.data() + rowStart;
  // The columns inside float U, V (and mask) views are read straight from
  // their rows; the others through ReadChannel, which also gives 0 outside.
  int first = 0, last = cleaner.paddedWidth;
  const ChannelView& mask = cleaner.uv.mask;
  const bool masked = s.maskSource != MaskSource::None;
  const bool direct = NarrowToFloatView(cleaner.uv.u, cleaner.paddedX0, y, first, last) &&
                      NarrowToFloatView(cleaner.uv.v, cleaner.paddedX0, y, first, last) &&
                      (!masked || NarrowToFloatView(mask, cleaner.paddedX0, y, first, last)) &&
                      first < last;
  if (!direct) first = last = 0;
  const auto viaViews = [&](int i) {
    const int x = cleaner.paddedX0 + i;
    FillCell(s, k, GrainCoverage(cleaner, x, y), ReadChannel(cleaner.uv.u, x, y),
             ReadChannel(cleaner.uv.v, x, y), rawU[i], rawV[i], valid[i]);
  };
  for (int i = 0; i < first; ++i) viaViews(i);
  if (direct) {
    const unsigned char* pu = FloatViewAt(cleaner.uv.u, cleaner.paddedX0, first, y);
    const unsigned char* pv = FloatViewAt(cleaner.uv.v, cleaner.paddedX0, first, y);
    const unsigned char* pm = masked ? FloatViewAt(mask, cleaner.paddedX0, first, y) : nullptr;
    for (int i = first; i < last; ++i) {
      const int64_t n = i - first;
      float c = 1.0f;
      if (masked) {
        c = FloatAt(pm + n * mask.pixelStride);
        if (!std::isfinite(c) || c < 0.0f) c = 0.0f;
      }
      FillCell(s, k, c, FloatAt(pu + n * cleaner.uv.u.pixelStride),
               FloatAt(pv + n * cleaner.uv.v.pixelStride), rawU[i], rawV[i], valid[i]);
    }
  }
  for (int i = last; i < cleaner.paddedWidth; ++i) viaViews(i);
  // The later grids' rows start as zeros, made here on the rows' threads;
  // the padded grid has more rows than either.
  if (j < cleaner.medianHeight) {
    const size_t medianStart = GrainCellIndex(0, j, cleaner.medianWidth);
    std::fill_n(cleaner.medianU.data() + medianStart, cleaner.medianWidth, 0.0f);
    std::fill_n(cleaner.medianV.data() + medianStart, cleaner.medianWidth, 0.0f);
  }
  if (j < cleaner.regionHeight) {
    const size_t regionStart = GrainCellIndex(0, j, cleaner.regionWidth);
    std::fill_n(cleaner.cleanU.data() + regionStart, cleaner.regionWidth, 0.0f);
    std::fill_n(cleaner.cleanV.data() + regionStart, cleaner.regionWidth, 0.0f);
  }
}

namespace {

// The symmetric pairs of a median, in the order their values are listed.
constexpr int kPairs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};

// Median cell i of row j: the centre and its valid pairs, listed and selected
// one cell at a time.
void MedianCell(const GrainCleaner& cleaner, int i, int j, float* medianU, float* medianV) {
  const int pw = cleaner.paddedWidth;
  const float* rawU = cleaner.rawU.data();
  const float* rawV = cleaner.rawV.data();
  const uint8_t* valid = cleaner.valid.data();
  const int cx = i + 1;
  const int cy = j + 1;
  const size_t centre = GrainCellIndex(cx, cy, pw);
  if (!valid[centre]) return;
  float listU[9];  // room for the padding GrainMedian adds
  float listV[9];
  int count = 0;
  listU[count] = rawU[centre];
  listV[count] = rawV[centre];
  ++count;
  for (const auto& pair : kPairs) {
    const size_t a = GrainCellIndex(cx + pair[0], cy + pair[1], pw);
    const size_t b = GrainCellIndex(cx - pair[0], cy - pair[1], pw);
    if (!valid[a] || !valid[b]) continue;
    listU[count] = rawU[a];
    listV[count] = rawV[a];
    listU[count + 1] = rawU[b];
    listV[count + 1] = rawV[b];
    count += 2;
  }
  medianU[i] = GrainMedian(listU, count);
  medianV[i] = GrainMedian(listV, count);
}

VELUND_WIDE VELUND_ALWAYS_INLINE void SortWide(Floats8& a, Floats8& b) {
  const Floats8 lo = WideMin(a, b);
  const Floats8 hi = WideMax(a, b);
  a = lo;
  b = hi;
}

// GrainMedian's network on eight lists at once.
VELUND_WIDE VELUND_ALWAYS_INLINE Floats8 MedianOfNineWide(Floats8* p) {
  SortWide(p[1], p[2]);
  SortWide(p[4], p[5]);
  SortWide(p[7], p[8]);
  SortWide(p[0], p[1]);
  SortWide(p[3], p[4]);
  SortWide(p[6], p[7]);
  SortWide(p[1], p[2]);
  SortWide(p[4], p[5]);
  SortWide(p[7], p[8]);
  SortWide(p[0], p[3]);
  SortWide(p[5], p[8]);
  SortWide(p[4], p[7]);
  SortWide(p[3], p[6]);
  SortWide(p[1], p[4]);
  SortWide(p[2], p[5]);
  SortWide(p[4], p[7]);
  SortWide(p[4], p[2]);
  SortWide(p[6], p[4]);
  SortWide(p[4], p[2]);
  return p[4];
}

// Median cells i .. i + 7 of row j. Each pair keeps its own two slots, and a
// pair that is not valid holds -inf and +inf there instead, as the padding of
// a shorter list does: the same values (and infinities) as the plain list in
// another order. The network's result equals the middle value whatever the
// order, and values that compare equal have the same bits unless they are
// zeros of different sign; so the lanes whose median is a zero are returned
// (as bits) for the caller to make one cell at a time.
VELUND_WIDE int MedianCellsWide(const GrainCleaner& cleaner, int i, int j, float* medianU,
                                float* medianV) {
  const int pw = cleaner.paddedWidth;
  const float* rawU = cleaner.rawU.data();
  const float* rawV = cleaner.rawV.data();
  const uint8_t* valid = cleaner.valid.data();
  const int cx = i + 1;
  const int cy = j + 1;
  const size_t centre = GrainCellIndex(cx, cy, pw);
  const Floats8 centreValid = WideMaskOfFlags(valid + centre);
  if (WideMaskBits(centreValid) == 0) return 0;
  const Floats8 low = Floats8Splat(-std::numeric_limits<float>::infinity());
  const Floats8 high = Floats8Splat(std::numeric_limits<float>::infinity());
  Floats8 listU[9], listV[9];
  listU[0] = WideLoad(rawU + centre);
  listV[0] = WideLoad(rawV + centre);
  for (int p = 0; p < 4; ++p) {
    const size_t a = GrainCellIndex(cx + kPairs[p][0], cy + kPairs[p][1], pw);
    const size_t b = GrainCellIndex(cx - kPairs[p][0], cy - kPairs[p][1], pw);
    const Floats8 ok = WideAnd(WideMaskOfFlags(valid + a), WideMaskOfFlags(valid + b));
    listU[1 + 2 * p] = WideSelect(ok, WideLoad(rawU + a), low);
    listU[2 + 2 * p] = WideSelect(ok, WideLoad(rawU + b), high);
    listV[1 + 2 * p] = WideSelect(ok, WideLoad(rawV + a), low);
    listV[2 + 2 * p] = WideSelect(ok, WideLoad(rawV + b), high);
  }
  // A centre that is not valid keeps the array's +0.
  const Floats8 mu = WideAnd(centreValid, MedianOfNineWide(listU));
  const Floats8 mv = WideAnd(centreValid, MedianOfNineWide(listV));
  WideStore(medianU + i, mu);
  WideStore(medianV + i, mv);
  const Floats8 zero = Floats8Splat(0.0f);
  const Floats8 zeros = WideOr(WideEqual(mu, zero), WideEqual(mv, zero));
  return WideMaskBits(WideAnd(zeros, centreValid));
}

}  // namespace

void GrainMedianRow(GrainCleaner& cleaner, int j) {
  const size_t rowStart = GrainCellIndex(0, j, cleaner.medianWidth);
  float* medianU = cleaner.medianU.data() + rowStart;
  float* medianV = cleaner.medianV.data() + rowStart;
  int i = 0;
  if (WideLanesChosen()) {
    // Eight cells read padded columns i .. i + 9, inside the row.
    for (; i + 8 <= cleaner.medianWidth; i += 8) {
      for (int redo = MedianCellsWide(cleaner, i, j, medianU, medianV); redo != 0;
           redo &= redo - 1)
        MedianCell(cleaner, i + __builtin_ctz(static_cast<unsigned>(redo)), j, medianU, medianV);
    }
  }
  for (; i < cleaner.medianWidth; ++i) MedianCell(cleaner, i, j, medianU, medianV);
}
