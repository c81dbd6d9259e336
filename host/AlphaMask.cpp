#include "host/AlphaMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "core/SafeMath.h"

namespace {

// Cells of the largest copy: as many as the grain cleaner may allocate.
constexpr int64_t kMaxMaskCells = int64_t{1} << 30;

// The UV-source pixels [first, last) along one axis whose centres fall in the
// world's pixels [origin, origin + size), clipped to the U view's span.
void CoveredSpan(int64_t origin, int64_t size, double scale, int64_t viewOrigin, int64_t viewSize,
               int64_t& first, int64_t& last) {
  const int64_t lo = FloorToInt(static_cast<double>(origin) * scale);
  const int64_t hi = TruncToInt(std::ceil(static_cast<double>(origin + size) * scale));
  first = std::clamp<int64_t>(lo, viewOrigin, viewOrigin + viewSize);
  last = std::clamp<int64_t>(hi, first, viewOrigin + viewSize);
}

}  // namespace

PF_Err AlphaMaskOnUvGrid(const ChannelView& alpha, const UvSource& uv, std::vector<float>& storage,
                         ChannelView& mask) {
  storage.clear();
  if (uv.scaleX == 1.0 && uv.scaleY == 1.0) {
    mask = alpha;
    return PF_Err_NONE;
  }
  mask = ChannelView{};
  mask.depth = PixelDepth::Float32;
  mask.pixelStride = 4;
  // A scale that is not a positive number maps nothing (its U view is empty too).
  if (!(uv.scaleX > 0.0) || !(uv.scaleY > 0.0) || !std::isfinite(uv.scaleX) ||
      !std::isfinite(uv.scaleY) || !alpha.data)
    return PF_Err_NONE;
  int64_t x0, x1, y0, y1;
  CoveredSpan(alpha.originX, alpha.width, uv.scaleX, uv.u.originX, uv.u.width, x0, x1);
  CoveredSpan(alpha.originY, alpha.height, uv.scaleY, uv.u.originY, uv.u.height, y0, y1);
  const int64_t width = x1 - x0, height = y1 - y0;
  if (width <= 0 || height <= 0) return PF_Err_NONE;
  if (width > kMaxMaskCells / height) return PF_Err_OUT_OF_MEMORY;
  std::vector<int> columns;
  try {
    storage.resize(static_cast<size_t>(width * height));
    columns.resize(static_cast<size_t>(width));
  } catch (const std::bad_alloc&) {
    storage.clear();
    return PF_Err_OUT_OF_MEMORY;
  }
  // The world pixel under UV-source pixel p is the one holding the point
  // (p + 0.5) / scale of the layer at the render's resolution.
  for (int64_t i = 0; i < width; ++i)
    columns[static_cast<size_t>(i)] = FloorToInt((static_cast<double>(x0 + i) + 0.5) / uv.scaleX);
  for (int64_t j = 0; j < height; ++j) {
    const int row = FloorToInt((static_cast<double>(y0 + j) + 0.5) / uv.scaleY);
    float* out = storage.data() + j * width;
    for (int64_t i = 0; i < width; ++i) out[i] = ReadChannel(alpha, columns[static_cast<size_t>(i)], row);
  }
  mask.data = reinterpret_cast<const unsigned char*>(storage.data());
  mask.rowBytes = width * 4;
  mask.width = static_cast<int32_t>(width);
  mask.height = static_cast<int32_t>(height);
  mask.originX = static_cast<int32_t>(x0);
  mask.originY = static_cast<int32_t>(y0);
  return PF_Err_NONE;
}
