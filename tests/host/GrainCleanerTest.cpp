// The grain cleaner through the small fake host whose row iteration runs on
// the simulated host's row pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/GrainCleaner.h"
#include "core/GrainPasses.h"
#include "core/ImageViews.h"
#include "host/RowIteration.h"
#include "sim/IterateSuite.h"
#include "tests/core/GrainFitReference.h"
#include "tests/host/FakeRowHost.h"

namespace {

// A UV pass as three float planes at a layer origin.
struct Planes {
  int width = 0;
  int height = 0;
  int originX = 0;
  int originY = 0;
  std::vector<float> u, v, mask;

  Planes(int w, int h, float u0 = 0.0f, float v0 = 0.0f, float c0 = 1.0f, int ox = 0, int oy = 0)
      : width(w), height(h), originX(ox), originY(oy),
        u(static_cast<size_t>(w) * h, u0), v(static_cast<size_t>(w) * h, v0),
        mask(static_cast<size_t>(w) * h, c0) {}

  // Takes layer coordinates, not array ones: with origin (-3, 2) the first cell is At(-3, 2).
  // There is no range check, so a position outside the rectangle gives a wrong index.
  size_t At(int x, int y) const {
    return static_cast<size_t>(y - originY) * width + static_cast<size_t>(x - originX);
  }
  // The view borrows the vector's memory, so the Planes must outlive it and its vectors must not
  // be resized meanwhile. The stride of 4 is the size of one float.
  ChannelView View(const std::vector<float>& plane) const {
    ChannelView view;
    view.data = reinterpret_cast<const unsigned char*>(plane.data());
    view.pixelStride = 4;
    view.rowBytes = static_cast<int64_t>(width) * 4;
    view.width = width;
    view.height = height;
    view.originX = originX;
    view.originY = originY;
    view.depth = PixelDepth::Float32;
    return view;
  }
  UvSource Source() const {
    UvSource uv;
    uv.u = View(u);
    uv.v = View(v);
    uv.mask = View(mask);
    return uv;
  }
};

// A rectangle in output pixels; the source's scaleX and scaleY turn it into UV-source pixels.
struct Output {
  int x = 0, y = 0, width = 0, height = 0;
};

// Compares address and geometry, not pixel values, which is how the tests tell whether the cleaner
// left a view alone or replaced it.
bool SameView(const ChannelView& a, const ChannelView& b) {
  return a.data == b.data && a.pixelStride == b.pixelStride && a.rowBytes == b.rowBytes &&
         a.width == b.width && a.height == b.height && a.originX == b.originX &&
         a.originY == b.originY && a.depth == b.depth;
}

// Compares representations rather than values: a NaN equals itself when its bits match, and 0
// differs from -0, the opposite of == in both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fake host with a row pool of 4 threads, unless a test asks for another.
class GrainTest : public FakeRowHostTest {
 protected:
  // uv is taken by reference because a successful run redirects its U and V views into the
  // cleaner's arrays. The cleaner therefore has to outlive any reading through uv.
  PF_Err Run(GrainCleaner& cleaner, UvSource& uv, const MapSettings& settings, int radius,
             Output out) {
    return RunGrainCleaner(cleaner, uv, settings, radius, out.x, out.y, out.width, out.height,
                           &in_);
  }

