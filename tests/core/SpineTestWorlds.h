// Small in-memory ARGB worlds of any depth for the core tests, with views onto them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ImageViews.h"

struct TestWorld {
  PixelDepth depth = PixelDepth::Float32;
  int width = 0;
  int height = 0;
  int64_t rowBytes = 0;
  std::vector<unsigned char> bytes;

  // padBytes extra bytes at the end of every row, so row addressing is exercised.
  TestWorld(PixelDepth d, int w, int h, int padBytes = 0)
      : depth(d), width(w), height(h), rowBytes(w * 4 * ChannelBytes(d) + padBytes),
        bytes(static_cast<size_t>(rowBytes * h), 0) {}

  unsigned char* ChannelAddress(int x, int y, int channel) {
    return bytes.data() + y * rowBytes + (x * 4 + channel) * ChannelBytes(depth);
  }

  // Stores a raw channel value: a float, or the integer code for 16/8 bit.
  void SetRaw(int x, int y, int channel, double value) {
    unsigned char* p = ChannelAddress(x, y, channel);
    if (depth == PixelDepth::Float32) {
      const float f = static_cast<float>(value);
      std::memcpy(p, &f, 4);
    } else if (depth == PixelDepth::Bits16) {
      const uint16_t w = static_cast<uint16_t>(value);
      std::memcpy(p, &w, 2);
    } else {
      *p = static_cast<unsigned char>(value);
    }
  }

  // Stores a colour where 1.0 is full, rounded to the depth's nearest code.
  void Set(int x, int y, Rgba c) {
    const float argb[4] = {c.a, c.r, c.g, c.b};
    for (int ch = 0; ch < 4; ++ch) {
      const double v = argb[ch];
      if (depth == PixelDepth::Float32) {
        SetRaw(x, y, ch, v);
      } else {
        const double full = depth == PixelDepth::Bits16 ? 32768.0 : 255.0;
        SetRaw(x, y, ch, std::lround(v * full));
      }
    }
  }

  void Fill(Rgba c) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Set(x, y, c);
  }

  PixelView View(int originX = 0, int originY = 0) const {
    return PixelView{bytes.data(), rowBytes, width, height, originX, originY, depth};
  }

  // Channel 0 alpha, 1 red, 2 green, 3 blue.
  ChannelView Channel(int channel, int originX = 0, int originY = 0) const {
    const int64_t cb = ChannelBytes(depth);
    return ChannelView{bytes.data() + channel * cb, 4 * cb, rowBytes, width, height,
                       originX,      originY,      depth};
  }
};

inline const PixelDepth kAllDepths[] = {PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8};
