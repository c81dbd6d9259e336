// The grain cleaner's plane fit written out cell by cell, skipping cells that
// are not valid: the value the cleaner's fit must give bit for bit, whichever
// lanes or shortcuts it takes.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/GrainCleaner.h"

// The fitted, clamped value at region cell (i, j) from the median grid `median`
// (medianWidth cells a row) and the cleaner's valid flags.
inline float PlainPlaneFit(const GrainCleaner& c, const float* median, int i, int j) {
  const int r = c.radius;
  double n = 0, sdx = 0, sdy = 0, sdxx = 0, sdyy = 0, sdxy = 0, su = 0, sdxu = 0, sdyu = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      if (!c.valid[size_t(j + r + 1 + dy) * size_t(c.paddedWidth) + size_t(i + r + 1 + dx)]) continue;
      const double u = median[size_t(j + r + dy) * size_t(c.medianWidth) + size_t(i + r + dx)];
      n += 1;
      sdx += dx;
      sdy += dy;
      sdxx += dx * dx;
      sdyy += dy * dy;
      sdxy += dx * dy;
      su += u;
      sdxu += dx * u;
      sdyu += dy * u;
    }
  double u0 = su / n;
  if (n >= 6) {
    const double R = sdyy * sdxx - sdxy * sdxy;
    const double Q = sdyy * sdx - sdxy * sdy;
    const double P = sdxy * sdx - sdxx * sdy;
    const double det = R * n - Q * sdx + P * sdy;
    if (det > n * 1e-6 * sdxx * sdyy) u0 = (R * su - Q * sdxu + P * sdyu) / det;
  }
  const float f = static_cast<float>(u0);
  return f < -0.25f ? -0.25f : std::min(1.25f, f);
}