  // The cleaned value at a UV-source pixel of the region.
  static float CleanAt(const GrainCleaner& c, const std::vector<float>& plane, int x, int y) {
    return plane[static_cast<size_t>(y - c.regionY0) * c.regionWidth +
                 static_cast<size_t>(x - c.regionX0)];
  }

};

// ------------------------------------------------------------------ region planning

struct PlanCase {
  const char* name;
  Output out;
  double scaleX, scaleY;
  int viewX, viewY, viewW, viewH;
  int grainRadius;
  int radius, x0, y0, x1, y1;
};

TEST_F(GrainTest, PlansRegionGridsAndPassRows) {
  // With radius 2 the region is the scaled output plus 3 pixels on each side, clipped to the view.
  // For "scale 2", x 10 .. 110 becomes 20 .. 220 and then 17 .. 223, and y 20 .. 70 becomes 37 ..
  // 143. For "view origin", -3 .. 103 is cut at the view's left edge 5, and y -3 .. 53 at its
  // bottom 26.
  const PlanCase cases[] = {
      {"scale 1", {0, 0, 100, 50}, 1, 1, 0, 0, 100, 50, 2, 2, 0, 0, 100, 50},
      {"scale 2", {10, 20, 100, 50}, 2, 2, 0, 0, 1920, 1080, 2, 2, 17, 37, 223, 143},
      {"view origin", {0, 0, 100, 50}, 1, 1, 5, -4, 200, 30, 2, 2, 5, -3, 103, 26},
      {"radius 0 acts as 1", {0, 0, 20, 10}, 1, 1, 0, 0, 20, 10, 0, 1, 0, 0, 20, 10},
      {"radius -7 acts as 1", {0, 0, 20, 10}, 1, 1, 0, 0, 20, 10, -7, 1, 0, 0, 20, 10},
      {"radius 8 kept", {0, 0, 20, 10}, 1, 1, 0, 0, 20, 10, 8, 8, 0, 0, 20, 10},
      {"radius 9 acts as 8", {0, 0, 20, 10}, 1, 1, 0, 0, 20, 10, 9, 8, 0, 0, 20, 10},
      {"radius huge acts as 8", {0, 0, 20, 10}, 1, 1, 0, 0, 20, 10, 1 << 30, 8, 0, 0, 20, 10},
  };
  for (const PlanCase& t : cases) {
    SCOPED_TRACE(t.name);
    // The counts only ever grow, so those of the previous case have to go before the comparison
    // below.
    host_.iterationCounts.clear();
    // Views without pixels: every pixel reads 0, so the passes run on nothing.
    UvSource uv;
    for (ChannelView* view : {&uv.u, &uv.v, &uv.mask}) {
      view->width = t.viewW;
      view->height = t.viewH;
      view->originX = t.viewX;
      view->originY = t.viewY;
    }
    uv.scaleX = t.scaleX;
    uv.scaleY = t.scaleY;
    GrainCleaner c;
    ASSERT_EQ(Run(c, uv, MapSettings{}, t.grainRadius, t.out), PF_Err_NONE);
    const int r = t.radius;
    EXPECT_EQ(c.radius, r);
    EXPECT_EQ(c.regionX0, t.x0);
    EXPECT_EQ(c.regionY0, t.y0);
    EXPECT_EQ(c.regionWidth, t.x1 - t.x0);
    EXPECT_EQ(c.regionHeight, t.y1 - t.y0);
    // The padded grid reaches radius + 1 cells beyond the region and the median grid radius cells.
    // A fit can then use its whole window of medians at the region's border, and each of those
    // medians has its 3 x 3 raw neighbours.
    EXPECT_EQ(c.paddedX0, t.x0 - r - 1);
    EXPECT_EQ(c.paddedY0, t.y0 - r - 1);
    EXPECT_EQ(c.paddedWidth, t.x1 - t.x0 + 2 * r + 2);
    EXPECT_EQ(c.paddedHeight, t.y1 - t.y0 + 2 * r + 2);
    EXPECT_EQ(c.medianWidth, t.x1 - t.x0 + 2 * r);
    EXPECT_EQ(c.medianHeight, t.y1 - t.y0 + 2 * r);
    EXPECT_EQ(c.rawU.size(), size_t(c.paddedWidth) * c.paddedHeight);
    EXPECT_EQ(c.valid.size(), size_t(c.paddedWidth) * c.paddedHeight);
    EXPECT_EQ(c.medianV.size(), size_t(c.medianWidth) * c.medianHeight);
    EXPECT_EQ(c.cleanU.size(), size_t(c.regionWidth) * c.regionHeight);
    // One iteration per pass, over the rows of the grid that pass fills: raw values first, then
    // medians, then the fit. A later pass reads what an earlier one wrote, so the order matters as
    // much as the counts.
    const std::vector<A_long> rows = {c.paddedHeight, c.medianHeight, c.regionHeight};
    EXPECT_EQ(host_.iterationCounts, rows);
  }
  // The first example in full: padded 106 x 56 from (-3, -3), median 104 x 54.
  UvSource uv;
  // Only U's view gets a size, and the region still comes out as 100 x 50, so it is U's view that
  // clips the region.
  uv.u.width = 100;
  uv.u.height = 50;
  GrainCleaner c;
  host_.iterationCounts.clear();
  host_.acquires = host_.releases = 0;
  ASSERT_EQ(Run(c, uv, MapSettings{}, 2, {0, 0, 100, 50}), PF_Err_NONE);
  EXPECT_EQ(host_.iterationCounts, (std::vector<A_long>{56, 54, 50}));
  EXPECT_EQ(c.paddedWidth, 106);
  EXPECT_EQ(c.medianWidth, 104);
  EXPECT_EQ(c.paddedX0, -3);
  // One acquired suite serves all three passes and is given back once.
  EXPECT_EQ(host_.acquires, 1);
  EXPECT_EQ(host_.releases, 1);
}

TEST_F(GrainTest, FootprintOutsideTheUViewChangesNothing) {
  // At radius 2 the margin is 3 pixels. The last rectangle starts at row 53, so its region would
  // start at row 50, exactly where the view ends, and is empty.
  const Output outputs[] = {
      {-200, 0, 100, 50},  // left of the view
      {150, 0, 10, 10},    // right
      {0, -80, 100, 50},   // above
      {0, 53, 100, 50},    // below, just beyond the margin
  };
  Planes p(100, 50, 0.3f, 0.6f, 1.0f, 0, 0);
  for (const Output& out : outputs) {
    SCOPED_TRACE(testing::Message() << out.x << "," << out.y);
    UvSource uv = p.Source();
    const UvSource before = uv;
    MapSettings s;
    s.output = OutputMode::CleanUv;
    GrainCleaner c;
    EXPECT_EQ(Run(c, uv, s, 2, out), PF_Err_NONE);
    EXPECT_TRUE(SameView(uv.u, before.u));
    EXPECT_TRUE(SameView(uv.v, before.v));
    EXPECT_TRUE(SameView(uv.mask, before.mask));
    EXPECT_TRUE(c.rawU.empty() && c.valid.empty() && c.cleanU.empty());
  }
  // No suite is taken and no pass runs for an empty region.
  EXPECT_EQ(host_.acquires, 0);
  EXPECT_TRUE(host_.iterationCounts.empty());
}

// ------------------------------------------------------------------ memory and suite failures

TEST_F(GrainTest, UnobtainableGridsGiveOutOfMemoryAndRunNoPass) {
  struct Case {
    const char* name;
    int viewX, viewY, viewW, viewH;
    Output out;
  };
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  // All cases run at radius 8, so the padded grid starts 9 cells before the region and ends 9
  // after it. A region starting at kMin would need column kMin - 9, which no int can hold. The
  // 40000 x 40000 case pads to 40018 x 40018, about 1.6e9 cells: its coordinates and even its cell
  // count fit an int, so it is refused for its size and not for overflow.
  const Case cases[] = {
      {"2e9 x 2e9 region", 0, 0, 2000000000, 2000000000, {0, 0, 2000000000, 2000000000}},
      {"just above the cell limit", 0, 0, 40000, 40000, {0, 0, 40000, 40000}},
      {"full int range", kMin, kMin, kMax, kMax, {kMin, kMin, kMax, kMax}},
      {"padded grid below the int range", kMin, 0, 10, 10, {kMin, 0, 10, 10}},
      {"padded grid above the int range", kMax - 10, 0, 10, 10, {kMax - 10, 0, 10, 10}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    host_.acquires = host_.releases = 0;
    host_.iterationCounts.clear();
    UvSource uv;
    int dummy = 0;  // the views are never read: no pass may run
    uv.u.data = reinterpret_cast<const unsigned char*>(&dummy);
    uv.u.originX = t.viewX;
    uv.u.originY = t.viewY;
    uv.u.width = t.viewW;
    uv.u.height = t.viewH;
    uv.v = uv.u;
    const UvSource before = uv;
    GrainCleaner c;
    EXPECT_EQ(Run(c, uv, MapSettings{}, 8, t.out), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(host_.iterationCounts.empty());
    EXPECT_TRUE(SameView(uv.u, before.u));
    EXPECT_TRUE(SameView(uv.v, before.v));
    EXPECT_TRUE(c.rawU.empty() && c.valid.empty() && c.medianU.empty() && c.cleanV.empty());
    // The suite is still taken and given back, as on every render.
    EXPECT_EQ(host_.acquires, 1);
    EXPECT_EQ(host_.releases, 1);
  }
}

TEST_F(GrainTest, MissingIterateSuiteThrowsMissingSuite) {
  host_.refuseIterate = true;
  // The huge case fixes the order of the checks: the suite is asked for before the grids are,
  // otherwise it would end in out of memory instead of a missing suite.
  for (const bool huge : {false, true}) {
    SCOPED_TRACE(huge ? "with unobtainable grids" : "with small grids");
    Planes p(16, 12, 0.4f, 0.2f);
    if (huge) {
      p.width = p.height = 2000000000;  // only the geometry is used before the throw
    }
    UvSource uv = p.Source();
    const UvSource before = uv;
    GrainCleaner c;
    A_Err thrown = A_Err_NONE;
    // This failure arrives as a thrown A_Err, unlike cancellation and lack of memory, which are
    // returned.
    try {
      Run(c, uv, MapSettings{}, 2, {0, 0, p.width, p.height});
    } catch (A_Err e) {
      thrown = e;
    }
    EXPECT_EQ(thrown, A_Err_MISSING_SUITE);
    EXPECT_TRUE(host_.iterationCounts.empty());
    EXPECT_TRUE(SameView(uv.u, before.u));
    // A suite that was never obtained must not be released.
    EXPECT_EQ(host_.releases, 0);
  }
}

// ------------------------------------------------------------------ cleaning results

TEST_F(GrainTest, SingleValidPixelKeepsItsOwnClampedValue) {
  struct Case {
    const char* name;
    bool premultiplied;
    float coverage, maskLevel, storedU, storedV, expectU, expectV;
  };
  // Values are cleaned in straight form and clamped to -0.25 .. 1.25. In the fourth case 1.2 / 0.8
  // = 1.5 is clamped to 1.25 and stored as 1.25 * 0.8 = 1.0, while -0.4 / 0.8 = -0.5 becomes -0.25
  // and is stored as -0.2. Straight input is neither divided nor multiplied, so 0.5 stays 0.5 at
  // coverage 0.8.
  const Case cases[] = {
      {"premultiplied, full", true, 1.0f, 1.0f, 0.7f, 0.3f, 0.7f, 0.3f},
      {"straight, clamped both ways", false, 1.0f, 1.0f, 1.6f, -0.4f, 1.25f, -0.25f},
      {"premultiplied at mask level 0.8", true, 0.8f, 0.8f, 0.4f, 0.16f, 0.4f, 0.16f},
      {"premultiplied, clamped then remultiplied", true, 0.8f, 0.8f, 1.2f, -0.4f, 1.0f, -0.2f},
      {"straight at mask level 0.8", false, 0.8f, 0.8f, 0.5f, 0.2f, 0.5f, 0.2f},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Planes p(9, 9, 0.25f, 0.75f, 0.0f);  // invalid everywhere but the centre
    p.u[p.At(4, 4)] = t.storedU;
    p.v[p.At(4, 4)] = t.storedV;
    p.mask[p.At(4, 4)] = t.coverage;
    MapSettings s;
    s.uvPremultiplied = t.premultiplied;
    // Coverage is judged against the mask level, so 0.8 counts as full cover when the level is 0.8
    // too.
    s.maskLevel = t.maskLevel;
    UvSource uv = p.Source();
    GrainCleaner c;
    ASSERT_EQ(Run(c, uv, s, 3, {0, 0, 9, 9}), PF_Err_NONE);
    EXPECT_NEAR(ReadChannel(uv.u, 4, 4), t.expectU, 1e-6);
    EXPECT_NEAR(ReadChannel(uv.v, 4, 4), t.expectV, 1e-6);
    // Its neighbours are not valid and keep their raw values.
    EXPECT_EQ(ReadChannel(uv.u, 3, 4), 0.25f);
    EXPECT_EQ(ReadChannel(uv.v, 4, 5), 0.75f);
  }
}

TEST_F(GrainTest, ValidCellsOnOneRowFallBackToTheMeanOfMedians) {
  // U = 0.002 x^2 on row 4 only: the medians are the values themselves, the
  // fit is degenerate (det 0), and the mean over 7 cells is 0.002 (x^2 + 4).
  Planes p(16, 9, 0.0f, 0.3f, 0.0f);
  for (int x = 0; x < 16; ++x) {
    p.u[p.At(x, 4)] = 0.002f * static_cast<float>(x * x);
    p.mask[p.At(x, 4)] = 1.0f;
  }
  UvSource uv = p.Source();
  GrainCleaner c;
  ASSERT_EQ(Run(c, uv, MapSettings{}, 3, {0, 0, 16, 9}), PF_Err_NONE);
  // From 3 to 12 the window of seven columns lies inside the row's 16. The mean of (x + k)^2 for k
  // = -3 .. 3 is x^2 + 28 / 7, hence the added 4. Nearer the ends the window holds fewer cells and
  // the formula no longer applies.
  for (int x = 3; x <= 12; ++x) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(ReadChannel(uv.u, x, 4), 0.002 * (x * x + 4), 1e-6);
    EXPECT_NEAR(ReadChannel(uv.v, x, 4), 0.3, 1e-6);
  }
}

TEST_F(GrainTest, LinearRampComesOutUnchanged) {
  for (const int radius : {2, 5, 8}) {
    for (const bool premultiplied : {true, false}) {
      SCOPED_TRACE(testing::Message() << "radius " << radius << " premultiplied "
                                      << premultiplied);
      // The negative X origin makes sure that layer coordinates and array indices cannot be
      // confused without the test noticing.
      Planes p(24, 20, 0.0f, 0.0f, 1.0f, -3, 2);
      for (int y = p.originY; y < p.originY + p.height; ++y)
        for (int x = p.originX; x < p.originX + p.width; ++x) {
          // U runs from 0.07 to 0.3 and V from 0.01 to 0.39, well inside the clamp, so any
          // difference comes from the median or the fit. A plain mean would fail at the borders,
          // where the window is one-sided and its average is pulled inwards.
          p.u[p.At(x, y)] = 0.01f * static_cast<float>(x) + 0.1f;
          p.v[p.At(x, y)] = 0.02f * static_cast<float>(y) - 0.03f;
        }
      MapSettings s;
      s.uvPremultiplied = premultiplied;
      UvSource uv = p.Source();
      GrainCleaner c;
      ASSERT_EQ(Run(c, uv, s, radius, {-3, 2, 24, 20}), PF_Err_NONE);
      double worst = 0.0;
      for (int y = p.originY; y < p.originY + p.height; ++y)
        for (int x = p.originX; x < p.originX + p.width; ++x) {
          worst = std::max(worst, std::fabs(double(ReadChannel(uv.u, x, y)) - p.u[p.At(x, y)]));
          worst = std::max(worst, std::fabs(double(ReadChannel(uv.v, x, y)) - p.v[p.At(x, y)]));
        }
      EXPECT_LT(worst, 2e-6);
    }
  }
}

TEST_F(GrainTest, IsolatedOutlierIsRemoved) {
  struct Case {
    const char* name;
    bool premultiplied;
    float coverage, maskLevel;
  };
  const Case cases[] = {
      {"straight", false, 1.0f, 1.0f},
      {"premultiplied", true, 1.0f, 1.0f},
      {"premultiplied, coverage 0.8 at mask level 0.8", true, 0.8f, 0.8f},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The factor that turns straight values into stored ones. At coverage 0.8 the outlier is
    // stored as 0.72 among 0.4, which is 0.9 among 0.5 once divided.
    const float k = t.premultiplied ? t.coverage : 1.0f;
    Planes p(11, 11, 0.5f * k, 0.25f * k, t.coverage);
    p.u[p.At(5, 5)] = 0.9f * k;
    p.v[p.At(5, 5)] = 0.05f * k;
    MapSettings s;
    s.uvPremultiplied = t.premultiplied;
    s.maskLevel = t.maskLevel;
    UvSource uv = p.Source();
    GrainCleaner c;
    ASSERT_EQ(Run(c, uv, s, 2, {0, 0, 11, 11}), PF_Err_NONE);
    // The median grid starts radius cells before the region, which puts pixel (5, 5) at cell (7,
    // 7). The grid holds straight values, so 0.5 is expected for every coverage.
    EXPECT_NEAR(c.medianU[size_t(5 + 2) * c.medianWidth + (5 + 2)], 0.5, 1e-6);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 11; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        ASSERT_NEAR(ReadChannel(uv.u, x, y), 0.5 * k, 1e-6);
        ASSERT_NEAR(ReadChannel(uv.v, x, y), 0.25 * k, 1e-6);
      }
  }
}

TEST_F(GrainTest, InvalidPixelsPassThroughRaw) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float coverage, storedU;
    bool valid;
  };
  // The limit lies between 0.998 and 0.999 at mask level 1. Infinite coverage is above it and is
  // still refused, since coverage and U must be finite for a pixel to take part.
  const Case cases[] = {
      {"coverage 0.5", 0.5f, 1.7f, false},
      {"coverage 0.998", 0.998f, 1.7f, false},
      {"coverage 0.999 takes part", 0.999f, 1.7f, true},
      {"coverage not a number", nan, 1.7f, false},
      {"coverage infinite", inf, 1.7f, false},
      {"coverage negative", -1.0f, 1.7f, false},
      {"U not a number", 1.0f, nan, false},
      {"U infinite", 1.0f, inf, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Planes p(7, 7, 0.5f, 0.5f, 1.0f);
    p.u[p.At(3, 3)] = t.storedU;
    // Both 1.7 and -0.6 lie outside the clamp range, so a pixel that was clamped by mistake cannot
    // pass for an untouched one.
    p.v[p.At(3, 3)] = -0.6f;
    p.mask[p.At(3, 3)] = t.coverage;
    UvSource uv = p.Source();
    GrainCleaner c;
    ASSERT_EQ(Run(c, uv, MapSettings{}, 2, {0, 0, 7, 7}), PF_Err_NONE);
    // The padded grid starts radius + 1 = 3 cells before the region, so pixel (3, 3) is cell (6,
    // 6).
    EXPECT_EQ(c.valid[size_t(3 + 3) * c.paddedWidth + (3 + 3)], t.valid ? 1 : 0);
    const float u = ReadChannel(uv.u, 3, 3);
    const float v = ReadChannel(uv.v, 3, 3);
    if (t.valid) {
      // An outlier among 0.5: replaced by 0.5, premultiplied again by its coverage.
      EXPECT_NEAR(u, 0.5 * t.coverage, 1e-6);
      EXPECT_NEAR(v, 0.5 * t.coverage, 1e-6);
    } else {
      // Bits are compared because a NaN would not equal itself. V must come through raw as well
      // when only U is bad: a pixel is valid or invalid as a whole.
      EXPECT_TRUE(SameBits(u, t.storedU)) << u;
      EXPECT_EQ(v, -0.6f);
      // Left out of its neighbours' medians and fits: they stay at 0.5.
      EXPECT_NEAR(ReadChannel(uv.u, 2, 3), 0.5, 1e-6);
      EXPECT_NEAR(ReadChannel(uv.v, 3, 4), 0.5, 1e-6);
    }
  }
}

