#include "core/GrainPasses.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/ImageViews.h"

namespace {

// Coverage as the cleaner counts it: 1 without a mask; not finite or negative is 0.
float GrainCoverage(const GrainCleaner& cleaner, int x, int y) {
  if (cleaner.settings.maskSource == MaskSource::None) return 1.0f;
  const float c = ReadChannel(cleaner.uv.mask, x, y);
  if (!std::isfinite(c) || c < 0.0f) return 0.0f;
  return c;
}

size_t CellIndex(int column, int row, int width) {
  return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
}

}  // namespace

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

void GrainFillRow(GrainCleaner& cleaner, int j) {
  const MapSettings& s = cleaner.settings;
  const float level = s.maskLevel > 1e-6f ? s.maskLevel : 1e-6f;
  const float k = 1.0f / level;
  const int y = cleaner.paddedY0 + j;
  const size_t rowStart = CellIndex(0, j, cleaner.paddedWidth);
  float* rawU = cleaner.rawU.data() + rowStart;
  float* rawV = cleaner.rawV.data() + rowStart;
  uint8_t* valid = cleaner.valid.data() + rowStart;
  for (int i = 0; i < cleaner.paddedWidth; ++i) {
    const int x = cleaner.paddedX0 + i;
    const float c = GrainCoverage(cleaner, x, y);
    float u = ReadChannel(cleaner.uv.u, x, y);
    float v = ReadChannel(cleaner.uv.v, x, y);
    if (!s.uvPremultiplied) {
      u = u * c;
      v = v * c;
    }
    if (std::isfinite(u) && std::isfinite(v) && c > 0.0f && c * k >= 0.999f) {
      const float inv = 1.0f / (c > 1e-4f ? c : 1e-4f);
      rawU[i] = u * inv;
      rawV[i] = v * inv;
      valid[i] = 1;
    }
  }
}

