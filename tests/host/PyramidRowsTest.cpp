// The pyramid built in bands of rows on the host's row iteration, against the
// one-thread build, through the small fake host whose iteration runs on the
// simulated host's row pool (or on one given thread index).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/MipPyramid.h"
#include "host/RowIteration.h"
#include "sim/IterateSuite.h"
#include "tests/core/SpineTestWorlds.h"
#include "tests/host/FakeRowHost.h"

namespace {

// ------------------------------------------------------------------ textures
// A world of uneven values (colour and alpha), rows `padBytes` longer than its pixels.
TestWorld PatternWorld(int w, int h, PixelDepth depth, int padBytes) {
  TestWorld world(depth, w, h, padBytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      world.Set(x, y, Rgba{std::fmod(0.37f * x + 0.11f * y, 1.0f), std::fmod(0.05f * x * y + 0.3f, 1.0f),
                           std::fmod(0.013f * x, 1.0f), std::fmod(0.21f * x + 0.43f * y + 0.1f, 1.0f)});
  return world;
}

::testing::AssertionResult SamePyramid(const MipPyramid& a, const MipPyramid& b) {
  if (a.baseWidth != b.baseWidth || a.baseHeight != b.baseHeight || a.levels.size() != b.levels.size())
    return ::testing::AssertionFailure() << "sizes differ";
  for (size_t k = 0; k < a.levels.size(); ++k) {
    const MipLevel& la = a.levels[k];
    const MipLevel& lb = b.levels[k];
    if (la.width != lb.width || la.height != lb.height || la.texels.size() != lb.texels.size())
      return ::testing::AssertionFailure() << "level " << k + 1 << " sizes differ";
    if (!la.texels.empty() &&
        std::memcmp(la.texels.data(), lb.texels.data(), la.texels.size() * sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "level " << k + 1 << " texels differ";
  }
  return ::testing::AssertionSuccess();
}

// The fake host with a row pool of 4 threads, unless a test asks for
// another (0: the bands in order on host_.serialThread).
class PyramidRowsTest : public FakeRowHostTest {};

// Every texel of the pool's pyramid equals the one-thread build's, bit for
// bit: odd sizes, one-wide and one-tall textures, all three depths, worlds
// from a zero, a negative and a positive origin (texels a world does not hold
// are zero), padded rows, a full size larger than the world, on 1 and 8 threads.
TEST_F(PyramidRowsTest, PoolBuildEqualsTheOneThreadBuild) {
  struct Case {
    int w, h;
    PixelDepth depth;
    int originX, originY, padBytes;
    double fullWidth, fullHeight;
  };
  const Case cases[] = {
      {301, 257, PixelDepth::Float32, 0, 0, 0, 301, 257},
      {301, 257, PixelDepth::Float32, -3, -2, 16, 298, 255},
      {301, 257, PixelDepth::Bits16, 0, 0, 8, 301, 257},
      {257, 301, PixelDepth::Bits8, 5, 3, 4, 263, 305.5},
      {1, 40001, PixelDepth::Float32, 0, 0, 0, 1, 40001},
      {40001, 1, PixelDepth::Float32, 0, 0, 0, 40001, 1},
      {1, 30001, PixelDepth::Bits8, 0, -7, 0, 1, 29990},
      {20001, 1, PixelDepth::Bits16, -1, 0, 0, 20000, 1},
  };
  for (const int threads : {1, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << c.w << " x " << c.h << " depth "
                                        << static_cast<int>(c.depth) << " origin " << c.originX
                                        << ", " << c.originY);
      UsePool(threads);
      const TestWorld world = PatternWorld(c.w, c.h, c.depth, c.padBytes);
      TextureSource texture;
      texture.pixels = world.View(c.originX, c.originY);
      texture.fullWidth = c.fullWidth;
      texture.fullHeight = c.fullHeight;
      MipPyramid expected;
      ASSERT_EQ(BuildMipPyramid(expected, texture), CoreStatus::Ok);
      MipPyramid pooled;
      pooled.levels.resize(2);  // a previous build's levels are dropped
      ASSERT_EQ(BuildMipPyramidOnRows(pooled, texture, &in_), PF_Err_NONE);
      EXPECT_TRUE(SamePyramid(pooled, expected));
      // The first level was handed out (in several bands unless it is one row
      // tall), the small top levels were not.
      ASSERT_FALSE(host_.iterationCounts.empty());
      if (c.h > 1) {
        EXPECT_GT(host_.iterationCounts.front(), 1);
      }
      EXPECT_LT(host_.iterationCounts.size(), expected.levels.size());
      if (threads == 1) {  // thread 0 ran every band and polled after each
        int bands = 0;
        for (const A_long n : host_.iterationCounts) bands += n;
        EXPECT_EQ(host_.polls, bands);
      }
    }
  }
}

TEST(PyramidBandRows, BandsHoldAboutTheBandTexelsAndAtLeastOneRow) {
  EXPECT_EQ(PyramidBandRows(1), kPyramidBandTexels);
  EXPECT_EQ(PyramidBandRows(0), kPyramidBandTexels);
  EXPECT_EQ(PyramidBandRows(1024), kPyramidBandTexels / 1024);
  EXPECT_EQ(PyramidBandRows(1000), (kPyramidBandTexels + 999) / 1000);
  EXPECT_EQ(PyramidBandRows(kPyramidBandTexels * 4), 1);
  EXPECT_EQ(PyramidBandRows(2147483647), 1);
}

// A cancel or an error of the host ends the build with that error and leaves
// the pyramid empty; only thread 0 polls.
TEST_F(PyramidRowsTest, HostErrorsEndTheBuildAndLeaveThePyramidEmpty) {
  struct Case {
    const char* name;
    A_long thread;
    int cancelAtPoll;
    PF_Err iterateResult;
    bool noIterateFunction;
    PF_Err want;
    size_t iterations;
  };
  const Case cases[] = {
      {"cancel at the first poll", 0, 0, PF_Err_NONE, false, PF_Interrupt_CANCEL, 1},
      {"cancel at a later poll", 0, 3, PF_Err_NONE, false, PF_Interrupt_CANCEL, 1},
      {"other threads never poll", 2, 0, PF_Err_NONE, false, PF_Err_NONE, 2},
      {"iteration fails", 0, -1, PF_Err_INTERNAL_STRUCT_DAMAGED, false,
       PF_Err_INTERNAL_STRUCT_DAMAGED, 1},
      {"no iterate function", 0, -1, PF_Err_NONE, true, PF_Err_INVALID_CALLBACK, 0},
  };
  const TestWorld world = PatternWorld(600, 400, PixelDepth::Float32, 0);
  TextureSource texture;
  texture.pixels = world.View(0, 0);
  texture.fullWidth = 600;
  texture.fullHeight = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePool(0);
    host_.serialThread = c.thread;
    host_.cancelAtPoll = c.cancelAtPoll;
    host_.iterateResult = c.iterateResult;
    host_.noIterateFunction = c.noIterateFunction;
    MipPyramid pyramid;
    EXPECT_EQ(BuildMipPyramidOnRows(pyramid, texture, &in_), c.want);
    EXPECT_EQ(host_.iterationCounts.size(), c.iterations);  // 300 x 200 and 150 x 100 are handed out
    EXPECT_EQ(pyramid.levels.empty(), c.want != PF_Err_NONE);
    if (c.thread != 0) {
      EXPECT_EQ(host_.polls, 0);
    }
  }
}

TEST_F(PyramidRowsTest, OutOfMemoryAsksNothingOfTheHost) {
  TextureSource texture;
  texture.fullWidth = 1e6;
  texture.fullHeight = 1e6;
  MipPyramid pyramid;
  EXPECT_EQ(BuildMipPyramidOnRows(pyramid, texture, &in_), PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(pyramid.levels.empty());
  EXPECT_EQ(host_.acquires, 0);
}

TEST_F(PyramidRowsTest, MissingIterateSuiteThrowsMissingSuiteAndLeavesThePyramidEmpty) {
  host_.refuseIterate = true;
  const TestWorld world = PatternWorld(64, 64, PixelDepth::Float32, 0);
  TextureSource texture;
  texture.pixels = world.View(0, 0);
  texture.fullWidth = 64;
  texture.fullHeight = 64;
  MipPyramid pyramid;
  PF_OutData out{};
  try {
    BuildMipPyramidOnRows(pyramid, texture, &in_, &out);
    ADD_FAILURE() << "no exception";
  } catch (A_Err err) {
    EXPECT_EQ(err, A_Err_MISSING_SUITE);
  }
  EXPECT_TRUE(pyramid.levels.empty());
  EXPECT_NE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
}

}  // namespace
