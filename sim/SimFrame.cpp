// Whole frames: tiles of pre-render and render, stitched into one image.
#include "sim/SimFrame.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "sim/SimRender.h"
#include "sim/SimWorld.h"

namespace {

PF_RenderRequest RequestFor(const PF_LRect& rect) {
  PF_RenderRequest r{};
  r.rect = rect;
  r.field = PF_Field_FRAME;
  r.channel_mask = PF_ChannelMask_ARGB;
  return r;
}

// The frame's own memory, laid out like an output world: rows one pixel
// longer than the width, the padding holding kSimRowPadByte.
void AllocateFrame(SimFrameResult& frame, const std::shared_ptr<SimBlockPool>& blocks) {
  const int64_t bpp = BytesPerPixel(frame.depth);
  frame.rowBytes = (int64_t{frame.width} + 1) * bpp;
  frame.pixels = PooledBytes(blocks);
  frame.pixels.assign(static_cast<size_t>(frame.rowBytes * frame.height), 0);
  for (int64_t y = 0; y < frame.height; ++y)
    std::memset(frame.pixels.data() + y * frame.rowBytes + int64_t{frame.width} * bpp, kSimRowPadByte,
                static_cast<size_t>(bpp));
}

// Whether the world covers exactly the frame at its depth, so that its
// memory can become the frame's.
bool WorldIsFrame(const SimWorld& world, const SimFrameResult& frame) {
  const PF_EffectWorld& w = world.world;
  return w.data == world.bytes.data() && !world.bytes.empty() && world.depth == frame.depth &&
         w.origin_x == frame.originX && w.origin_y == frame.originY && w.width == frame.width &&
         w.height == frame.height && w.rowbytes == (int64_t{frame.width} + 1) * BytesPerPixel(frame.depth) &&
         static_cast<int64_t>(world.bytes.size()) == int64_t{w.rowbytes} * w.height;
}

// Copies the part of the world inside `tile` into the frame.
void CopyIntoFrame(const SimWorld& world, const PF_LRect& tile, SimFrameResult& frame) {
  if (!world.world.data) return;
  const PF_EffectWorld& w = world.world;
  const PF_LRect span = ClipRect(tile, PF_LRect{w.origin_x, w.origin_y, w.origin_x + w.width,
                                               w.origin_y + w.height});
  if (EmptyRect(span)) return;
  const int64_t bpp = BytesPerPixel(frame.depth);
  const size_t rowLength = static_cast<size_t>((int64_t{span.right} - span.left) * bpp);
  for (A_long y = span.top; y < span.bottom; ++y) {
    const unsigned char* src = world.bytes.data() + (int64_t{y} - w.origin_y) * w.rowbytes +
                               (int64_t{span.left} - w.origin_x) * bpp;
    unsigned char* dst = frame.pixels.data() + (int64_t{y} - frame.originY) * frame.rowBytes +
                         (int64_t{span.left} - frame.originX) * bpp;
    std::memcpy(dst, src, rowLength);
  }
}

// Takes a tile's output into the frame: a world that is the whole frame
// becomes its memory (its padding set back to the guard bytes, which the
// books have already checked); any other is copied into place.
void TakeOutput(std::unique_ptr<SimWorld> world, const PF_LRect& tile, bool wholeFrame,
                const std::shared_ptr<SimBlockPool>& blocks, SimFrameResult& frame) {
  if (wholeFrame && world && WorldIsFrame(*world, frame)) {
    frame.pixels = std::move(world->bytes);
    const int64_t bpp = BytesPerPixel(frame.depth);
    for (int64_t y = 0; y < frame.height; ++y)
      std::memset(frame.pixels.data() + y * frame.rowBytes + int64_t{frame.width} * bpp, kSimRowPadByte,
                  static_cast<size_t>(bpp));
    return;
  }
  if (frame.pixels.empty()) AllocateFrame(frame, blocks);
  if (world) CopyIntoFrame(*world, tile, frame);
}

}  // namespace

