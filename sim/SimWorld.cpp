#include "sim/SimWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Full-resolution pixel range [first, last) behind downsampled position x.
void SourceSpan(A_long x, const PF_RationalScale& scale, int32_t side, int64_t& first, int64_t& last) {
  int64_t num = 1, den = 1;
  if (scale.den != 0 && scale.num > 0) {
    num = scale.num;
    den = scale.den;
  }
  first = static_cast<int64_t>(x) * den / num;
  last = (static_cast<int64_t>(x) + 1) * den / num;
  if (last <= first) last = first + 1;
  first = std::clamp<int64_t>(first, 0, side);
  last = std::clamp<int64_t>(last, 0, side);
}

void SizeWorld(const PF_LRect& rect, int depth, SimWorld& out) {
  out = SimWorld{};
  out.depth = NormalDepth(depth);
  PF_EffectWorld& w = out.world;
  w.origin_x = rect.left;
  w.origin_y = rect.top;
  w.pix_aspect_ratio = PF_RationalScale{1, 1};
  if (EmptyRect(rect)) return;
  const int64_t bpp = BytesPerPixel(out.depth);
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  const int64_t rowBytes = (width + 1) * bpp;
  out.bytes.assign(static_cast<size_t>(rowBytes * height), 0);
  for (int64_t y = 0; y < height; ++y) {
    std::memset(out.bytes.data() + y * rowBytes + width * bpp, kSimRowPadByte, static_cast<size_t>(bpp));
  }
  w.data = out.bytes.data();
  w.rowbytes = static_cast<A_long>(rowBytes);
  w.width = static_cast<A_long>(width);
  w.height = static_cast<A_long>(height);
  w.extent_hint = PF_LRect{0, 0, w.width, w.height};
}

}  // namespace

int NormalDepth(int bitDepth) { return bitDepth == 16 || bitDepth == 32 ? bitDepth : 8; }

int64_t BytesPerPixel(int depth) {
  return NormalDepth(depth) == 32 ? 16 : NormalDepth(depth) == 16 ? 8 : 4;
}

PF_PixelFormat PixelFormatOfDepth(int depth) {
  switch (NormalDepth(depth)) {
    case 32: return PF_PixelFormat_ARGB128;
    case 16: return PF_PixelFormat_ARGB64;
    default: return PF_PixelFormat_ARGB32;
  }
}

A_long ScaledSide(A_long side, const PF_RationalScale& scale) {
  if (scale.den == 0 || scale.num <= 0) return side;
  const int64_t scaled = (static_cast<int64_t>(side) * scale.num + scale.den - 1) / scale.den;
  return static_cast<A_long>(std::min<int64_t>(scaled, INT32_MAX));
}

PF_LRect ScaledExtent(const SimLayer& layer, const PF_RationalScale& sx, const PF_RationalScale& sy) {
  return PF_LRect{0, 0, ScaledSide(layer.width, sx), ScaledSide(layer.height, sy)};
}

PF_LRect ClipRect(const PF_LRect& r, const PF_LRect& extent) {
  PF_LRect c{std::max(r.left, extent.left), std::max(r.top, extent.top),
             std::min(r.right, extent.right), std::min(r.bottom, extent.bottom)};
  if (c.left >= c.right || c.top >= c.bottom) return PF_LRect{0, 0, 0, 0};
  return c;
}

bool EmptyRect(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

void MakeZeroWorld(const PF_LRect& rect, int depth, SimWorld& out) { SizeWorld(rect, depth, out); }

void StoreChannel(float v, int depth, unsigned char* p) {
  switch (NormalDepth(depth)) {
    case 32: std::memcpy(p, &v, sizeof v); break;
    case 16: {
      const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
      const auto h = static_cast<uint16_t>(std::trunc(c * 32768.0f + 0.5f));
      std::memcpy(p, &h, sizeof h);
      break;
    }
    default: {
      const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
      *p = static_cast<unsigned char>(std::trunc(c * 255.0f + 0.5f));
    }
  }
}

float LoadChannel(const unsigned char* p, int depth) {
  switch (NormalDepth(depth)) {
    case 32: {
      float f;
      std::memcpy(&f, p, sizeof f);
      return f;
    }
    case 16: {
      uint16_t h;
      std::memcpy(&h, p, sizeof h);
      return static_cast<float>(h) / 32768.0f;
    }
    default: return static_cast<float>(*p) / 255.0f;
  }
}

void MakeLayerWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                    const PF_RationalScale& sy, int depth, SimWorld& out) {
  SizeWorld(rect, depth, out);
  if (!out.world.data) return;
  const int64_t e = BytesPerPixel(out.depth) / 4;
  const size_t layerWidth = static_cast<size_t>(layer.width);
  for (A_long row = 0; row < out.world.height; ++row) {
    int64_t y0, y1;
    SourceSpan(rect.top + row, sy, layer.height, y0, y1);
    unsigned char* dst = out.bytes.data() + int64_t{row} * out.world.rowbytes;
    for (A_long col = 0; col < out.world.width; ++col) {
      int64_t x0, x1;
      SourceSpan(rect.left + col, sx, layer.width, x0, x1);
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
          const float* px = &layer.rgba[(static_cast<size_t>(y) * layerWidth + static_cast<size_t>(x)) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += px[c];
        }
      }
      const float count = static_cast<float>((y1 - y0) * (x1 - x0));
      // Stored ARGB: alpha first.
      const float argb[4] = {sum[3], sum[0], sum[1], sum[2]};
      for (int c = 0; c < 4; ++c) {
        const float v = count > 0.0f ? argb[c] / count : 0.0f;
        StoreChannel(v, out.depth, dst + (int64_t{col} * 4 + c) * e);
      }
    }
  }
}

bool RowPaddingIntact(const SimWorld& w) {
  if (!w.world.data || w.bytes.empty()) return true;
  const int64_t bpp = BytesPerPixel(w.depth);
  for (A_long y = 0; y < w.world.height; ++y) {
    const unsigned char* pad = w.bytes.data() + int64_t{y} * w.world.rowbytes + int64_t{w.world.width} * bpp;
    for (int64_t i = 0; i < bpp; ++i)
      if (pad[i] != kSimRowPadByte) return false;
  }
  return true;
}