void GrainMedianRow(GrainCleaner& cleaner, int j) {
  static constexpr int kPairs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  const int pw = cleaner.paddedWidth;
  const float* rawU = cleaner.rawU.data();
  const float* rawV = cleaner.rawV.data();
  const uint8_t* valid = cleaner.valid.data();
  const size_t rowStart = CellIndex(0, j, cleaner.medianWidth);
  float* medianU = cleaner.medianU.data() + rowStart;
  float* medianV = cleaner.medianV.data() + rowStart;
  const int cy = j + 1;
  for (int i = 0; i < cleaner.medianWidth; ++i) {
    const int cx = i + 1;
    const size_t centre = CellIndex(cx, cy, pw);
    if (!valid[centre]) continue;
    float listU[9];  // room for the padding GrainMedian adds
    float listV[9];
    int count = 0;
    listU[count] = rawU[centre];
    listV[count] = rawV[centre];
    ++count;
    for (const auto& pair : kPairs) {
      const size_t a = CellIndex(cx + pair[0], cy + pair[1], pw);
      const size_t b = CellIndex(cx - pair[0], cy - pair[1], pw);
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
}

namespace {

// s, sdx, sdy of kLanes windows centred at median cells (cx + b, cy).
template <int kLanes>
void WindowSums(const float* median, int mw, int cx, int cy, int r, double* s, double* sdx,
                double* sdy) {
  double a[kLanes] = {}, ax[kLanes] = {}, ay[kLanes] = {};
  for (int dy = -r; dy <= r; ++dy) {
    // Pointer at lane 0's window centre column; dx + b indexes around it.
    const float* m = median + CellIndex(cx, cy + dy, mw);
    const double fdy = dy;
    for (int dx = -r; dx <= r; ++dx) {
      const double fdx = dx;
      for (int b = 0; b < kLanes; ++b) {
        const double value = m[dx + b];
        a[b] += value;
        ax[b] += fdx * value;
        ay[b] += fdy * value;
      }
    }
  }
  for (int b = 0; b < kLanes; ++b) {
    s[b] = a[b];
    sdx[b] = ax[b];
    sdy[b] = ay[b];
  }
}

// The plane fit of kLanes neighbouring region cells at once, each lane with
// its own sums in the window order (dy outer, dx inner), so the lanes can
// share vector instructions without reordering any addition. A cell that is
// not valid adds nothing: its count and moments take weight 0, and its median
// is +0, which leaves a sum that started at +0 unchanged bit for bit.
template <int kLanes>
void PlaneFitCells(GrainCleaner& cleaner, int i0, int j, float* cleanU, float* cleanV) {
  const MapSettings& s = cleaner.settings;
  const int r = cleaner.radius;
  const int pw = cleaner.paddedWidth;
  const int mw = cleaner.medianWidth;
  const float* medianU = cleaner.medianU.data();
  const float* medianV = cleaner.medianV.data();
  const uint8_t* valid = cleaner.valid.data();
  const int y = cleaner.regionY0 + j;

  const uint8_t* centre = valid + CellIndex(i0 + r + 1, j + r + 1, pw);
  bool anyValid = false;
  for (int b = 0; b < kLanes; ++b) anyValid = anyValid || centre[b] != 0;

  int n[kLanes] = {}, sdx[kLanes] = {}, sdy[kLanes] = {};
  int sdxx[kLanes] = {}, sdyy[kLanes] = {}, sdxy[kLanes] = {};
  double sU[kLanes] = {}, sV[kLanes] = {}, sdxU[kLanes] = {}, sdyU[kLanes] = {};
  double sdxV[kLanes] = {}, sdyV[kLanes] = {};
  if (anyValid) {
    // The counts first: a window whose cells are all valid has known moments.
    const int side = 2 * r + 1;
    for (int dy = -r; dy <= r; ++dy) {
      const uint8_t* ok = valid + CellIndex(i0 + r + 1, j + r + 1 + dy, pw);
      for (int dx = -r; dx <= r; ++dx)
        for (int b = 0; b < kLanes; ++b) n[b] += ok[dx + b];
    }
    bool allFull = true;
    for (int b = 0; b < kLanes; ++b) allFull = allFull && n[b] == side * side;
    if (allFull) {
      const int squares = side * (r * (r + 1) * (2 * r + 1) / 3);  // side * sum of d^2 over -r..r
      for (int b = 0; b < kLanes; ++b) {
        sdxx[b] = squares;
        sdyy[b] = squares;
      }
    } else {
      for (int dy = -r; dy <= r; ++dy) {
        const uint8_t* ok = valid + CellIndex(i0 + r + 1, j + r + 1 + dy, pw);
        for (int dx = -r; dx <= r; ++dx) {
          for (int b = 0; b < kLanes; ++b) {
            const int w = ok[dx + b];
            sdx[b] += w * dx;
            sdy[b] += w * dy;
            sdxx[b] += w * (dx * dx);
            sdyy[b] += w * (dy * dy);
            sdxy[b] += w * (dx * dy);
          }
        }
      }
    }
    // The value sums follow the window order for each lane on its own.
    constexpr int kHalf = kLanes > 4 ? 4 : kLanes;
    for (int b = 0; b < kLanes; b += kHalf) {
      WindowSums<kHalf>(medianU, mw, i0 + b + r, j + r, r, sU + b, sdxU + b, sdyU + b);
      WindowSums<kHalf>(medianV, mw, i0 + b + r, j + r, r, sV + b, sdxV + b, sdyV + b);
    }
  }

  for (int b = 0; b < kLanes; ++b) {
    const int i = i0 + b;
    const int x = cleaner.regionX0 + i;
    if (!centre[b]) {
      cleanU[i] = ReadChannel(cleaner.uv.u, x, y);
      cleanV[i] = ReadChannel(cleaner.uv.v, x, y);
      continue;
    }
    const float c = GrainCoverage(cleaner, x, y);
    // The centre always counts, so n >= 1.
    const double dn = n[b];
    double u0 = sU[b] / dn;
    double v0 = sV[b] / dn;
    if (n[b] >= 6) {
      const double Sdx = sdx[b], Sdy = sdy[b], Sdxx = sdxx[b], Sdyy = sdyy[b], Sdxy = sdxy[b];
      const double R = Sdyy * Sdxx - Sdxy * Sdxy;
      const double Q = Sdyy * Sdx - Sdxy * Sdy;
      const double P = Sdxy * Sdx - Sdxx * Sdy;
      const double det = R * dn - Q * Sdx + P * Sdy;
      // Cells on one line make det 0: the mean stands.
      if (det > dn * 1e-6 * Sdxx * Sdyy) {
        u0 = (R * sU[b] - Q * sdxU[b] + P * sdyU[b]) / det;
        v0 = (R * sV[b] - Q * sdxV[b] + P * sdyV[b]) / det;
      }
    }
    float fu = static_cast<float>(u0);
    float fv = static_cast<float>(v0);
    fu = fu < -0.25f ? -0.25f : std::min(1.25f, fu);
    fv = fv < -0.25f ? -0.25f : std::min(1.25f, fv);
    if (s.uvPremultiplied) {
      fu = fu * c;
      fv = fv * c;
    }
    cleanU[i] = fu;
    cleanV[i] = fv;
  }
}

}  // namespace

void GrainPlaneFitRow(GrainCleaner& cleaner, int j) {
  constexpr int kLanes = 8;
  const size_t rowStart = CellIndex(0, j, cleaner.regionWidth);
  float* cleanU = cleaner.cleanU.data() + rowStart;
  float* cleanV = cleaner.cleanV.data() + rowStart;
  int i = 0;
  for (; i + kLanes <= cleaner.regionWidth; i += kLanes)
    PlaneFitCells<kLanes>(cleaner, i, j, cleanU, cleanV);
  for (; i < cleaner.regionWidth; ++i) PlaneFitCells<1>(cleaner, i, j, cleanU, cleanV);
}
