#include <gtest/gtest.h>

#include <cmath>

#include "cli/DemoScene.h"
#include "tests/cli/CliRun.h"

namespace {

// The texture's straight colour at a normalised position (U right, V up),
// sampled bilinearly between texel centres.
float TextureAt(const DemoScene& scene, std::size_t channel, double u, double v) {
  const int n = scene.textureSize;
  const double s = u * n - 0.5;
  const double t = (1.0 - v) * n - 0.5;
  const int i = static_cast<int>(std::floor(s));
  const int j = static_cast<int>(std::floor(t));
  const double fs = s - i, ft = t - j;
  const auto texel = [&](int x, int y) {
    x = std::clamp(x, 0, n - 1);
    y = std::clamp(y, 0, n - 1);
    return static_cast<double>(scene.texture[channel][static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)]);
  };
  return static_cast<float>((texel(i, j) * (1 - fs) + texel(i + 1, j) * fs) * (1 - ft) +
                            (texel(i, j + 1) * (1 - fs) + texel(i + 1, j + 1) * fs) * ft);
}

TEST(DemoCommand, RendersEveryModeAndTheGroundShowsTheTextureAtItsTrueUv) {
  clitest::TempDir dir;
  const std::string out = dir / "demo";
  const clitest::RunResult r = clitest::Velund({"demo", "--out", out, "--module", VELUND_MODULE_PATH});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"mapped-nearest", "mapped-bilinear", "mapped-mipmap", "clean-uv", "diag-uv", "diag-mask"}) {
    for (const char* ext : {".exr", ".png"}) {
      const std::string path = out + "/" + name + ext;
      EXPECT_NE(r.out.find(path + "\n"), std::string::npos) << path;
      EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
  }
  EXPECT_NE(r.out.find("velund demo: 6 renders of 960 x 540 through the effect in "), std::string::npos) << r.out;

  // Inside the ground plane, where every ray of a pixel and of its neighbours
  // sees the floor, and where the texture is magnified (under a fifth of a
  // texel per pixel), the mapped output is the texture at the floor's exact
  // UV through the pixel's centre.
  const DemoScene scene = MakeDemoScene();
  const ImageData mapped = LoadImageFile(out + "/mapped-bilinear.exr");
  ASSERT_EQ(mapped.width, scene.width);
  int compared = 0;
  double worst = 0.0, total = 0.0;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      if (!IsWellInsideGround(scene, x, y)) continue;
      const auto uv = GroundUvAt(scene, x + 0.5, y + 0.5);
      const auto right = GroundUvAt(scene, x + 1.5, y + 0.5);
      const auto below = GroundUvAt(scene, x + 0.5, y + 1.5);
      ASSERT_TRUE(uv && right && below);
      const double n = scene.textureSize;
      const double footprint = std::max(std::hypot(((*right)[0] - (*uv)[0]) * n, ((*right)[1] - (*uv)[1]) * n),
                                        std::hypot(((*below)[0] - (*uv)[0]) * n, ((*below)[1] - (*uv)[1]) * n));
      if (footprint > 0.2) continue;
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(scene.width) + static_cast<std::size_t>(x);
      EXPECT_FLOAT_EQ(mapped.rgba[3][i], 1.0f);
      for (std::size_t c = 0; c < 3; ++c) {
        const double error = std::fabs(mapped.rgba[c][i] - TextureAt(scene, c, (*uv)[0], (*uv)[1]));
        worst = std::max(worst, error);
        total += error;
      }
      ++compared;
    }
  }
  ASSERT_GT(compared, 50000);
  EXPECT_LT(worst, 0.05);
  EXPECT_LT(total / (3.0 * compared), 0.005);
}

}  // namespace
