#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "cli/DemoScene.h"

namespace {

const DemoScene& SmallScene() {
  static const DemoScene scene = MakeDemoScene(DemoSceneOptions{192, 108, 4, 256});
  return scene;
}

TEST(DemoScene, CoverageAndPremultipliedUvAreConsistent) {
  const DemoScene& s = SmallScene();
  ASSERT_EQ(s.coverage.size(), 192u * 108u);
  int empty = 0, full = 0, partial = 0;
  for (std::size_t i = 0; i < s.coverage.size(); ++i) {
    const float c = s.coverage[i];
    ASSERT_GE(c, 0.0f);
    ASSERT_LE(c, 1.0f);
    ASSERT_EQ(c * 16.0f, std::round(c * 16.0f)) << i;  // whole rays of 4 x 4
    // UV in 0..1 means the premultiplied planes lie within 0..coverage.
    ASSERT_GE(s.uPremultiplied[i], 0.0f);
    ASSERT_GE(s.vPremultiplied[i], 0.0f);
    ASSERT_LE(s.uPremultiplied[i], c + 1e-6f);
    ASSERT_LE(s.vPremultiplied[i], c + 1e-6f);
    if (c == 0.0f)
      ++empty;
    else if (c == 1.0f)
      ++full;
    else
      ++partial;
  }
  EXPECT_GT(empty, 1000);   // the sky
  EXPECT_GT(full, 10000);   // floor and objects
  EXPECT_GT(partial, 100);  // silhouettes
}

TEST(DemoScene, GroundInteriorMatchesItsAnalyticUv) {
  const DemoScene& s = SmallScene();
  int inside = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (!IsWellInsideGround(s, x, y)) continue;
      ++inside;
      const std::size_t i = static_cast<std::size_t>(y * s.width + x);
      ASSERT_EQ(s.coverage[i], 1.0f);
      const auto centre = GroundUvAt(s, x + 0.5, y + 0.5);
      const auto right = GroundUvAt(s, x + 1.5, y + 0.5);
      const auto below = GroundUvAt(s, x + 0.5, y + 1.5);
      ASSERT_TRUE(centre && right && below);
      // The pixel's mean UV sits at its centre to a small part of one pixel's step.
      const double stepU = std::abs((*right)[0] - (*centre)[0]) + std::abs((*below)[0] - (*centre)[0]);
      const double stepV = std::abs((*right)[1] - (*centre)[1]) + std::abs((*below)[1] - (*centre)[1]);
      ASSERT_NEAR(s.uPremultiplied[i], (*centre)[0], 0.05 * stepU + 1e-6) << x << "," << y;
      ASSERT_NEAR(s.vPremultiplied[i], (*centre)[1], 0.05 * stepV + 1e-6) << x << "," << y;
    }
  }
  EXPECT_GT(inside, 192 * 108 / 4);
  // The sky sees no ground; the bottom centre does, near U 0.5 and V 0.
  EXPECT_FALSE(GroundUvAt(s, 96.0, 0.5));
  EXPECT_FALSE(IsWellInsideGround(s, 96, 1));
  const auto bottom = GroundUvAt(s, 96.0, 107.5);
  ASSERT_TRUE(bottom);
  EXPECT_NEAR((*bottom)[0], 0.5, 0.01);
  EXPECT_LT((*bottom)[1], 0.02);
  // The border has no neighbours all round.
  EXPECT_FALSE(IsWellInsideGround(s, 96, 107));
  EXPECT_FALSE(IsWellInsideGround(s, 0, 100));
}

TEST(DemoScene, DeterministicTextureOrientedWithVUp) {
  const DemoScene again = MakeDemoScene(DemoSceneOptions{192, 108, 4, 256});
  const DemoScene& s = SmallScene();
  EXPECT_EQ(again.uPremultiplied, s.uPremultiplied);
  EXPECT_EQ(again.coverage, s.coverage);
  EXPECT_EQ(again.texture[0], s.texture[0]);
  // Texels off the grid lines: green grows upwards (row 0 is the top), red to the right.
  const auto at = [&](int k, int i, int j) {
    return s.texture[static_cast<std::size_t>(k)][static_cast<std::size_t>(j * 256 + i)];
  };
  EXPECT_GT(at(1, 1, 1), at(1, 1, 254) + 0.2f);
  EXPECT_GT(at(0, 254, 254), at(0, 1, 254) + 0.2f);
  for (float a : s.texture[3]) ASSERT_EQ(a, 1.0f);

  const ImageData uv = DemoUvImage(s);
  ASSERT_EQ(uv.aux.size(), 7u);
  EXPECT_EQ(uv.aux[4].name, "uv.R");
  EXPECT_EQ(uv.aux[6].values, s.coverage);
  EXPECT_EQ(DemoTextureImage(s).width, 256);
}

TEST(DemoScene, RejectsBadSizes) {
  EXPECT_THROW(MakeDemoScene(DemoSceneOptions{0, 10, 4, 64}), std::invalid_argument);
  EXPECT_THROW(MakeDemoScene(DemoSceneOptions{10, 10, 0, 64}), std::invalid_argument);
  EXPECT_THROW(MakeDemoScene(DemoSceneOptions{10, 10, 4, 20000}), std::invalid_argument);
}

}  // namespace
