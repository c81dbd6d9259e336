// The benchmark scene for the core: the warped plane as an ARGB world at a
// depth (A and B coverage, R = U, G = V, premultiplied), a texture of
// smoothly varying colour with a few transparent texels, its pyramid and an
// output world, plus a row pool of the simulated host.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/MipPyramid.h"
#include "host/RowIteration.h"
#include "core/Sources.h"
#include "sim/SimPages.h"
#include "tests/core/WarpedPlane.h"

inline int64_t BenchChannelBytes(PixelDepth d) {
  return d == PixelDepth::Float32 ? 4 : d == PixelDepth::Bits16 ? 2 : 1;
}

// Stores v (1.0 full) at p in the depth's form.
inline void BenchStore(unsigned char* p, PixelDepth d, float v) {
  if (d == PixelDepth::Float32) {
    std::memcpy(p, &v, 4);
    return;
  }
  const float c = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
  if (d == PixelDepth::Bits16) {
    const uint16_t w = static_cast<uint16_t>(c * 32768.0f + 0.5f);
    std::memcpy(p, &w, 2);
  } else {
    *p = static_cast<unsigned char>(c * 255.0f + 0.5f);
  }
}

// On the same kind of pages as the simulated host's worlds, so that the
// rows timed on these and on the host's worlds read memory alike.
struct BenchWorld {
  PixelDepth depth = PixelDepth::Float32;
  int width = 0, height = 0;
  int64_t rowBytes = 0;
  PixelPageVector<unsigned char> bytes;
  BenchWorld(PixelDepth d, int w, int h)
      : depth(d), width(w), height(h), rowBytes(int64_t{w} * 4 * BenchChannelBytes(d)),
        bytes(static_cast<size_t>(rowBytes) * static_cast<size_t>(h)) {}
  unsigned char* At(int x, int y, int channel) {
    return bytes.data() + y * rowBytes + (int64_t{x} * 4 + channel) * BenchChannelBytes(depth);
  }
  PixelView View() const { return PixelView{bytes.data(), rowBytes, width, height, 0, 0, depth}; }
  ChannelView Channel(int c) const {
    const int64_t cb = BenchChannelBytes(depth);
    return ChannelView{bytes.data() + c * cb, 4 * cb, rowBytes, width, height, 0, 0, depth};
  }
};

inline BenchWorld MakeUvWorld(PixelDepth d, int w, int h) {
  const WarpedPlane plane = MakeWarpedPlane(w, h);
  BenchWorld world(d, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      const float c = plane.coverage[i];
      BenchStore(world.At(x, y, 0), d, c);
      BenchStore(world.At(x, y, 1), d, plane.u[i] * c);
      BenchStore(world.At(x, y, 2), d, plane.v[i] * c);
      BenchStore(world.At(x, y, 3), d, c);
    }
  return world;
}

// Straight colour as float RGBA (the order the peers read): a smooth pattern
// with one transparent texel in 97.
inline std::vector<float> MakeTextureRgba(int w, int h) {
  std::vector<float> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      p[0] = 0.5f + 0.5f * std::sin(x * 0.05f);
      p[1] = 0.5f + 0.5f * std::cos(y * 0.031f);
      p[2] = ((x / 64 + y / 64) % 2) ? 0.9f : 0.1f;
      p[3] = (x * 31 + y * 17) % 97 == 0 ? 0.0f : 1.0f;
    }
  return rgba;
}

inline BenchWorld MakeTextureWorld(PixelDepth d, int w, int h) {
  const std::vector<float> rgba = MakeTextureRgba(w, h);
  BenchWorld world(d, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      BenchStore(world.At(x, y, 0), d, p[3]);
      BenchStore(world.At(x, y, 1), d, p[0]);
      BenchStore(world.At(x, y, 2), d, p[1]);
      BenchStore(world.At(x, y, 3), d, p[2]);
    }
  return world;
}

// The settings every benchmark starts from: the defaults, with ranges that
// repeat the texture twice so the far rows are minified.
inline MapSettings BenchSettings() {
  MapSettings s;
  s.vGoesUp = false;
  s.uMax = 0.5;
  s.vMax = 0.5;
  s.outside = OutsideMode::Repeat;
  return s;
}

// BenchSettings with the filter and samples per side that a driver's first
// two arguments name ("nearest", "bilinear" or "mipmap"; 1 .. 16); false,
// with a message naming the program and the argument, for anything else.
inline bool BenchSettingsFrom(const char* program, const char* filter, const char* samples,
                              MapSettings& s) {
  s = BenchSettings();
  if (std::strcmp(filter, "nearest") == 0) {
    s.filter = FilterMode::Nearest;
  } else if (std::strcmp(filter, "bilinear") == 0) {
    s.filter = FilterMode::Bilinear;
  } else if (std::strcmp(filter, "mipmap") == 0) {
    s.filter = FilterMode::Mipmap;
  } else {
    std::fprintf(stderr, "%s: unknown filter '%s'\n", program, filter);
    return false;
  }
  s.samplesPerSide = std::atoi(samples);
  if (s.samplesPerSide < 1 || s.samplesPerSide > 16) {
    std::fprintf(stderr, "%s: samples must be 1 .. 16, not '%s'\n", program, samples);
    return false;
  }
  return true;
}

struct BenchScene {
  BenchWorld uvWorld;
  BenchWorld texWorld;
  BenchWorld outWorld;
  UvSource uv;
  TextureSource texture;
  MipPyramid pyramid;
  PF_EffectWorld out{};

  BenchScene(PixelDepth d, int w, int h, int texSide)
      : uvWorld(MakeUvWorld(d, w, h)), texWorld(MakeTextureWorld(d, texSide, texSide)),
        outWorld(d, w, h) {
    uv.u = uvWorld.Channel(1);
    uv.v = uvWorld.Channel(2);
    uv.mask = uvWorld.Channel(3);
    texture.pixels = texWorld.View();
    texture.fullWidth = texSide;
    texture.fullHeight = texSide;
    BuildMipPyramid(pyramid, texture);
    texture.pyramid = &pyramid;
    out.data = outWorld.bytes.data();
    out.rowbytes = static_cast<A_long>(outWorld.rowBytes);
    out.width = w;
    out.height = h;
  }

  RowRenderContext Context(const MapSettings& settings) const {
    RowRenderContext ctx;
    ctx.outputWorld = const_cast<PF_EffectWorld*>(&out);
    ctx.outputDepth = outWorld.depth;
    ctx.uv = &uv;
    ctx.texture = &texture;
    ctx.settings = &settings;
    return ctx;
  }
};
