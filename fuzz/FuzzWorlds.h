// Pixel memory for fuzzed views: the fuzzer chooses the geometry (sizes,
// strides, origins, depth), the harness allocates exactly the bytes that
// geometry addresses, so every read outside them is a real fault that the
// address sanitizer reports.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/ImageViews.h"
#include "fuzz/FuzzInput.h"

// Owns the buffers of one input; deque keeps earlier buffers in place.
struct FuzzMemory {
  std::deque<std::vector<unsigned char>> buffers;
};

// Byte range [lo, hi) addressed by offsets lx * stride + ly * rowBytes + 0 .. elementBytes - 1
// for lx < width, ly < height (both at least 1).
struct ByteSpan {
  int64_t lo = 0;
  int64_t hi = 0;
};

inline ByteSpan AddressedSpan(int64_t width, int64_t height, int64_t stride, int64_t rowBytes,
                              int64_t elementBytes) {
  const int64_t dx = (width - 1) * stride;
  const int64_t dy = (height - 1) * rowBytes;
  ByteSpan s;
  s.lo = (dx < 0 ? dx : 0) + (dy < 0 ? dy : 0);
  s.hi = (dx > 0 ? dx : 0) + (dy > 0 ? dy : 0) + elementBytes;
  return s;
}

// A buffer covering span, filled from the input's bytes; returns the address of offset 0.
inline unsigned char* AllocateSpan(FuzzMemory& memory, ByteSpan span) {
  memory.buffers.emplace_back(static_cast<size_t>(span.hi - span.lo), 0);
  std::vector<unsigned char>& buffer = memory.buffers.back();
  return buffer.data() - span.lo;
}

// Width and height of a fuzzed view: small when the view has pixels, any
// value (so none is addressable) otherwise.
struct FuzzSize {
  int32_t width = 0;
  int32_t height = 0;
};

inline FuzzSize ReadViewSize(FuzzInput& in, int maxSide) {
  FuzzSize s;
  const uint8_t kind = in.Byte();
  if (kind < 8) {  // no pixels: any sizes with at least one not positive
    s.width = in.I32();
    s.height = -(in.I32() & 0x7fffffff);
    if (kind & 1) {
      const int32_t t = s.width;
      s.width = s.height;
      s.height = t;
    }
    return s;
  }
  s.width = in.IntIn(1, maxSide);
  s.height = in.IntIn(1, maxSide);
  return s;
}

inline PixelDepth ReadDepth(FuzzInput& in) {
  const uint8_t b = in.Byte();
  // Codes other than 0 and 1 read as 8-bit: give them a chance as they are.
  if (b < 230) return static_cast<PixelDepth>(b % 3);
  return static_cast<PixelDepth>(static_cast<int32_t>(in.I32()));
}

inline int32_t ReadOrigin(FuzzInput& in, int32_t width) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  switch (in.Byte() % 8) {
    case 0: return kMin;
    case 1: return kMax;
    case 2: return width > 0 ? kMax - width + 1 : kMax;
    case 3: return in.I32();
    case 4: return 0;
    default: return static_cast<int8_t>(in.Byte());
  }
}

// Geometry of a view whose memory is filled later (after all geometry has
// been read, so that data bytes do not shift the geometry of later views).
struct PendingFill {
  unsigned char* base = nullptr;
  ByteSpan span;
};

inline ChannelView ReadChannelView(FuzzInput& in, FuzzMemory& memory, std::vector<PendingFill>& fills,
                                   int maxSide) {
  ChannelView v;
  const FuzzSize size = ReadViewSize(in, maxSide);
  v.width = size.width;
  v.height = size.height;
  v.depth = ReadDepth(in);
  const int64_t element = ChannelBytes(v.depth);
  // Strides: the natural packing, a channel inside an ARGB world, or any
  // small value (negative and zero included); a single column or row may take any stride.
  switch (in.Byte() % 4) {
    case 0: v.pixelStride = element; break;
    case 1: v.pixelStride = element * 4; break;
    case 2: v.pixelStride = -element * 4; break;
    default: v.pixelStride = v.width == 1 ? in.I64() : static_cast<int8_t>(in.Byte()); break;
  }
  // A raw stride of a single column does not make rows: use the world's packing then.
  const int64_t unit = (v.pixelStride > -128 && v.pixelStride < 128) ? v.pixelStride : element * 4;
  switch (in.Byte() % 4) {
    case 0: v.rowBytes = unit * v.width; break;
    case 1: v.rowBytes = -unit * v.width; break;
    case 2: v.rowBytes = unit * v.width + in.IntIn(1, 7); break;
    default: v.rowBytes = v.height == 1 ? in.I64() : static_cast<int16_t>(in.I32() & 0xffff); break;
  }
  v.originX = ReadOrigin(in, v.width);
  v.originY = ReadOrigin(in, v.height);
  const bool noData = in.Byte() == 255;
  if (v.width > 0 && v.height > 0 && !noData) {
    const ByteSpan span = AddressedSpan(v.width, v.height, v.pixelStride, v.rowBytes, element);
    unsigned char* base = AllocateSpan(memory, span);
    v.data = base;
    fills.push_back(PendingFill{base, span});
  }
  return v;
}

inline PixelView ReadPixelView(FuzzInput& in, FuzzMemory& memory, std::vector<PendingFill>& fills,
                               int maxSide) {
  PixelView v;
  const FuzzSize size = ReadViewSize(in, maxSide);
  v.width = size.width;
  v.height = size.height;
  v.depth = ReadDepth(in);
  const int64_t pixel = ChannelBytes(v.depth) * 4;
  switch (in.Byte() % 4) {
    case 0: v.rowBytes = pixel * v.width; break;
    case 1: v.rowBytes = -pixel * v.width; break;
    case 2: v.rowBytes = pixel * v.width + in.IntIn(1, 15); break;
    default: v.rowBytes = v.height == 1 ? in.I64() : static_cast<int16_t>(in.I32() & 0xffff); break;
  }
  v.originX = ReadOrigin(in, v.width);
  v.originY = ReadOrigin(in, v.height);
  const bool noData = in.Byte() == 255;
  if (v.width > 0 && v.height > 0 && !noData) {
    const ByteSpan span = AddressedSpan(v.width, v.height, pixel, v.rowBytes, pixel);
    unsigned char* base = AllocateSpan(memory, span);
    v.data = base;
    fills.push_back(PendingFill{base, span});
  }
  return v;
}

// Fills every pending buffer from the rest of the input (zeros when it runs out).
inline void FillPending(FuzzInput& in, const std::vector<PendingFill>& fills) {
  for (const PendingFill& f : fills) in.Bytes(f.base + f.span.lo, static_cast<size_t>(f.span.hi - f.span.lo));
}
