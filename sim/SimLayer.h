// A layer as the simulated host holds it: full-resolution straight colour as
// float RGBA, or already as the float world of the whole layer, plus named
// float auxiliary channels (served at full resolution; a name of 64 bytes or
// more reaches the effect cut to its 64-byte field, without a terminating
// zero). Worlds of the render depth are made from it when the effect asks
// for pixels; a float render at full resolution is handed the layer's own
// world, when it has one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/AeApi.h"

struct SimLayerWorld;

struct SimChannel {
  std::string name;
  int32_t width = 0;   // a channel may have its own resolution
  int32_t height = 0;
  int32_t dimension = 1;       // floats per pixel
  std::vector<float> values;   // width * height * dimension, row by row
  // Instead of values (then empty): one channel of a float world of the
  // channel's size (dimension 1), 0 alpha, 1 red, 2 green, 3 blue, as when a
  // layer's channel holds the same floats as its pixels.
  std::shared_ptr<const SimLayerWorld> world;
  int32_t worldChannel = 0;
  // Test hooks: what the descriptor and the checked-out chunk report.
  PF_DataType descDataType = PF_DataType_FLOAT;  // 0: a descriptor without a type
  PF_DataType chunkDataType = PF_DataType_FLOAT;
  bool chunkWithoutData = false;  // the chunk comes back with null dataPV
  // Nonzero: the size the chunk claims (its rows keep their real length), for
  // hosts that report sizes their memory does not have.
  int32_t reportedWidth = 0;
  int32_t reportedHeight = 0;
};

struct SimLayer {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgba;  // width * height * 4, row by row, straight (not premultiplied)
  // Instead of rgba (then empty): the pixels as a float world over the whole
  // layer (see MakeFloatLayerWorld), so that a float input is held once. Only
  // read once the layer has it.
  std::shared_ptr<const SimLayerWorld> world;
  std::vector<SimChannel> channels;
};

// The largest layer side the host accepts; keeps every size product in range.
inline constexpr int32_t kMaxLayerSide = 1 << 15;

// A layer of the given size filled with one straight colour; false (and an
// empty layer) when a side is not in 1 .. kMaxLayerSide.
bool MakeLayer(int32_t width, int32_t height, const float rgba[4], SimLayer& layer);

// A channel of the given size filled with one value; false when a side is not
// in 1 .. kMaxLayerSide or the dimension not in 1 .. 4.
bool MakeChannel(const std::string& name, int32_t width, int32_t height, int32_t dimension,
                 float value, SimChannel& channel);
