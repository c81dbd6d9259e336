#include "host/AlphaMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "core/SafeMath.h"

namespace {

// Cells of the largest copy: as many as the grain cleaner may allocate.
constexpr int64_t kMaxMaskCells = int64_t{1} << 30;

// The UV-source pixels [lo, hi) along one axis under the layer pixels
// [origin, origin + size), grown by `reach`, clipped to the U view's span
// (the view is at most 2^31 pixels wide, so every clipped value fits).
void Span(int64_t origin, int64_t size, double scale, double reach, int64_t viewOrigin, int64_t viewSize,
          int64_t& lo, int64_t& hi) {
  const double end = static_cast<double>(viewOrigin + viewSize);
  const double first = std::clamp(std::floor(static_cast<double>(origin) * scale) - reach,
                                  static_cast<double>(viewOrigin), end);
  const double last = std::clamp(std::ceil(static_cast<double>(origin + size) * scale) + reach, first, end);
  lo = static_cast<int64_t>(first);
  hi = static_cast<int64_t>(last);
}

// The UV-source pixels the render reads past its output's part along an
// axis: the cleaner's reach, or a sample's bilinear neighbour plus a
// footprint probe (at most the scale rounded up), with a pixel to spare.
double RenderReach(double scale, int64_t cleanerReach) {
  return std::max(static_cast<double>(cleanerReach), std::ceil(scale) + 2.0);
}

}  // namespace

PF_Err AlphaMaskOnUvGrid(const ChannelView& alpha, const UvSource& uv, const AlphaMaskReads& reads,
                         std::vector<float>& storage, ChannelView& mask) {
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
  // Where the world covers and where the render reads, intersected.
  int64_t x0, x1, y0, y1, rx0, rx1, ry0, ry1;
  Span(alpha.originX, alpha.width, uv.scaleX, 0.0, uv.u.originX, uv.u.width, x0, x1);
  Span(alpha.originY, alpha.height, uv.scaleY, 0.0, uv.u.originY, uv.u.height, y0, y1);
  Span(reads.outputX, reads.outputWidth, uv.scaleX, RenderReach(uv.scaleX, reads.cleanerReach), uv.u.originX,
       uv.u.width, rx0, rx1);
  Span(reads.outputY, reads.outputHeight, uv.scaleY, RenderReach(uv.scaleY, reads.cleanerReach), uv.u.originY,
       uv.u.height, ry0, ry1);
  x0 = std::max(x0, rx0);
  y0 = std::max(y0, ry0);
  x1 = std::min(x1, rx1);
  y1 = std::min(y1, ry1);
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
