// The grain cleaner's plain row functions, without a host: the median, and
// passes whose rows give the same bits in whatever order they run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/GrainCleaner.h"
#include "core/GrainPasses.h"
#include "core/GrainWindowSums.h"
#include "core/ImageViews.h"
#include "core/lanes/WideLanes.h"
#include "tests/core/GrainFitReference.h"

namespace {

ChannelView FloatPlane(const std::vector<float>& values, int w, int h, int ox, int oy) {
  return ChannelView{reinterpret_cast<const unsigned char*>(values.data()), 4, int64_t{w} * 4,
                     w, h, ox, oy, PixelDepth::Float32};
}

bool SameFloats(const GrainArray<float>& a, const GrainArray<float>& b) {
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

// ------------------------------------------------ lanes against plain loops

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

bool SameBitsOrBothNan(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<GrainLanes> AvailableGrainLanes() {
  std::vector<GrainLanes> lanes;
  for (GrainLanes l : {GrainLanes::Plain, GrainLanes::Narrow, GrainLanes::Wide})
    if (GrainLanesAvailable(l)) lanes.push_back(l);
  return lanes;
}

TEST(GrainWindowSums, EveryLaneSetGivesTheWindowOrderSums) {
  // Medians widened to double: ordinary values beside extreme magnitudes,
  // float subnormals and signed zeros (whose sums depend on the order), then
  // the same with infinities and NaN mixed in.
  const std::vector<float> finite = {0.5f,    -0.25f,  1.25f,   0.1f,   0.3f,  -0.0f,
                                     0.0f,    3e38f,   -3e38f,  1e-40f, -1e-40f, 0.7f,
                                     1e-30f,  12345.f, -0.125f, 0.9f};
  std::vector<float> extreme = finite;
  for (float f : {kInf, -kInf, kNan}) extreme.push_back(f);
  constexpr int kStride = 40, kRows = 17;
  for (const auto& pool : {finite, extreme}) {
    std::vector<double> u(size_t(kStride) * kRows), v(u.size());
    uint32_t seed = 4242u + static_cast<uint32_t>(pool.size());
    const auto pick = [&] {
      seed = seed * 1664525u + 1013904223u;
      // Mostly ordinary values, so that some windows stay finite.
      const uint32_t k = (seed >> 16) % (pool.size() * 4);
      return double{k < pool.size() ? pool[k] : 0.01f * static_cast<float>(k)};
    };
    for (size_t k = 0; k < u.size(); ++k) {
      u[k] = pick();
      v[k] = pick();
    }
    for (GrainLanes lanes : AvailableGrainLanes()) {
      for (int r : {0, 1, 2, 5, 8}) {
        for (int column : {8, 13, 16}) {
          SCOPED_TRACE(static_cast<int>(lanes) * 1000 + r * 100 + column);
          const size_t centre = size_t(8) * kStride + size_t(column);
          GrainWindowSums su, sv;
          SumGrainWindows(lanes, u.data() + centre, v.data() + centre, kStride, r, su, sv);
          for (int b = 0; b < kGrainWindowLanes; ++b) {
            for (int channel = 0; channel < 2; ++channel) {
              const std::vector<double>& m = channel == 0 ? u : v;
              const GrainWindowSums& got = channel == 0 ? su : sv;
              double s = 0, sdx = 0, sdy = 0;
              for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                  const double value = m[centre + size_t(b) + size_t((dy + 8) * kStride) +
                                         size_t(dx) - size_t(8 * kStride)];
                  s += value;
                  sdx += dx * value;
                  sdy += dy * value;
                }
              ASSERT_TRUE(SameBitsOrBothNan(got.s[b], s)) << b << " " << channel;
              ASSERT_TRUE(SameBitsOrBothNan(got.sdx[b], sdx)) << b << " " << channel;
              ASSERT_TRUE(SameBitsOrBothNan(got.sdy[b], sdy)) << b << " " << channel;
            }
          }
        }
      }
    }
  }
}

// The median and plane fit passes written out cell by cell: each list in the
// order of its pairs, each fit over the valid cells alone.
struct PlainGrain {
  std::vector<float> rawU, rawV, medianU, medianV, cleanU, cleanV;
  std::vector<uint8_t> valid;
};

float PlainCoverage(const GrainCleaner& c, int x, int y) {
  if (c.settings.maskSource == MaskSource::None) return 1.0f;
  const float cov = ReadChannel(c.uv.mask, x, y);
  return std::isfinite(cov) && cov >= 0.0f ? cov : 0.0f;
}

float PlainMedian(const GrainCleaner& c, const GrainArray<float>& raw, int i, int j) {
  static constexpr int kPairs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  const auto at = [&](int x, int y) { return size_t(y) * size_t(c.paddedWidth) + size_t(x); };
  float list[9];
  int count = 0;
  list[count++] = raw[at(i + 1, j + 1)];
  for (const auto& p : kPairs) {
    const size_t a = at(i + 1 + p[0], j + 1 + p[1]);
    const size_t b = at(i + 1 - p[0], j + 1 - p[1]);
    if (!c.valid[a] || !c.valid[b]) continue;
    list[count++] = raw[a];
    list[count++] = raw[b];
  }
  return GrainMedian(list, count);
}

PlainGrain PlainPasses(const GrainCleaner& c) {
  PlainGrain p;
  p.rawU.assign(c.rawU.size(), 0.0f);
  p.rawV.assign(c.rawV.size(), 0.0f);
  p.valid.assign(c.valid.size(), 0);
  const float k = 1.0f / std::max(c.settings.maskLevel, 1e-6f);
  for (int j = 0; j < c.paddedHeight; ++j)
    for (int i = 0; i < c.paddedWidth; ++i) {
      const int x = c.paddedX0 + i, y = c.paddedY0 + j;
      const float cov = PlainCoverage(c, x, y);
      float u = ReadChannel(c.uv.u, x, y), v = ReadChannel(c.uv.v, x, y);
      if (!c.settings.uvPremultiplied) {
        u = u * cov;
        v = v * cov;
      }
      if (!std::isfinite(u) || !std::isfinite(v) || !(cov > 0.0f) || !(cov * k >= 0.999f)) continue;
      const size_t cell = size_t(j) * size_t(c.paddedWidth) + size_t(i);
      p.rawU[cell] = u * (1.0f / std::max(cov, 1e-4f));
      p.rawV[cell] = v * (1.0f / std::max(cov, 1e-4f));
      p.valid[cell] = 1;
    }
  p.medianU.assign(c.medianU.size(), 0.0f);
  p.medianV.assign(c.medianV.size(), 0.0f);
  for (int j = 0; j < c.medianHeight; ++j)
    for (int i = 0; i < c.medianWidth; ++i) {
      if (!c.valid[size_t(j + 1) * size_t(c.paddedWidth) + size_t(i + 1)]) continue;
      p.medianU[size_t(j) * size_t(c.medianWidth) + size_t(i)] = PlainMedian(c, c.rawU, i, j);
      p.medianV[size_t(j) * size_t(c.medianWidth) + size_t(i)] = PlainMedian(c, c.rawV, i, j);
    }
  p.cleanU.assign(c.cleanU.size(), 0.0f);
  p.cleanV.assign(c.cleanV.size(), 0.0f);
  const int r = c.radius;
  for (int j = 0; j < c.regionHeight; ++j)
    for (int i = 0; i < c.regionWidth; ++i) {
      const int x = c.regionX0 + i, y = c.regionY0 + j;
      const size_t k = size_t(j) * size_t(c.regionWidth) + size_t(i);
      if (!c.valid[size_t(j + r + 1) * size_t(c.paddedWidth) + size_t(i + r + 1)]) {
        p.cleanU[k] = ReadChannel(c.uv.u, x, y);
        p.cleanV[k] = ReadChannel(c.uv.v, x, y);
        continue;
      }
      const float cov = PlainCoverage(c, x, y);
      float fu = PlainPlaneFit(c, p.medianU.data(), i, j);
      float fv = PlainPlaneFit(c, p.medianV.data(), i, j);
      if (c.settings.uvPremultiplied) {
        fu = fu * cov;
        fv = fv * cov;
      }
      p.cleanU[k] = fu;
      p.cleanV[k] = fv;
    }
  return p;
}

TEST(GrainRows, EveryLaneSetGivesTheCellByCellArrays) {
  // Extreme inputs on an odd-sized view that the region fills, so windows
  // reach past its edges: NaN and infinite U or V, magnitudes that overflow
  // once straightened, signed zeros (medians of zero), coverage that is NaN,
  // partial or 0 beside full, at every radius from 1 to the largest.
  const int w = 45, h = 21;
  std::vector<float> u(size_t(w) * h), v(u.size()), mask(u.size());
  const float values[] = {-0.0f, 0.0f, 0.5f, 3e38f, -3e38f, kInf, -kInf, kNan, 1e-40f, 1.3f, -0.4f};
  // With mask level 0.3, coverage 0.4 takes part (and straightens 3e38 past
  // the float range) while 0.2 does not.
  const float coverage[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.4f, 0.2f, 0.9995f, kNan, -1.0f};
  uint32_t seed = 2024;
  const auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 16) % n;
  };
  for (size_t k = 0; k < u.size(); ++k) {
    mask[k] = coverage[next(10)];
    // Mostly a smooth ramp with a little noise, so that fits happen too.
    const float ramp = 0.01f * static_cast<float>(k % size_t(w)) + 0.001f * float(next(7));
    u[k] = next(3) == 0 ? values[next(11)] : ramp;
    v[k] = next(3) == 0 ? values[next(11)] : 1.0f - ramp;
  }
  // The three views alike, or the mask narrower and V one row lower, so
  // that rows and columns reach each view's edge at different places.
  UvSource alike;
  alike.u = FloatPlane(u, w, h, 3, -2);
  alike.v = FloatPlane(v, w, h, 3, -2);
  alike.mask = FloatPlane(mask, w, h, 3, -2);
  UvSource apart = alike;
  apart.v.originY = -1;
  apart.mask.data += 2 * sizeof(float);
  apart.mask.originX = 5;
  apart.mask.width = w - 5;
  // And a noisy ramp with full coverage, whose windows are all full.
  std::vector<float> fullU(u.size()), fullV(u.size()), fullMask(u.size(), 1.0f);
  for (size_t k = 0; k < u.size(); ++k) {
    fullU[k] = 0.02f * static_cast<float>(k % size_t(w)) + 0.003f * float(next(5));
    fullV[k] = 0.9f - 0.03f * static_cast<float>(k / size_t(w)) + 0.003f * float(next(5));
  }
  UvSource full;
  full.u = FloatPlane(fullU, w, h, 3, -2);
  full.v = FloatPlane(fullV, w, h, 3, -2);
  full.mask = FloatPlane(fullMask, w, h, 3, -2);
  // And the ramp covered on one row and one column alone: windows of cells
  // on one line, whose fit falls back to the mean.
  std::vector<float> lineMask(u.size(), 0.0f);
  for (size_t k = 0; k < u.size(); ++k)
    if (k / size_t(w) == 10 || k % size_t(w) == 30) lineMask[k] = 1.0f;
  UvSource lines = full;
  lines.mask = FloatPlane(lineMask, w, h, 3, -2);
  const bool before = ChooseWideLanes(true);
  int64_t negativeZeros = 0, infinities = 0, rawNans = 0;
  const std::pair<const char*, const UvSource*> layouts[] = {{"views alike", &alike},
                                                             {"views apart", &apart},
                                                             {"full coverage", &full},
                                                             {"covered lines", &lines}};
  for (const auto& [name, layout] : layouts) {
    SCOPED_TRACE(name);
    const UvSource& source = *layout;
    for (const MaskSource maskSource : {MaskSource::BlueChannel, MaskSource::None}) {
      for (const bool premultiplied : {true, false}) {
        for (const int radius : {1, 2, 8}) {
          for (const bool wide : {true, false}) {
            SCOPED_TRACE(std::to_string(radius) + (wide ? " wide" : " narrow") +
                         (premultiplied ? " premultiplied" : " straight") +
                         (maskSource == MaskSource::None ? " no mask" : " mask"));
            ChooseWideLanes(wide);
            MapSettings s;
            s.maskSource = maskSource;
            s.uvPremultiplied = premultiplied;
            s.maskLevel = 0.3f;
            GrainCleaner c;
            ASSERT_EQ(PlanGrainCleaner(c, source, s, radius, 3, -2, w, h), GrainPlan::Ready);
            ASSERT_EQ(c.regionWidth, w);
            for (int pass = 0; pass < kGrainPassCount; ++pass)
              for (int32_t row = 0; row < GrainPassRowCount(c, pass); ++row)
                RunGrainPassRow(c, pass, row);
            const PlainGrain plain = PlainPasses(c);
            ASSERT_EQ(c.valid, GrainArray<uint8_t>(plain.valid.begin(), plain.valid.end()));
            for (size_t k = 0; k < plain.rawU.size(); ++k) {
              ASSERT_TRUE(SameBits(c.rawU[k], plain.rawU[k])) << k;
              ASSERT_TRUE(SameBits(c.rawV[k], plain.rawV[k])) << k;
            }
            for (size_t k = 0; k < plain.medianU.size(); ++k) {
              ASSERT_TRUE(SameBits(c.medianU[k], plain.medianU[k])) << k;
              ASSERT_TRUE(SameBits(c.medianV[k], plain.medianV[k])) << k;
            }
            for (size_t k = 0; k < plain.cleanU.size(); ++k) {
              ASSERT_TRUE(SameBits(c.cleanU[k], plain.cleanU[k])) << k;
              ASSERT_TRUE(SameBits(c.cleanV[k], plain.cleanV[k])) << k;
            }
            negativeZeros += std::count_if(c.medianU.begin(), c.medianU.end(),
                                           [](float f) { return f == 0.0f && std::signbit(f); });
            infinities += std::count_if(c.medianU.begin(), c.medianU.end(),
                                        [](float f) { return std::isinf(f); });
            rawNans += std::count_if(c.cleanU.begin(), c.cleanU.end(),
                                     [](float f) { return std::isnan(f); });
          }
        }
      }
    }
  }
  ChooseWideLanes(before);
  // The inputs reached every kind of cell: medians of -0 and of infinity,
  // NaN raw values passing through.
  EXPECT_GT(negativeZeros, 0);
  EXPECT_GT(infinities, 0);
  EXPECT_GT(rawNans, 0);
}

}  // namespace
