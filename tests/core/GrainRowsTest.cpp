// The grain cleaner's plain row functions, without a host: the median, and
// passes whose rows give the same bits in whatever order they run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/GrainCleaner.h"
#include "core/GrainPasses.h"
#include "core/ImageViews.h"

namespace {

ChannelView FloatPlane(const std::vector<float>& values, int w, int h, int ox, int oy) {
  return ChannelView{reinterpret_cast<const unsigned char*>(values.data()), 4, int64_t{w} * 4,
                     w, h, ox, oy, PixelDepth::Float32};
}

bool SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(GrainRows, AnyRowOrderGivesTheSameBits) {
  // A noisy ramp with holes, on a region smaller than the view.
  const int w = 60, h = 44, ox = 2, oy = 1;
  std::vector<float> u(size_t(w) * h), v(u.size()), mask(u.size());
  uint32_t seed = 12345;
  const auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + size_t(x);
      mask[i] = noise() > 0.35f ? 0.4f : 1.0f;
      u[i] = (0.015f * (x + ox) + 0.02f * noise()) * mask[i];
      v[i] = (0.02f * (y + oy) + 0.02f * noise()) * mask[i];
    }
  UvSource source;
  source.u = FloatPlane(u, w, h, ox, oy);
  source.v = FloatPlane(v, w, h, ox, oy);
  source.mask = FloatPlane(mask, w, h, ox, oy);

  GrainCleaner forward, backward;
  ASSERT_EQ(PlanGrainCleaner(forward, source, MapSettings{}, 3, 5, 4, 40, 30), GrainPlan::Ready);
  ASSERT_EQ(PlanGrainCleaner(backward, source, MapSettings{}, 3, 5, 4, 40, 30), GrainPlan::Ready);
  for (int pass = 0; pass < kGrainPassCount; ++pass) {
    const int32_t rows = GrainPassRowCount(forward, pass);
    ASSERT_GT(rows, 0);
    for (int32_t row = 0; row < rows; ++row) RunGrainPassRow(forward, pass, row);
    // Rows outside the grid are handed in too: they must change nothing.
    for (int64_t row : {int64_t{-1}, int64_t{rows}, int64_t{std::numeric_limits<int32_t>::max()}})
      RunGrainPassRow(backward, pass, row);
    for (int32_t row = rows - 1; row >= 0; --row) RunGrainPassRow(backward, pass, row);
  }
  EXPECT_EQ(forward.valid, backward.valid);
  EXPECT_TRUE(SameFloats(forward.medianU, backward.medianU) &&
              SameFloats(forward.medianV, backward.medianV));
  EXPECT_TRUE(SameFloats(forward.cleanU, backward.cleanU) &&
              SameFloats(forward.cleanV, backward.cleanV));

  UvSource cleaned = source;
  UseCleanedUv(forward, cleaned);
  EXPECT_EQ(cleaned.u.data, reinterpret_cast<const unsigned char*>(forward.cleanU.data()));
  EXPECT_EQ(cleaned.v.data, reinterpret_cast<const unsigned char*>(forward.cleanV.data()));
  EXPECT_EQ(cleaned.mask.data, source.mask.data);
  EXPECT_EQ(cleaned.u.originX, forward.regionX0);
  EXPECT_EQ(cleaned.u.width, forward.regionWidth);
}

TEST(GrainRows, PlanningTellsNothingToCleanFromGridsThatCannotBeHad) {
  std::vector<float> plane(16, 0.5f);
  UvSource source;
  source.u = source.v = source.mask = FloatPlane(plane, 4, 4, 0, 0);
  GrainCleaner far;
  EXPECT_EQ(PlanGrainCleaner(far, source, MapSettings{}, 2, 1000, 1000, 8, 8),
            GrainPlan::NothingToClean);
  EXPECT_TRUE(far.rawU.empty());
  // A view at the edge of the coordinate range: its padded grid cannot be addressed.
  source.u.originX = source.v.originX = source.mask.originX = std::numeric_limits<int32_t>::max() - 4;
  GrainCleaner edge;
  EXPECT_EQ(PlanGrainCleaner(edge, source, MapSettings{}, 8, source.u.originX, 0, 4, 4),
            GrainPlan::OutOfMemory);
}

TEST(GrainMedian, PicksTheMiddleValueOfEveryOddCount) {
  // Every 0/1 input of nine (enough for a fixed compare network), then random
  // lists of each odd count, with infinities and repeats, against a full sort.
  for (int bits = 0; bits < 512; ++bits) {
    float values[9];
    int ones = 0;
    for (int k = 0; k < 9; ++k) {
      values[k] = static_cast<float>((bits >> k) & 1);
      ones += (bits >> k) & 1;
    }
    ASSERT_EQ(GrainMedian(values, 9), ones >= 5 ? 1.0f : 0.0f) << bits;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float pool[] = {-inf, -1.5f, -0.25f, 0.0f, 0.1f, 0.1f, 0.5f, 0.75f, 1.25f, 3.0f, inf};
  uint32_t seed = 99;
  for (int round = 0; round < 4000; ++round) {
    const int count = 1 + 2 * (round % 5);
    float values[9];
    std::vector<float> sorted;
    for (int k = 0; k < count; ++k) {
      seed = seed * 1664525u + 1013904223u;
      values[k] = pool[(seed >> 16) % 11];
      sorted.push_back(values[k]);
    }
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(GrainMedian(values, count), sorted[size_t(count / 2)]) << round;
  }
}

}  // namespace
