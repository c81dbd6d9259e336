// Read-only views onto host pixel memory: one channel (U, V, mask) or a
// four-channel ARGB world, in layer coordinates. A read outside the view, or
// from a view without pixels, yields zero and never touches memory.
#pragma once

#include <cstdint>
#include <cstring>

// Every code other than Float32 and Bits16 is read as Bits8.
enum class PixelDepth : int32_t { Float32 = 0, Bits16 = 1, Bits8 = 2 };

struct Rgba {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
};

struct ChannelView {
  const unsigned char* data = nullptr;  // this channel of pixel (0, 0); null: no pixels
  int64_t pixelStride = 0;
  int64_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  PixelDepth depth = PixelDepth::Float32;
};

struct PixelView {
  const unsigned char* data = nullptr;  // first byte of pixel (0, 0); null: no pixels
  int64_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  PixelDepth depth = PixelDepth::Float32;
};

// One stored channel value as a float where 1.0 is full. Loads go through
// memcpy so that host memory of any alignment is read without undefined behaviour.
inline float DecodeStoredChannel(const unsigned char* p, PixelDepth depth) {
  switch (depth) {
    case PixelDepth::Float32: {
      float f;
      std::memcpy(&f, p, sizeof f);
      return f;
    }
    case PixelDepth::Bits16: {
      uint16_t w;
      std::memcpy(&w, p, sizeof w);
      return static_cast<float>(w) * (1.0f / 32768.0f);
    }
    default:
      return static_cast<float>(*p) * (1.0f / 255.0f);
  }
}

// Bytes per channel: 4, 2 or 1; unknown codes are 8-bit.
inline int64_t ChannelBytes(PixelDepth depth) {
  return depth == PixelDepth::Float32 ? 4 : depth == PixelDepth::Bits16 ? 2 : 1;
}

// ReadChannel and ReadPixel are inline: they run several times per output
// pixel and sub-sample.

// The channel at layer pixel (x, y), 1.0 full; 0 outside the view or without pixels.
inline float ReadChannel(const ChannelView& view, int x, int y) {
  if (view.data == nullptr) return 0.0f;
  // 64-bit so that extreme coordinates and origins cannot overflow.
  const int64_t lx = static_cast<int64_t>(x) - view.originX;
  const int64_t ly = static_cast<int64_t>(y) - view.originY;
  if (lx < 0 || ly < 0 || lx >= view.width || ly >= view.height) return 0.0f;
  return DecodeStoredChannel(view.data + lx * view.pixelStride + ly * view.rowBytes, view.depth);
}

// The four channels at layer pixel (x, y) as stored; zeros outside the view or without pixels.
inline Rgba ReadPixel(const PixelView& view, int x, int y) {
  Rgba out;
  if (view.data == nullptr) return out;
  const int64_t lx = static_cast<int64_t>(x) - view.originX;
  const int64_t ly = static_cast<int64_t>(y) - view.originY;
  if (lx < 0 || ly < 0 || lx >= view.width || ly >= view.height) return out;
  const int64_t cb = ChannelBytes(view.depth);
  const unsigned char* p = view.data + ly * view.rowBytes + lx * (cb * 4);
  out.a = DecodeStoredChannel(p, view.depth);
  out.r = DecodeStoredChannel(p + cb, view.depth);
  out.g = DecodeStoredChannel(p + 2 * cb, view.depth);
  out.b = DecodeStoredChannel(p + 3 * cb, view.depth);
  return out;
}
