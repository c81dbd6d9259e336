// What the grain passes share: a cell's index in a row-major grid and a
// pixel's coverage as the cleaner counts it.
#pragma once

#include <cmath>
#include <cstddef>

#include "core/GrainCleaner.h"
#include "core/ImageViews.h"

inline size_t GrainCellIndex(int column, int row, int width) {
  return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
}

// 1 without a mask; not finite or negative is 0.
inline float GrainCoverage(const GrainCleaner& cleaner, int x, int y) {
  if (cleaner.settings.maskSource == MaskSource::None) return 1.0f;
  const float c = ReadChannel(cleaner.uv.mask, x, y);
  if (!std::isfinite(c) || c < 0.0f) return 0.0f;
  return c;
}
