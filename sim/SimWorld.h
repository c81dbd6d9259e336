// Worlds the simulated host hands to the effect: pixel memory of one depth
// made from a layer's float RGBA, at the current downsampling.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/AeApi.h"
#include "sim/IterateSuite.h"
#include "sim/SimBlocks.h"
#include "sim/SimLayer.h"

// A world with its own storage. Rows are one pixel longer than the width, and
// that padding holds kSimRowPadByte, so a render that confuses the width with
// the row length, or writes past a row, shows up.
struct SimWorld {
  PF_EffectWorld world{};
  int depth = 8;  // 8, 16 or 32
  SimBytes bytes;  // from the host's pool for output worlds (MakeOutputWorld)
};

inline constexpr unsigned char kSimRowPadByte = 0xCD;

// A layer's pixels as a world, laid out like SimWorld. Its storage is not
// zeroed first (every byte is written), and once made it is only read, so
// one such world may back the checkouts of several renders.
struct SimLayerWorld {
  PF_EffectWorld world{};
  int depth = 8;
  SimBlock bytes;
  int64_t size = 0;  // bytes
};

// 8, 16 or 32; any other request is served as 8-bit.
int NormalDepth(int bitDepth);
int64_t BytesPerPixel(int depth);
PF_PixelFormat PixelFormatOfDepth(int depth);

// A side at a downsampling factor, rounded up; a factor with a zero
// denominator or a non-positive numerator counts as 1.
A_long ScaledSide(A_long side, const PF_RationalScale& scale);
// The layer's extent at the downsampling: {0, 0, scaled width, scaled height}.
PF_LRect ScaledExtent(const SimLayer& layer, const PF_RationalScale& sx, const PF_RationalScale& sy);
// The intersection, or the empty rectangle {0, 0, 0, 0}.
PF_LRect ClipRect(const PF_LRect& r, const PF_LRect& extent);
bool EmptyRect(const PF_LRect& r);

// A zero-filled world over rect (layer coordinates) at the depth. An empty
// rect gives a world of size 0 without data.
void MakeZeroWorld(const PF_LRect& rect, int depth, SimWorld& out);

// Output worlds are handed out with every pixel holding a pattern, not zeros,
// so that a pixel the effect never writes shows up in every comparison:
// 8-bit channels 0xA5; 16-bit channels 0xA5A5 (42405, above the 32768 that is
// full, so no value an effect may write); float channels the signalling NaN
// 0x7FA5A5A5. The rows are filled on the pool's threads when a pool is given
// (never from inside one of its iterations). The memory comes from `blocks`
// when given: a frame's output world takes the block the last frame's output
// gave back, and since the pattern and the padding cover every byte, it is
// never zeroed first.
void MakeOutputWorld(const PF_LRect& rect, int depth, SimWorld& out, RowPool* pool = nullptr,
                     const std::shared_ptr<SimBlockPool>& blocks = nullptr);
// Whether the pixel (ARGB at the depth) still holds that pattern.
bool PixelUnwritten(const unsigned char* pixel, int depth);
// The world's pixels that still hold it, counted on the pool's threads when
// a pool is given (never from inside one of its iterations).
int64_t UnwrittenPixels(const SimWorld& w, RowPool* pool = nullptr);

// A world over rect (downsampled layer coordinates, already clipped to the
// scaled extent) holding the layer's pixels at the depth (from rgba, or from
// its world: the same bytes either way). Downsampled pixel
// (x, y) is the box average of the full-resolution pixels
// [x * den / num, (x + 1) * den / num) (at least one pixel, clipped to the
// layer), per channel, summed row by row in float and divided by the count.
// Conversion: 8-bit trunc(clamp(v, 0, 1) * 255 + 0.5), 16-bit
// trunc(clamp(v, 0, 1) * 32768 + 0.5) in float, NaN as 0; float unchanged.
void MakeLayerWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                    const PF_RationalScale& sy, int depth, SimWorld& out);
// The same pixels in a SimLayerWorld, its rows shared out over the pool's
// threads when a pool is given (never from inside one of its iterations),
// its memory taken from blocks when given. Throws std::bad_alloc when they
// do not fit.
void MakeLayerWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                    const PF_RationalScale& sy, int depth, SimLayerWorld& out, RowPool* pool = nullptr,
                    const std::shared_ptr<SimBlockPool>& blocks = nullptr);

// A float world over a whole layer of this size, to become its pixels
// (SetLayerWorld): origin 0, 0, rows padded as every world's, the pixels left
// for the caller to write with StoreFloatPixel. Its memory comes from blocks
// when given. Throws std::bad_alloc when it does not fit, or when a side is
// not in 1 .. kMaxLayerSide. Without `padRows` the rows are left unpadded
// for the caller to pad (PadFloatWorldRows) before the host sees the world:
// a large world's fresh pages are then first touched, and zeroed by the
// system, on the caller's threads rather than all on this one.
std::shared_ptr<SimLayerWorld> MakeFloatLayerWorld(int32_t width, int32_t height,
                                                   const std::shared_ptr<SimBlockPool>& blocks = nullptr,
                                                   bool padRows = true);
// Pads rows firstRow .. endRow - 1 of such a world as every world's rows are.
void PadFloatWorldRows(SimLayerWorld& world, int32_t firstRow, int32_t endRow);
// Row y of such a world: width ARGB pixels of four floats.
float* FloatWorldRow(SimLayerWorld& world, int32_t y);
// One straight pixel as a float world made from it holds it: 0.0f + v for
// each value (so -0 is +0), alpha first.
inline void StoreFloatPixel(float r, float g, float b, float a, float* argb) {
  argb[0] = 0.0f + a;
  argb[1] = 0.0f + r;
  argb[2] = 0.0f + g;
  argb[3] = 0.0f + b;
}
// The world becomes the layer's pixels: its rgba is freed, its size the world's.
void SetLayerWorld(SimLayer& layer, std::shared_ptr<const SimLayerWorld> world);
// Whether the layer's pixels (rgba, or its world) cover exactly its size.
bool LayerPixelsFit(const SimLayer& layer);
// Whether a world at the depth over rect is the layer's own world: a float
// world of the whole layer at full resolution, when the layer has one.
bool IsLayersOwnWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                      const PF_RationalScale& sy, int depth);

// Whether the channel's values (its own, or those in its world) cover
// exactly its size.
bool ChannelValuesFit(const SimChannel& channel);
// Row y of a channel whose values fit: width * dimension floats into out.
void ChannelRow(const SimChannel& channel, int32_t y, float* out);
// Whether row y of the channel holds exactly these bits.
bool ChannelRowEquals(const SimChannel& channel, int32_t y, const float* row);

// Stores one straight float channel value at the depth.
void StoreChannel(float v, int depth, unsigned char* p);
// Reads one stored channel value as a float (8-bit v / 255, 16-bit v / 32768).
float LoadChannel(const unsigned char* p, int depth);

// Whether every padding byte of every row still holds kSimRowPadByte.
bool RowPaddingIntact(const SimWorld& w);