TEST_F(GrainTest, NoMaskCountsEveryPixelAsCovered) {
  Planes p(10, 10, 0.6f, 0.4f, 0.0f);  // the mask says 0 but is not read
  p.u[p.At(5, 5)] = 0.95f;
  MapSettings s;
  s.maskSource = MaskSource::None;
  // Without a mask the coverage is 1, and against a level of 1.002 that is only about 0.998, under
  // the limit. Every pixel then becomes invalid and passes through raw.
  for (const float level : {1.002f, 1.5f}) {
    SCOPED_TRACE(level);
    s.maskLevel = level;
    // Each run needs a new source, since the previous one may point into the arrays of a cleaner
    // that is gone.
    UvSource uv = p.Source();
    GrainCleaner c;
    ASSERT_EQ(Run(c, uv, s, 2, {0, 0, 10, 10}), PF_Err_NONE);
    EXPECT_TRUE(std::all_of(c.valid.begin(), c.valid.end(), [](uint8_t b) { return b == 0; }));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        ASSERT_EQ(ReadChannel(uv.u, x, y), p.u[p.At(x, y)]);
        ASSERT_EQ(ReadChannel(uv.v, x, y), p.v[p.At(x, y)]);
      }
  }
  // At mask level 1 every padded cell is valid, those outside the view with
  // U = V = 0: the corner's median takes five zeros, an edge's interior does not.
  s.maskLevel = 1.0f;
  UvSource uv = p.Source();
  GrainCleaner c;
  ASSERT_EQ(Run(c, uv, s, 1, {0, 0, 10, 10}), PF_Err_NONE);
  EXPECT_TRUE(std::all_of(c.valid.begin(), c.valid.end(), [](uint8_t b) { return b == 1; }));
  const auto median = [&](int x, int y) {
    return c.medianU[size_t(y + 1) * c.medianWidth + size_t(x + 1)];
  };
  // The 3 x 3 cells around the corner are five zeros and four times 0.6, so the middle value is 0.
  // On the top edge there are three zeros against six times 0.6, and beside the left edge at x =
  // -1 six zeros against three.
  EXPECT_EQ(median(0, 0), 0.0f);
  EXPECT_EQ(median(3, 0), 0.6f);
  EXPECT_EQ(median(-1, 4), 0.0f);  // outside the view, inside the median grid
  EXPECT_EQ(median(5, 5), 0.6f);   // the outlier
  EXPECT_NEAR(ReadChannel(uv.u, 5, 5), 0.6, 1e-6);
}

