// Conversions and sizes that stay defined on every input: doubles are clamped
// into the int range before conversion, and sizes are multiplied with checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// floor(x) as an int, clamped to the int range; NaN gives 0.
inline int FloorToInt(double x) {
  if (!(x == x)) return 0;
  const double f = std::floor(x);
  if (f <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (f >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(f);
}

// A double already integral (or truncated toward zero) as an int, clamped; NaN gives 0.
inline int TruncToInt(double x) {
  if (!(x == x)) return 0;
  if (x <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (x >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(x);
}

// Texel count of a full size: ceil(size - 1e-6), clamped to the int range.
inline int TexelCount(double fullSize) { return TruncToInt(std::ceil(fullSize - 1e-6)); }

// a * b for non-negative counts; false when either is negative or the product overflows.
inline bool CheckedMul(int64_t a, int64_t b, int64_t& out) {
  if (a < 0 || b < 0) return false;
  if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) return false;
  out = a * b;
  return true;
}
