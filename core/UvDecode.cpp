/*
 * Turns rectangles of the UV source into cleaned cells, with U and V interleaved in one array and
 * coverage in another, and finds the source pixel under each output pixel's centre. DecodeRect
 * works row by row: raw channel values go straight into the caller's arrays and are then cleaned
 * in place. With wide set, a row may split into a narrow head, a wide middle and a narrow tail,
 * which together write each cell once. No state is kept between calls; the caller supplies arrays
 * large enough for the result.
 */
#include "core/UvDecode.h"

#include <cmath>

#include "core/PixelShader.h"
#include "core/WideDecode.h"
#include "core/WideRowStages.h"

namespace {

// ReadChannel of the pixels (x0 + q, y), q < w, into out[q * stride]: the
// view tests made once for the span, the depth chosen once.
template <PixelDepth kDepth>
void ReadStoredSpan(const unsigned char* p, int64_t pixelStride, int64_t count, float* out,
                    int64_t stride) {
  for (int64_t q = 0; q < count; ++q) out[q * stride] = DecodeStoredChannel(p + q * pixelStride, kDepth);
}

// Pixels outside the view read as 0. With originX 10, width 5, x0 8 and w 10, lx0 is -2, so first
// is 2 and end is 7: cells 0-1 and 7-9 become 0, and 2-6 are read.
void ReadChannelSpan(const ChannelView& view, int x0, int y, int64_t w, float* out, int64_t stride) {
  int64_t first = 0;
  int64_t end = 0;
  const int64_t lx0 = int64_t{x0} - view.originX;
  const int64_t ly = int64_t{y} - view.originY;
  if (view.data != nullptr && ly >= 0 && ly < view.height) {
    first = std::clamp<int64_t>(-lx0, 0, w);
    end = std::clamp<int64_t>(int64_t{view.width} - lx0, first, w);
  }
  // With no data or a row outside the view, first and end are both 0, so the second loop zeroes
  // the whole span.
  for (int64_t q = 0; q < first; ++q) out[q * stride] = 0.0f;
  for (int64_t q = end; q < w; ++q) out[q * stride] = 0.0f;
  if (first == end) return;
  const unsigned char* p = view.data + (lx0 + first) * view.pixelStride + ly * view.rowBytes;
  float* o = out + first * stride;
  switch (view.depth) {
    case PixelDepth::Float32:
      ReadStoredSpan<PixelDepth::Float32>(p, view.pixelStride, end - first, o, stride);
      break;
    case PixelDepth::Bits16:
      ReadStoredSpan<PixelDepth::Bits16>(p, view.pixelStride, end - first, o, stride);
      break;
    default:
      ReadStoredSpan<PixelDepth::Bits8>(p, view.pixelStride, end - first, o, stride);
      break;
  }
}

// DecodeUvAt of the pixels [x0, x0 + w) of row y into the arrays, the
// channels read as spans first.
void DecodeSpan(const UvSource& uv, bool noMask, bool premultiplied, int x0, int y, int64_t w,
                float* rowUv, float* rowC) {
  ReadChannelSpan(uv.u, x0, y, w, rowUv, 2);
  ReadChannelSpan(uv.v, x0, y, w, rowUv + 1, 2);
  if (noMask)
    std::fill(rowC, rowC + w, 1.0f);
  else
    ReadChannelSpan(uv.mask, x0, y, w, rowC, 1);
  // DecodeUvAt's cleaning, cell by cell.
  for (int64_t q = 0; q < w; ++q) {
    float cq = rowC[q];
    float u = rowUv[2 * q];
    float v = rowUv[2 * q + 1];
    // Must come before the multiply, so that a NaN or negative coverage cannot reach U and V.
    if (!std::isfinite(cq) || cq < 0.0f) cq = 0.0f;
    if (!premultiplied) {
      u = u * cq;
      v = v * cq;
    }
    // Tested after the multiply to catch products that overflow, or infinity times 0, as well as
    // bad input.
    if (!std::isfinite(u) || !std::isfinite(v)) {
      u = 0.0f;
      v = 0.0f;
      cq = 0.0f;
    }
    rowUv[2 * q] = u;
    rowUv[2 * q + 1] = v;
    rowC[q] = cq;
  }
}

}  // namespace

void DecodeRect(const UvSource& uv, const MapSettings& settings, bool wide, int x0, int y0,
                int64_t w, int64_t h, float* uvOut, float* c) {
  const bool noMask = settings.maskSource == MaskSource::None;
  const bool premultiplied = settings.uvPremultiplied;
  for (int64_t r = 0; r < h; ++r) {
    const int y = static_cast<int>(y0 + r);
    float* rowUv = uvOut + 2 * r * w;
    float* rowC = c + r * w;
    if (wide) {
      // The pixels every channel's view holds eight at a time, the others
      // (and the last few) as spans of their own. The span's pixels are ints.
      int64_t first = 0;
      int64_t end = w;
      HeldSpan(uv.u, x0, y, first, end);
      HeldSpan(uv.v, x0, y, first, end);
      if (!noMask) HeldSpan(uv.mask, x0, y, first, end);
      if (first < end) {
        // For w 20 and held pixels 3 to 16, the head is 0-2, the wide call takes 3-10 and the tail
        // is 11-19. If the wide call returns 0, the tail starts at first.
        DecodeSpan(uv, noMask, premultiplied, x0, y, first, rowUv, rowC);
        const int64_t done =
            first + DecodeSpanWide(uv, noMask, premultiplied, static_cast<int>(x0 + first), y,
                                   end - first, rowUv + 2 * first, rowC + first);
        if (done < w)
          DecodeSpan(uv, noMask, premultiplied, static_cast<int>(x0 + done), y, w - done,
                     rowUv + 2 * done, rowC + done);
        continue;
      }
    }
    DecodeSpan(uv, noMask, premultiplied, x0, y, w, rowUv, rowC);
  }
}

UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py) {
  return DecodeUvInline(uv, settings, px, py);
}

void RowCentres(const UvSource& uv, const int* xs, int count, bool wide, int* pxs) {
  int p = 0;
  // A refused group leaves p unmoved, so the scalar loop computes it and all later pixels.
  if (wide)
    for (; count - p >= 4; p += 4)
      if (!CentreCoordsWide(xs + p, uv.scaleX, pxs + p)) break;
  for (; p < count; ++p) pxs[p] = CentreCoord(xs[p], uv.scaleX);
}