TEST_F(GrainTest, ReplacesUAndVByTheRegionArrays) {
  Planes p(24, 20, 0.3f, 0.7f, 1.0f);
  UvSource uv = p.Source();
  const ChannelView mask = uv.mask;
  GrainCleaner c;
  // The output covers x 4 .. 12 and y 4 .. 10; the margin of 3 makes the region x 1 .. 15 and y 1
  // .. 13, which is 14 x 12 pixels.
  ASSERT_EQ(Run(c, uv, MapSettings{}, 2, {4, 4, 8, 6}), PF_Err_NONE);
  EXPECT_EQ(uv.u.data, reinterpret_cast<const unsigned char*>(c.cleanU.data()));
  EXPECT_EQ(uv.v.data, reinterpret_cast<const unsigned char*>(c.cleanV.data()));
  for (const ChannelView* view : {&uv.u, &uv.v}) {
    EXPECT_EQ(view->pixelStride, 4);
    EXPECT_EQ(view->rowBytes, 14 * 4);
    EXPECT_EQ(view->width, 14);  // x 1 .. 15
    EXPECT_EQ(view->height, 12);  // y 1 .. 13
    EXPECT_EQ(view->originX, 1);
    EXPECT_EQ(view->originY, 1);
    EXPECT_EQ(view->depth, PixelDepth::Float32);
  }
  // The mask keeps its own data and geometry, so after cleaning it may cover a larger area than U
  // and V do.
  EXPECT_TRUE(SameView(uv.mask, mask));
  EXPECT_NEAR(ReadChannel(uv.u, 1, 1), 0.3, 1e-6);
  // The region's last pixel; (15, 13) below is the first one past its corner.
  EXPECT_NEAR(ReadChannel(uv.v, 14, 12), 0.7, 1e-6);
  // Outside the region U and V now read 0 while the mask still reads 1.
  EXPECT_EQ(ReadChannel(uv.u, 0, 0), 0.0f);
  EXPECT_EQ(ReadChannel(uv.v, 15, 13), 0.0f);
  EXPECT_EQ(ReadChannel(uv.mask, 0, 0), 1.0f);
}

