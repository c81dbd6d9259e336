// Read-only views onto host pixel memory: one channel (U, V, mask) or a
// four-channel ARGB world, in layer coordinates. A read outside the view, or
// from a view without pixels, yields zero and never touches memory.
#pragma once

#include <cstdint>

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

float ReadChannel(const ChannelView& view, int x, int y);
Rgba ReadPixel(const PixelView& view, int x, int y);
