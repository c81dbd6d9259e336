// The host's spare pixel memory: blocks come back for the next frame of the
// same size, the pool stays bounded, and a frame on reused memory shows its
// own layers, never what the last frame left there. Kept layer worlds serve
// the next frames until their layer is replaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/SimBlocks.h"
#include "sim/SimFrame.h"
#include "sim/SimRender.h"
#include "sim/SimWorld.h"
#include "tests/render/MapScene.h"

namespace {

TEST(BlockPool, AReleasedBlockIsTakenAgainForItsSizeOnly) {
  auto pool = std::make_shared<SimBlockPool>();
  unsigned char* first = nullptr;
  {
    SimBlock b = TakeBlock(pool, 4096);
    first = b.get();
  }
  EXPECT_EQ(SpareBlockBytes(pool), 4096);
  SimBlock other = TakeBlock(pool, 2048);
  EXPECT_NE(other.get(), first);
  EXPECT_EQ(SpareBlockBytes(pool), 4096);
  SimBlock again = TakeBlock(pool, 4096);
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(SpareBlockBytes(pool), 0);
}

TEST(BlockPool, KeepsAtMostItsLimitOfBlocks) {
  auto pool = std::make_shared<SimBlockPool>();
  {
    std::vector<SimBlock> blocks;
    for (size_t i = 0; i < kSimMaxSpareBlocks + 5; ++i) blocks.push_back(TakeBlock(pool, 64));
  }
  EXPECT_EQ(pool->spare.size(), kSimMaxSpareBlocks);
  EXPECT_EQ(SpareBlockBytes(pool), static_cast<int64_t>(kSimMaxSpareBlocks) * 64);
  // A block that outlives its pool's host is simply freed.
  SimBlock orphan = TakeBlock(nullptr, 16);
  EXPECT_NE(orphan.get(), nullptr);
}

// Large blocks start on a huge-page boundary and go back to the pool and to
// the system like the others (a mismatched free shows under the sanitizers).
TEST(BlockPool, LargeBlocksStartOnHugePagesAndComeBack) {
  auto pool = std::make_shared<SimBlockPool>();
  const int64_t large = kSimHugeBlockBytes + 4096 + 3;
  unsigned char* first = nullptr;
  {
    SimBlock b = TakeBlock(pool, large);
    first = b.get();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kSimHugePageBytes, 0u);
    b[0] = 1;
    b[large - 1] = 2;
  }
  EXPECT_EQ(SpareBlockBytes(pool), large);
  SimBlock again = TakeBlock(pool, large);
  EXPECT_EQ(again.get(), first);
  SimBlock small = TakeBlock(pool, kSimHugeBlockBytes - 1);
  EXPECT_NE(small.get(), nullptr);
  SimBlock orphan = TakeBlock(nullptr, large);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(orphan.get()) % kSimHugePageBytes, 0u);
}