TEST_F(GrainTest, ResultsDoNotDependOnTheThreadCount) {
  // A noisy ramp with holes, on a region smaller than the view.
  Planes p(60, 44, 0.0f, 0.0f, 1.0f, 2, 1);
  // A fixed seed and wrapping unsigned arithmetic give the same noise on each run. The top 24 bits
  // fit a float exactly, and dividing by 2^24 and subtracting 0.5 gives -0.5 up to but not
  // including 0.5.
  uint32_t seed = 12345;
  const auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  for (int y = p.originY; y < p.originY + p.height; ++y)
    for (int x = p.originX; x < p.originX + p.width; ++x) {
      const size_t i = p.At(x, y);
      // About 15 in 100 pixels get coverage 0.4, too little to be valid, which makes the holes.
      p.mask[i] = noise() > 0.35f ? 0.4f : 1.0f;
      p.u[i] = (0.015f * x + 0.02f * noise()) * p.mask[i];
      p.v[i] = (0.02f * y + 0.02f * noise()) * p.mask[i];
    }
  std::vector<GrainCleaner> results;
  for (const int threads : {1, 8}) {
    UsePool(threads);
    UvSource uv = p.Source();
    // Growing the vector may move the first cleaner, which is harmless here because the source
    // that pointed into it ended with its loop turn.
    results.emplace_back();
    ASSERT_EQ(Run(results.back(), uv, MapSettings{}, 3, {5, 4, 40, 30}), PF_Err_NONE);
  }
  const auto same = [](const GrainArray<float>& a, const GrainArray<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
  };
  const GrainCleaner& a = results[0];
  const GrainCleaner& b = results[1];
  EXPECT_EQ(a.valid, b.valid);
  EXPECT_TRUE(same(a.rawU, b.rawU) && same(a.rawV, b.rawV));
  EXPECT_TRUE(same(a.medianU, b.medianU) && same(a.medianV, b.medianV));
  EXPECT_TRUE(same(a.cleanU, b.cleanU) && same(a.cleanV, b.cleanV));
  // Keeps the comparison from passing on grids in which hardly a cell was valid and nothing was
  // cleaned.
  EXPECT_GT(std::count(a.valid.begin(), a.valid.end(), 1), 100);
}


