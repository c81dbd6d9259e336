/*
 * Builds layers and channels filled with constant values. Both builders reset their output before
 * checking the sizes, so a refused call leaves it empty and allocates no pixels.
 */
#include "sim/SimLayer.h"

namespace {
bool SideOk(int32_t side) { return side >= 1 && side <= kMaxLayerSide; }
}  // namespace

bool MakeLayer(int32_t width, int32_t height, const float rgba[4], SimLayer& layer) {
  layer = SimLayer{};
  if (!SideOk(width) || !SideOk(height)) return false;
  layer.width = width;
  layer.height = height;
  // Widened before multiplying: 32768 by 32768 is 2^30 pixels and 2^32 floats, more than an
  // int32_t can count.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  layer.rgba.resize(pixels * 4);
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t c = 0; c < 4; ++c) layer.rgba[p * 4 + c] = rgba[c];
  }
  return true;
}

bool MakeChannel(const std::string& name, int32_t width, int32_t height, int32_t dimension,
                 float value, SimChannel& channel) {
  channel = SimChannel{};
  if (!SideOk(width) || !SideOk(height) || dimension < 1 || dimension > 4) return false;
  channel.name = name;
  channel.width = width;
  channel.height = height;
  channel.dimension = dimension;
  channel.values.assign(static_cast<size_t>(width) * static_cast<size_t>(height) *
                            static_cast<size_t>(dimension),
                        value);
  return true;
}
