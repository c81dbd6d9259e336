#include "core/GrainPasses.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/GrainCells.h"
#include "core/ImageViews.h"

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
  const size_t rowStart = GrainCellIndex(0, j, cleaner.paddedWidth);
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
  const size_t rowStart = GrainCellIndex(0, j, cleaner.medianWidth);
  float* medianU = cleaner.medianU.data() + rowStart;
  float* medianV = cleaner.medianV.data() + rowStart;
  const int cy = j + 1;
  for (int i = 0; i < cleaner.medianWidth; ++i) {
    const int cx = i + 1;
    const size_t centre = GrainCellIndex(cx, cy, pw);
    if (!valid[centre]) continue;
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
}