TEST_F(GrainTest, PlaneFitMatchesTheCellByCellSums) {
  // Noisy values with holes and an odd region width, so that every kind of
  // window (full, holed, at the border) and column position occurs.
  for (const int radius : {1, 3, 8}) {
    SCOPED_TRACE(radius);
    Planes p(37, 23, 0.0f, 0.0f, 1.0f);
    uint32_t seed = 777u + radius;
    const auto noise = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (size_t k = 0; k < p.u.size(); ++k) {
      p.mask[k] = noise() < 0.2f ? 0.0f : 1.0f;
      p.u[k] = (0.3f + 0.4f * noise()) * p.mask[k];
      // V stays within -0.1 .. 1.0 and U within 0.3 .. 0.7 before the coverage is applied, so the
      // clamp never alters the input.
      p.v[k] = (1.1f * noise() - 0.1f) * p.mask[k];
    }
    MapSettings s;
    UvSource uv = p.Source();
    GrainCleaner c;
    ASSERT_EQ(Run(c, uv, s, radius, {0, 0, 37, 23}), PF_Err_NONE);
    for (int j = 0; j < c.regionHeight; ++j)
      for (int i = 0; i < c.regionWidth; ++i) {
        const size_t k = size_t(j) * c.regionWidth + i;
        const float cov = p.mask[p.At(c.regionX0 + i, c.regionY0 + j)];
        // Invalid pixels hold their raw value instead of a fit, so there is nothing to compare.
        if (!c.valid[size_t(j + radius + 1) * c.paddedWidth + size_t(i + radius + 1)]) continue;
        // The reference gives the straight value, while the cleaned plane is premultiplied again,
        // hence the factor. Equality to the bit means that a change in the order of the fit's
        // float operations can fail this test.
        ASSERT_TRUE(SameBits(c.cleanU[k], PlainPlaneFit(c, c.medianU.data(), i, j) * cov)) << i << "," << j;
        ASSERT_TRUE(SameBits(c.cleanV[k], PlainPlaneFit(c, c.medianV.data(), i, j) * cov)) << i << "," << j;
      }
  }
}

