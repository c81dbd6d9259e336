// A rectangle of pixels in an image file's own pixel coordinates (y grows
// downwards), the way OpenEXR gives its data and display windows: the
// origin of the top-left pixel and the size. PNG and TIFF images are the
// area 0, 0, width x height.
#pragma once

#include <algorithm>
#include <cstdint>

struct PixelArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// The part of `a` that `b` covers, in the same coordinates (width or height
// 0 when they do not meet).
inline PixelArea Intersect(const PixelArea& a, const PixelArea& b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return PixelArea{static_cast<int>(x0), static_cast<int>(y0), 0, 0};
  return PixelArea{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}
