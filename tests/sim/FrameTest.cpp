// Whole frames through the host on the built module: one layout of the
// frame's memory whatever the tiling, pixels nothing rendered left zero, and
// layer worlds made once and shared by the renders that ask for them alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/render/MapScene.h"

namespace {

std::unique_ptr<SimHost> SceneHost(int depth) {
  auto host = OpenRenderHost(2);
  if (!host) return host;
  BuildMapScene(*host, false);
  host->settings.bitDepth = static_cast<A_short>(depth);
  return host;
}

SimFrameResult Frame(SimHost& host, int tileW, int tileH, const PF_LRect& area = {0, 0, 0, 0}) {
  SimFrameRequest request;
  request.tileWidth = tileW;
  request.tileHeight = tileH;
  request.area = area;
  SimFrameResult f = RenderFrame(host, request);
  EXPECT_EQ(f.err, PF_Err_NONE);
  EXPECT_TRUE(f.bookProblems.empty());
  return f;
}

// Rows one pixel longer than the width, the padding holding the guard bytes.
void ExpectWorldLayout(const SimFrameResult& f, A_long w, A_long h) {
  const int64_t bpp = BytesPerPixel(f.depth);
  ASSERT_EQ(f.width, w);
  ASSERT_EQ(f.height, h);
  ASSERT_EQ(f.rowBytes, (int64_t{w} + 1) * bpp);
  ASSERT_EQ(static_cast<int64_t>(f.pixels.size()), f.rowBytes * h);
  for (A_long y = 0; y < h; ++y)
    for (int64_t i = 0; i < bpp; ++i)
      EXPECT_EQ(f.pixels[static_cast<size_t>(y * f.rowBytes + int64_t{w} * bpp + i)], kSimRowPadByte) << "row " << y;
}

TEST(Frames, EveryTilingGivesTheSameMemory) {
  const struct { int w, h; } tilings[] = {{0, 0}, {3, 2}, {8, 1}, {5, 6}, {1, 1}, {100, 100}};
  for (const int depth : {8, 16, 32}) {
    auto host = SceneHost(depth);
    ASSERT_TRUE(host);
    const SimFrameResult whole = Frame(*host, 0, 0);
    ExpectWorldLayout(whole, MapScene::kW, MapScene::kH);
    for (const auto& t : tilings) {
      SCOPED_TRACE("depth " + std::to_string(depth) + ", tiles " + std::to_string(t.w) + " x " + std::to_string(t.h));
      const SimFrameResult tiled = Frame(*host, t.w, t.h);
      ExpectWorldLayout(tiled, MapScene::kW, MapScene::kH);
      EXPECT_TRUE(tiled.pixels == whole.pixels);
    }
  }
}

// A frame reaching past the layer: the effect renders only where the layer
// is, so that output world is copied into place and the rest stays zero.
TEST(Frames, AFrameBeyondTheLayerKeepsZerosWhereNothingRendered) {
  auto host = SceneHost(32);
  ASSERT_TRUE(host);
  const SimFrameResult inside = Frame(*host, 0, 0);
  const PF_LRect area{-2, -1, MapScene::kW + 3, MapScene::kH + 2};
  for (const int tile : {0, 4}) {
    SCOPED_TRACE("tiles of " + std::to_string(tile));
    const SimFrameResult f = Frame(*host, tile, tile, area);
    ExpectWorldLayout(f, area.right - area.left, area.bottom - area.top);
    EXPECT_EQ(f.originX, -2);
    EXPECT_EQ(f.originY, -1);
    const int64_t bpp = BytesPerPixel(32);
    for (A_long y = area.top; y < area.bottom; ++y) {
      for (A_long x = area.left; x < area.right; ++x) {
        const unsigned char* got = &f.pixels[static_cast<size_t>((y - area.top) * f.rowBytes + (x - area.left) * bpp)];
        const bool in = x >= 0 && y >= 0 && x < MapScene::kW && y < MapScene::kH;
        const std::vector<unsigned char> want =
            in ? std::vector<unsigned char>(inside.pixels.begin() + y * inside.rowBytes + x * bpp,
                                            inside.pixels.begin() + y * inside.rowBytes + (x + 1) * bpp)
               : std::vector<unsigned char>(static_cast<size_t>(bpp), 0);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got)) << "pixel " << x << ", " << y;
      }
    }
  }
}

struct CachedRender {
  SimBytes pixels;
  size_t checkouts = 0;  // successful layer pixel checkouts
};

CachedRender RenderTile(SimHost& host, const PF_LRect& rect, SimWorldCache* cache) {
  CachedRender r;
  PF_OutData out{};
  PF_RenderRequest request{};
  request.rect = rect;
  request.channel_mask = PF_ChannelMask_ARGB;
  SimPreRenderOutcome pre = RunPreRender(host, request, out);
  EXPECT_EQ(pre.err, PF_Err_NONE);
  SimRenderOutcome render = RunRender(host, pre, cache);
  EXPECT_EQ(render.err, PF_Err_NONE);
  FreePreRenderData(host, pre);
  ExpectBooksSquare(host);
  for (const SimPixelCheckout& c : render.checkouts) r.checkouts += c.err == PF_Err_NONE && !c.nullWorld;
  if (render.output) r.pixels = render.output->bytes;
  return r;
}

TEST(Frames, LayerWorldsAreMadeOnceAndKeptOnlyWhileAskedFor) {
  auto host = SceneHost(16);
  ASSERT_TRUE(host);
  const PF_LRect left{0, 0, 4, MapScene::kH}, right{4, 0, MapScene::kW, MapScene::kH};
  SimWorldCache cache;
  const CachedRender first = RenderTile(*host, left, &cache);
  ASSERT_GT(first.checkouts, 0u);
  const long made = cache.conversions;
  EXPECT_GT(made, 0);
  EXPECT_LE(static_cast<size_t>(made), first.checkouts);
  EXPECT_EQ(cache.entries.size(), static_cast<size_t>(made));

  // The same request again: nothing new is made, and the pixels are those of
  // a render with worlds of its own.
  const CachedRender again = RenderTile(*host, left, &cache);
  EXPECT_EQ(cache.conversions, made);
  EXPECT_TRUE(again.pixels == first.pixels);
  EXPECT_TRUE(RenderTile(*host, left, nullptr).pixels == first.pixels);

  // Another tile: what it asks for differently is made, and what it did not
  // ask for is dropped.
  const CachedRender other = RenderTile(*host, right, &cache);
  EXPECT_GT(cache.conversions, made);
  EXPECT_LE(cache.entries.size(), other.checkouts);
  EXPECT_TRUE(RenderTile(*host, right, nullptr).pixels == other.pixels);
  for (const SimWorldCache::Entry& e : cache.entries) EXPECT_EQ(e.lastRender, cache.renders);

  // Another depth is another world.
  const long before = cache.conversions;
  host->settings.bitDepth = 8;
  const CachedRender eight = RenderTile(*host, right, &cache);
  EXPECT_EQ(cache.conversions - before, static_cast<long>(cache.entries.size()));
  EXPECT_TRUE(RenderTile(*host, right, nullptr).pixels == eight.pixels);
}

}  // namespace
