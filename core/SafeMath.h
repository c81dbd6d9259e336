// Conversions and sizes that stay defined on every input: doubles are clamped
// into the int range before conversion, and sizes are multiplied with checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Narrowing double to float relies on IEEE rounding (out-of-range values become
// infinities, which the pipeline's clamps then tame).
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the pixel pipeline needs IEEE floating point");

// floor(x) as an int, clamped to the int range; NaN gives 0. Always inlined:
// the row loops call it per sample, and the compiler's own choice varies
// with the size of the file around them.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int FloorToInt(double x) {
  // Inside the int range floor is the truncation, one less for a negative
  // non-integer: exact, and without a library floor on baseline x86-64.
  if (x > -2147483648.0 && x < 2147483647.0) {
    const int t = static_cast<int>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
  }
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

// floor(x) split for interpolation between `index` and `index + 1`, with
// frac = x - index. The index is clamped to [INT_MIN, INT_MAX - 1] so that
// index + 1 still fits; every x whose floor lies in that range is split
// exactly. When x had to be clamped, or is NaN (index 0), frac is 0, so the
// interpolation weights stay finite and the clamped index is read alone.
struct FloorSplit {
  int index = 0;
  double frac = 0.0;
};

inline FloorSplit SplitFloor(double x) {
  constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());  // exclusive
  if (x >= lo && x < hi) {
    // floor as in FloorToInt. x - floor(x) is never -0, so a zero difference
    // (x = -0 less +0) is +0, as x - floor(x) gives it.
    const int t = static_cast<int>(x);
    const double f = static_cast<double>(t);
    if (f > x) return FloorSplit{t - 1, x - (f - 1.0)};
    const double frac = x - f;
    return FloorSplit{t, frac == 0.0 ? 0.0 : frac};
  }
  if (x >= hi) return FloorSplit{std::numeric_limits<int>::max() - 1, 0.0};
  if (x < lo) return FloorSplit{std::numeric_limits<int>::min(), 0.0};
  return FloorSplit{};
}
