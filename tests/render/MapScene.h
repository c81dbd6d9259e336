// A small scene whose mapped pixels can be stated: an 8 x 6 UV pass whose
// pixel (x, y) points at the centre of texel (x % 4, y % 3) of a 4 x 3
// texture; nearest filter, one sample, V running down.
#pragma once

#include "tests/render/RenderHost.h"

struct MapScene {
  static constexpr int kW = 8, kH = 6, kTW = 4, kTH = 3;
  static float U(int x) { return (static_cast<float>(x % kTW) + 0.5f) / kTW; }
  static float V(int y) { return (static_cast<float>(y % kTH) + 0.5f) / kTH; }
  // Opaque texels with channel values k / 255, exact in every depth's 8-bit grid.
  static void Texel(int tx, int ty, float out[4]) {
    out[0] = static_cast<float>(10 + 20 * tx) / 255.0f;
    out[1] = static_cast<float>(10 + 30 * ty) / 255.0f;
    out[2] = 100.0f / 255.0f;
    out[3] = 1.0f;
  }
};

// The UV pass either in the input's pixels, or in R, G, B channels (then the
// input's pixels all point at texel (0, 0), so reading them would show).
inline void BuildMapScene(SimHost& host, bool exrRoute) {
  SimLayer input = FilledLayer(MapScene::kW, MapScene::kH, 0.0f, 0.0f, 1.0f, 1.0f);
  SimChannel r = Channel("R", MapScene::kW, MapScene::kH, 0.0f);
  SimChannel g = Channel("G", MapScene::kW, MapScene::kH, 0.0f);
  SimChannel b = Channel("B", MapScene::kW, MapScene::kH, 1.0f);
  for (int y = 0; y < MapScene::kH; ++y) {
    for (int x = 0; x < MapScene::kW; ++x) {
      const size_t p = static_cast<size_t>(y * MapScene::kW + x);
      if (exrRoute) {
        r.values[p] = MapScene::U(x);
        g.values[p] = MapScene::V(y);
      } else {
        input.rgba[p * 4 + 0] = MapScene::U(x);
        input.rgba[p * 4 + 1] = MapScene::V(y);
      }
    }
  }
  if (exrRoute) input.channels = {r, g, b};
  SimLayer texture = FilledLayer(MapScene::kTW, MapScene::kTH, 0, 0, 0, 0);
  for (int ty = 0; ty < MapScene::kTH; ++ty)
    for (int tx = 0; tx < MapScene::kTW; ++tx)
      MapScene::Texel(tx, ty, &texture.rgba[static_cast<size_t>(ty * MapScene::kTW + tx) * 4]);
  InstallScene(host, std::move(input), std::move(texture),
               FilledLayer(MapScene::kW, MapScene::kH, 0.5f, 0.25f, 0.0f, 1.0f), exrRoute);
  Set(host, "V goes up", 0);
  Set(host, "Filter", 1);
  Set(host, "Samples per pixel", 1);
}

inline constexpr PF_LRect kWholeScene{0, 0, MapScene::kW, MapScene::kH};
