// The warped-ramp scene of the render invariants and the reliability sweeps:
// a UV ramp with a wave and a little grain that squeezes a checker texture
// (so Mipmap minifies), an uncovered hole with soft coverage at its rim,
// premultiplied by coverage as the default "UV is premultiplied" reads it, in
// the input's pixels or in "uv.R/G/B" channels; and a glare layer. Each user
// gives its own shape.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

#include "tests/render/RenderHost.h"

struct WarpShape {
  int width, height;
  // u = uScale * (x + offset) / width + uWave * sin(y * uFrequency) + grain,
  // v = vScale * (y + offset) / height + vWave * cos(x * vFrequency);
  // grain = grainStep * (((7x + 13y) % grainPeriod) - grainPeriod / 2).
  float offset, uScale, uWave, uFrequency, vScale, vWave, vFrequency, grainStep;
  int grainPeriod;
  // The hole: no coverage within holeInner of (holeX, holeY), full beyond holeOuter.
  float holeX, holeY, holeInner, holeOuter;
  int textureWidth, textureHeight, checker, halfAlphaEvery;
  int glarePeriod;
  bool coverageInAlpha;     // the input's alpha holds the coverage too (for "Mask from" "Alpha")
  bool beautyChannel;       // a "beauty.Y" channel before the UV ones
};

// The scene's UV, coverage and the grain at point (x, y) of the layer; grain
// steps with the integer pixel (gx, gy) of the grid that samples it.
struct WarpSample {
  float u, v, c;
};
inline WarpSample WarpAt(const WarpShape& s, float x, float y, int gx, int gy) {
  const int w = s.width, h = s.height;
  const float grain = s.grainStep * static_cast<float>(((gx * 7 + gy * 13) % s.grainPeriod) - s.grainPeriod / 2);
  const float u = s.uScale * (x + s.offset) / w + s.uWave * std::sin(y * s.uFrequency) + grain;
  const float v = s.vScale * (y + s.offset) / h + s.vWave * std::cos(x * s.vFrequency);
  const float dx = x - s.holeX, dy = y - s.holeY;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float c = d < s.holeInner   ? 0.0f
                  : d < s.holeOuter ? (d - s.holeInner) / (s.holeOuter - s.holeInner)
                                    : 1.0f;
  return {u, v, c};
}

// The channels' pixels per layer pixel in each axis: a renderer's auxiliary
// passes at another resolution than its beauty pass (the channels then have
// round(width x scale) x round(height x scale) pixels, each sampling the
// scene at the layer point under its centre).
struct ChannelGrid {
  double scaleX = 1.0, scaleY = 1.0;
};

inline void BuildWarpScene(SimHost& host, const WarpShape& s, bool uvInChannels, ChannelGrid grid = {}) {
  const int w = s.width, h = s.height;
  const bool sameGrid = grid.scaleX == 1.0 && grid.scaleY == 1.0;
  SimLayer input = FilledLayer(w, h, 0, 0, 0, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t p = static_cast<size_t>(y * w + x);
      const WarpSample a = WarpAt(s, static_cast<float>(x), static_cast<float>(y), x, y);
      if (s.coverageInAlpha) input.rgba[p * 4 + 3] = a.c;
      if (!uvInChannels) {
        input.rgba[p * 4 + 0] = a.u * a.c;
        input.rgba[p * 4 + 1] = a.v * a.c;
        input.rgba[p * 4 + 2] = a.c;
      }
    }
  }
  const int cw = sameGrid ? w : static_cast<int>(std::lround(w * grid.scaleX));
  const int ch = sameGrid ? h : static_cast<int>(std::lround(h * grid.scaleY));
  SimChannel r = Channel("uv.R", cw, ch, 0.0f), g = Channel("uv.G", cw, ch, 0.0f),
             b = Channel("uv.B", cw, ch, 0.0f);
  for (int y = 0; y < ch && uvInChannels; ++y) {
    for (int x = 0; x < cw; ++x) {
      const size_t p = static_cast<size_t>(y * cw + x);
      const float lx = sameGrid ? static_cast<float>(x) : static_cast<float>((x + 0.5) / grid.scaleX - 0.5);
      const float ly = sameGrid ? static_cast<float>(y) : static_cast<float>((y + 0.5) / grid.scaleY - 0.5);
      const WarpSample a = WarpAt(s, lx, ly, x, y);
      r.values[p] = a.u * a.c;
      g.values[p] = a.v * a.c;
      b.values[p] = a.c;
    }
  }
  if (uvInChannels) {
    input.channels = {r, g, b};
    if (s.beautyChannel) input.channels.insert(input.channels.begin(), Channel("beauty.Y", cw, ch, 0.5f));
  }
  const int tw = s.textureWidth, th = s.textureHeight;
  SimLayer texture = FilledLayer(tw, th, 0, 0, 0, 1);
  for (int y = 0; y < th; ++y) {
    for (int x = 0; x < tw; ++x) {
      float* t = &texture.rgba[static_cast<size_t>(y * tw + x) * 4];
      t[0] = ((x / s.checker + y / s.checker) % 2) ? 0.9f : 0.1f;
      t[1] = static_cast<float>(x) / static_cast<float>(tw - 1);
      t[2] = static_cast<float>(y) / static_cast<float>(th - 1);
      t[3] = (x % s.halfAlphaEvery == 0) ? 0.5f : 1.0f;
    }
  }
  SimLayer glare = FilledLayer(w, h, 0, 0, 0, 1);
  for (size_t p = 0; p < glare.rgba.size(); p += 4)
    glare.rgba[p] = static_cast<float>(p % static_cast<size_t>(s.glarePeriod)) /
                    static_cast<float>(s.glarePeriod - 1);
  InstallScene(host, std::move(input), std::move(texture), std::move(glare), uvInChannels);
}