SimFrameResult RenderFrame(SimHost& host, const SimFrameRequest& request) {
  SimFrameResult result;
  result.depth = NormalDepth(host.settings.bitDepth);
  PF_LRect area = request.area;
  if (EmptyRect(area)) {
    const auto input = host.layers.find(host.inputLayer);
    area = input == host.layers.end()
               ? PF_LRect{0, 0, 0, 0}
               : ScaledExtent(input->second, host.settings.downsampleX, host.settings.downsampleY);
  }
  if (EmptyRect(area) || int64_t{area.right} - area.left > kMaxLayerSide ||
      int64_t{area.bottom} - area.top > kMaxLayerSide) {
    result.err = EmptyRect(area) ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
    result.bookProblems = BookProblems(host);
    return result;
  }
  result.width = area.right - area.left;
  result.height = area.bottom - area.top;
  result.originX = area.left;
  result.originY = area.top;
  result.rowBytes = (int64_t{result.width} + 1) * BytesPerPixel(result.depth);

  const A_long tileW = request.tileWidth > 0 ? request.tileWidth : result.width;
  const A_long tileH = request.tileHeight > 0 ? request.tileHeight : result.height;
  const bool oneTile = tileW >= result.width && tileH >= result.height;
  // The frame's memory: for one tile, its output world once rendered; for
  // several, allocated here and filled tile by tile.
  if (!oneTile) AllocateFrame(result, host.blocks);
  // Layer worlds for this frame's renders: the tiles share what they ask for
  // alike, and with kept worlds the next frames do too.
  SimWorldCache ownWorlds;
  SimWorldCache& worlds = host.keptWorlds ? *host.keptWorlds : ownWorlds;
  for (int64_t top = area.top; top < area.bottom && result.err == PF_Err_NONE; top += tileH) {
    for (int64_t left = area.left; left < area.right && result.err == PF_Err_NONE; left += tileW) {
      const PF_LRect tile{static_cast<A_long>(left), static_cast<A_long>(top),
                          static_cast<A_long>(std::min<int64_t>(left + tileW, area.right)),
                          static_cast<A_long>(std::min<int64_t>(top + tileH, area.bottom))};
      PF_OutData preOut;
      std::memset(&preOut, 0, sizeof preOut);
      SimPreRenderOutcome pre = RunPreRender(host, RequestFor(tile), preOut);
      if (pre.err == PF_Err_NONE) {
        SimRenderOutcome rendered = RunRender(host, pre, &worlds);
        result.err = rendered.err;
        TakeOutput(std::move(rendered.output), tile, oneTile, host.blocks, result);
      } else {
        result.err = pre.err;
      }
      FreePreRenderData(host, pre);
    }
  }
  ownWorlds.entries.clear();
  if (result.pixels.empty()) AllocateFrame(result, host.blocks);  // nothing rendered: zeros
  result.bookProblems = BookProblems(host);
  return result;
}

std::vector<float> FrameToRgba(const SimFrameResult& result) {
  std::vector<float> rgba;
  if (result.width <= 0 || result.height <= 0) return rgba;
  const int64_t bpp = BytesPerPixel(result.depth);
  const int64_t e = bpp / 4;
  if (static_cast<int64_t>(result.pixels.size()) < result.rowBytes * result.height ||
      result.rowBytes < int64_t{result.width} * bpp)
    return rgba;
  rgba.reserve(static_cast<size_t>(result.width) * static_cast<size_t>(result.height) * 4);
  for (A_long y = 0; y < result.height; ++y) {
    const unsigned char* row = result.pixels.data() + int64_t{y} * result.rowBytes;
    for (A_long x = 0; x < result.width; ++x) {
      const unsigned char* p = row + int64_t{x} * bpp;
      // Stored ARGB; returned r, g, b, a.
      for (const int c : {1, 2, 3, 0}) rgba.push_back(LoadChannel(p + c * e, result.depth));
    }
  }
  return rgba;
}
