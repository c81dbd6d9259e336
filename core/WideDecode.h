// Decoding a span of one UV-source row on eight lanes: the channels read and
// cleaned as DecodeUvAt cleans them, eight pixels at a time, for float
// channels the view holds over the whole span, either as planes of their own
// (four bytes apart) or as channels of one 16-byte pixel. The caller decodes
// the rest of the span the narrow way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/ImageViews.h"
#include "core/Sources.h"
#include "core/lanes/WideLanes.h"

// Narrows [first, end) to the pixels (x0 + q, y) the view holds (empty when
// it holds none of them).
inline void HeldSpan(const ChannelView& view, int x0, int y, int64_t& first, int64_t& end) {
  const int64_t lx0 = int64_t{x0} - view.originX;
  const int64_t ly = int64_t{y} - view.originY;
  if (view.data == nullptr || ly < 0 || ly >= view.height) {
    end = first;
    return;
  }
  first = std::max(first, -lx0);
  end = std::max(first, std::min(end, int64_t{view.width} - lx0));
}

// The first byte of float channel v at the pixels (x0 + q, y), q < w, when
// the view holds every one of them; else null.
inline const unsigned char* FloatChannelSpan(const ChannelView& v, int x0, int y, int64_t w) {
  if (v.depth != PixelDepth::Float32 || v.data == nullptr) return nullptr;
  const int64_t lx0 = int64_t{x0} - v.originX;
  const int64_t ly = int64_t{y} - v.originY;
  if (ly < 0 || ly >= v.height || lx0 < 0 || w > int64_t{v.width} - lx0) return nullptr;
  return v.data + lx0 * v.pixelStride + ly * v.rowBytes;
}

// DecodeUvAt's cleaning of eight pixels' channels u, v and c (the mask, or 1).
VELUND_WIDE VELUND_ALWAYS_INLINE void CleanCellsWide(bool premultiplied, Floats8& u, Floats8& v,
                                                     Floats8& c) {
  const Floats8 inf = Floats8Splat(std::numeric_limits<float>::infinity());
  // Not finite, or below 0: 0 (a -0 stays).
  c = WideAnd(c, WideAnd(WideGreaterEq(c, Floats8Zero()), WideLess(c, inf)));
  if (!premultiplied) {
    u = WideMul(u, c);
    v = WideMul(v, c);
  }
  // A U or V that is not finite: the whole cell 0.
  const Floats8 finite = WideAnd(WideLess(WideAbs(u), inf), WideLess(WideAbs(v), inf));
  u = WideAnd(u, finite);
  v = WideAnd(v, finite);
  c = WideAnd(c, finite);
}

// Eight cleaned cells stored as DecodeRect stores them: u, v side by side, c apart.
VELUND_WIDE VELUND_ALWAYS_INLINE void StoreCellsWide(Floats8 u, Floats8 v, Floats8 c, float* uv,
                                                     float* cOut) {
  WideStoreInterleaved(uv, u, v);
  WideStore(cOut, c);
}

// Decodes the first pixels of the span (x0 + q, y), q < w, into uvOut (u, v
// per cell) and c as DecodeRect does, eight at a time; returns how many it
// decoded (0 when the channels are not laid out for it).
VELUND_WIDE inline int64_t DecodeSpanWide(const UvSource& uv, bool noMask, bool premultiplied,
                                          int x0, int y, int64_t w, float* uvOut, float* c) {
  const unsigned char* pu = FloatChannelSpan(uv.u, x0, y, w);
  const unsigned char* pv = FloatChannelSpan(uv.v, x0, y, w);
  const unsigned char* pc = noMask ? nullptr : FloatChannelSpan(uv.mask, x0, y, w);
  if (pu == nullptr || pv == nullptr || (!noMask && pc == nullptr)) return 0;
  const int64_t stride = uv.u.pixelStride;
  if (uv.v.pixelStride != stride || (!noMask && uv.mask.pixelStride != stride)) return 0;
  const Floats8 one = Floats8Splat(1.0f);
  int64_t q = 0;
  if (stride == 4) {
    for (; q + 8 <= w; q += 8) {
      Floats8 u = WideLoad(reinterpret_cast<const float*>(pu) + q);
      Floats8 v = WideLoad(reinterpret_cast<const float*>(pv) + q);
      Floats8 cq = noMask ? one : WideLoad(reinterpret_cast<const float*>(pc) + q);
      CleanCellsWide(premultiplied, u, v, cq);
      StoreCellsWide(u, v, cq, uvOut + 2 * q, c + q);
    }
    return q;
  }
  if (stride != 16) return 0;
  // The channels as floats of one 16-byte window from the lowest of them. A
  // window reaches into the next pixel's bytes before that channel, so the
  // last group of the span has windows of its own. Addresses as integers:
  // the views need not share a buffer.
  const uintptr_t au = reinterpret_cast<uintptr_t>(pu);
  const uintptr_t av = reinterpret_cast<uintptr_t>(pv);
  const uintptr_t ac = noMask ? au : reinterpret_cast<uintptr_t>(pc);
  const uintptr_t lowest = std::min(au, std::min(av, ac));
  const unsigned char* low = lowest == au ? pu : lowest == av ? pv : pc;
  const auto place = [lowest](uintptr_t p) {
    const uintptr_t d = p - lowest;
    return d % 4 == 0 && d < 16 ? static_cast<int>(d / 4) : -1;
  };
  const int iu = place(au);
  const int iv = place(av);
  const int ic = place(ac);
  if (iu < 0 || iv < 0 || ic < 0) return 0;
  for (; q + 8 < w; q += 8) {
    Floats8 lane[4];
    WindowsAt(low + 16 * q, 16, lane);
    Floats8 u = lane[iu];
    Floats8 v = lane[iv];
    Floats8 cq = noMask ? one : lane[ic];
    CleanCellsWide(premultiplied, u, v, cq);
    StoreCellsWide(u, v, cq, uvOut + 2 * q, c + q);
  }
  if (q > 0 && q + 8 == w) {
    // The last eight with windows that end at the highest channel: they
    // reach back into the bytes of the pixel before instead.
    const uintptr_t shift = 12 - (std::max(au, std::max(av, ac)) - lowest);
    Floats8 lane[4];
    WindowsAt(low + 16 * q - shift, 16, lane);
    Floats8 u = lane[iu + shift / 4];
    Floats8 v = lane[iv + shift / 4];
    Floats8 cq = noMask ? one : lane[ic + shift / 4];
    CleanCellsWide(premultiplied, u, v, cq);
    StoreCellsWide(u, v, cq, uvOut + 2 * q, c + q);
    q += 8;
  }
  return q;
}
