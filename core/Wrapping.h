// The outside rule on texel indices: where an index beyond the grid reads.
#pragma once

#include <cstdint>

#include "core/MapSettings.h"
#include "core/lanes/Lanes.h"

// WrapCoord: an index already inside 0 .. n-1 is its own answer in every mode,
// and one period away is a subtraction; only indices further out divide.
inline int WrapIndex(int i, int n, OutsideMode mode) {
  if (n < 1) return 0;
  if (i >= 0 && i < n) return i;
  // 64-bit: i % n + n and 2n overflow int for large texel counts.
  const int64_t ii = i;
  const int64_t nn = n;
  switch (mode) {
    case OutsideMode::Repeat:
      if (ii < 0 && ii >= -nn) return static_cast<int>(ii + nn);
      if (ii >= nn && ii < 2 * nn) return static_cast<int>(ii - nn);
      return static_cast<int>(((ii % nn) + nn) % nn);
    case OutsideMode::Mirror: {
      const int64_t m = 2 * nn;
      if (ii < 0 && ii >= -nn) return static_cast<int>(-1 - ii);
      if (ii >= nn && ii < m) return static_cast<int>(m - 1 - ii);
      const int64_t r = ((ii % m) + m) % m;
      return static_cast<int>(r < nn ? r : m - 1 - r);
    }
    default:
      return i < 0 ? 0 : n - 1;
  }
}

// WrapIndex of i and of i + 1 (i + 1 known to be an int): both inside, or
// both one period on in Repeat, take one test.
VELUND_ALWAYS_INLINE void WrapPair(int i, int n, OutsideMode mode, int& a, int& b) {
  if (n >= 1) {
    // Unsigned: 0 <= i < n - 1 in one comparison.
    const uint32_t last = static_cast<uint32_t>(n - 1);
    if (static_cast<uint32_t>(i) < last) {
      a = i;
      b = i + 1;
      return;
    }
    const uint32_t shifted = static_cast<uint32_t>(i) - static_cast<uint32_t>(n);
    if (mode == OutsideMode::Repeat && i >= n && shifted < last) {
      a = static_cast<int>(shifted);
      b = a + 1;
      return;
    }
  }
  a = WrapIndex(i, n, mode);
  b = WrapIndex(i + 1, n, mode);
}