TEST_F(GrainTest, CancelDuringTheMedianPassStopsBeforeThePlaneFit) {
  Planes p(200, 200, 0.4f, 0.6f, 1.0f);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    // Has to come before the cancel settings, because it replaces host_ and would wipe them. It
    // also sets the release count back to 0.
    UsePool(threads);
    // On one thread there is one poll per row, counted from 0. The padded pass takes polls 0 ..
    // 205, so poll 206 + 3 = 209 follows median row 3. With 8 threads the number of polls on
    // thread 0 is not fixed, so the median pass is named by its index 1 instead.
    const int paddedRows = 200 + 2 * 2 + 2;
    if (threads == 1)
      host_.cancelAtPoll = paddedRows + 3;  // after median row 3
    else
      host_.cancelIteration = 1;
    host_.threadZeroFirst = true;
    UvSource uv = p.Source();
    const UvSource before = uv;
    GrainCleaner c;
    EXPECT_EQ(Run(c, uv, MapSettings{}, 2, {0, 0, 200, 200}), PF_Interrupt_CANCEL);
    EXPECT_EQ(host_.iterationCounts.size(), 2u);
    // The views are redirected only after a complete run, so a cancelled one leaves the caller's
    // source usable.
    EXPECT_TRUE(SameView(uv.u, before.u));
    EXPECT_TRUE(SameView(uv.v, before.v));
    EXPECT_TRUE(std::all_of(c.cleanU.begin(), c.cleanU.end(), [](float f) { return f == 0.0f; }));
    EXPECT_EQ(host_.releases, 1);
    if (threads == 1) {
      // Median rows 0 .. 3 ran, nothing after them.
      const auto rowTouched = [&](int row) {
        const auto first = c.medianU.begin() + ptrdiff_t(row) * c.medianWidth;
        return std::any_of(first, first + c.medianWidth, [](float f) { return f != 0.0f; });
      };
      // The median grid starts two rows above the image, so its row 3 is image row 1, where the
      // medians are 0.4. Rows that were not reached still hold their initial zeros.
      EXPECT_TRUE(rowTouched(3));
      EXPECT_FALSE(rowTouched(4));
    }
  }
}

}  // namespace