TEST(BlockPool, AFrameOnReusedMemoryShowsItsOwnLayers) {
  for (const int depth : {8, 16, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    auto host = OpenRenderHost(2);
    ASSERT_TRUE(host);
    BuildMapScene(*host, false);
    host->settings.bitDepth = static_cast<A_short>(depth);
    const SimFrameResult before = RenderFrame(*host, SimFrameRequest{});
    ASSERT_EQ(before.err, PF_Err_NONE);
    const int64_t spare = SpareBlockBytes(host->blocks);
    EXPECT_GT(spare, 0);

    // A new texture of the same size: its world takes the last frame's block.
    SimLayer& texture = host->layers["texture"];
    for (float& v : texture.rgba) v = 1.0f - v;
    const SimFrameResult after = RenderFrame(*host, SimFrameRequest{});
    ASSERT_EQ(after.err, PF_Err_NONE);
    EXPECT_TRUE(after.bookProblems.empty());
    EXPECT_EQ(SpareBlockBytes(host->blocks), spare);

    auto fresh = OpenRenderHost(2);
    ASSERT_TRUE(fresh);
    BuildMapScene(*fresh, false);
    fresh->settings.bitDepth = static_cast<A_short>(depth);
    fresh->layers["texture"] = texture;
    const SimFrameResult expected = RenderFrame(*fresh, SimFrameRequest{});
    EXPECT_TRUE(after.pixels == expected.pixels);
    EXPECT_FALSE(after.pixels == before.pixels);
  }
}

// With kept worlds a frame whose layers did not change makes no world, and a
// replaced layer gets a new one: every frame's pixels are those of a host
// that starts afresh.
TEST(BlockPool, KeptWorldsServeTheNextFramesUntilTheirLayerIsReplaced) {
  for (const int depth : {8, 16, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    auto host = OpenRenderHost(2);
    ASSERT_TRUE(host);
    BuildMapScene(*host, false);
    host->settings.bitDepth = static_cast<A_short>(depth);
    KeepLayerWorlds(*host);
    const SimFrameResult first = RenderFrame(*host, SimFrameRequest{});
    ASSERT_EQ(first.err, PF_Err_NONE);
    const long made = host->keptWorlds->conversions;
    EXPECT_GT(made, 0);
    const SimFrameResult second = RenderFrame(*host, SimFrameRequest{});
    ASSERT_EQ(second.err, PF_Err_NONE);
    EXPECT_TRUE(second.bookProblems.empty());
    EXPECT_EQ(host->keptWorlds->conversions, made);
    EXPECT_TRUE(second.pixels == first.pixels);

    SimLayer texture = host->layers["texture"];
    for (float& v : texture.rgba) v = 1.0f - v;
    AddLayer(*host, "texture", texture);
    const SimFrameResult after = RenderFrame(*host, SimFrameRequest{});
    ASSERT_EQ(after.err, PF_Err_NONE);
    EXPECT_EQ(host->keptWorlds->conversions, made + 1);  // the texture's world only

    auto fresh = OpenRenderHost(2);
    ASSERT_TRUE(fresh);
    BuildMapScene(*fresh, false);
    fresh->settings.bitDepth = static_cast<A_short>(depth);
    AddLayer(*fresh, "texture", texture);
    const SimFrameResult expected = RenderFrame(*fresh, SimFrameRequest{});
    EXPECT_TRUE(after.pixels == expected.pixels);
    EXPECT_FALSE(after.pixels == first.pixels);
  }
}

// A layer held as its float world is handed to float renders at full
// resolution as it is, without a world made for it; at the other depths and
// downsamplings its worlds are made from it. Every frame's pixels are those
// of the same layers held as floats.
TEST(BlockPool, AFloatLayerHeldAsItsWorldIsNotConvertedAgain) {
  const auto asWorld = [](const SimLayer& layer) {
    std::shared_ptr<SimLayerWorld> world = MakeFloatLayerWorld(layer.width, layer.height);
    for (int32_t y = 0; y < layer.height; ++y) {
      for (int32_t x = 0; x < layer.width; ++x) {
        const float* p = &layer.rgba[static_cast<size_t>(y * layer.width + x) * 4];
        StoreFloatPixel(p[0], p[1], p[2], p[3], FloatWorldRow(*world, y) + x * 4);
      }
    }
    SimLayer held = layer;
    SetLayerWorld(held, std::move(world));
    return held;
  };
  for (const int depth : {8, 16, 32}) {
    for (const A_u_long den : {1u, 2u}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + ", downsampled 1/" + std::to_string(den));
      auto floats = OpenRenderHost(2), held = OpenRenderHost(2);
      ASSERT_TRUE(floats && held);
      for (SimHost* host : {floats.get(), held.get()}) {
        BuildMapScene(*host, false);
        host->settings.bitDepth = static_cast<A_short>(depth);
        host->settings.downsampleX = host->settings.downsampleY = PF_RationalScale{1, den};
        KeepLayerWorlds(*host);
      }
      for (const char* name : {"uv", "texture", "glare"}) {
        ASSERT_EQ(held->layers.count(name), 1u) << name;
        const SimLayer layer = held->layers[name];
        AddLayer(*held, name, asWorld(layer));
      }
      const SimFrameResult want = RenderFrame(*floats, SimFrameRequest{});
      const SimFrameResult got = RenderFrame(*held, SimFrameRequest{});
      ASSERT_EQ(got.err, PF_Err_NONE);
      EXPECT_TRUE(got.bookProblems.empty());
      EXPECT_TRUE(got.pixels == want.pixels);
      EXPECT_GT(floats->keptWorlds->conversions, 0);
      EXPECT_EQ(held->keptWorlds->conversions, depth == 32 && den == 1 ? 0 : floats->keptWorlds->conversions);
    }
  }
}

}  // namespace
