// A demo scene generated in memory, the same on every machine: the UV pass of
// a sphere and a torus standing on a ground plane that recedes almost to the
// horizon, and a texture with fine detail to wrap onto it.
//
// UV convention (the effect's defaults): U runs 0..1 left to right across the
// texture, V runs 0..1 bottom to top ("V goes up"). All UV stay in 0..1, so
// every outside mode shows the same picture: the ground is a finite floor
// scaled to carry exactly one tile of the texture (U 0..1 from its left side
// to its right, V 0..1 from its near edge to its far edge, near the horizon),
// and sphere and torus wrap it once around. The sphere's U seam faces away
// from the camera; the ring's U seam runs across its bottom.
//
// Coverage is anti-aliased by supersampling each pixel (samplesPerSide^2 rays)
// and taking the front-most surface per ray. The planes hold U x coverage,
// V x coverage (premultiplied, as renderers write them) and coverage. Images
// have row 0 at the top; pixel (x, y) covers x..x+1, y..y+1.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "cli/ImageFile.h"

struct DemoSceneOptions {
  int width = 960;
  int height = 540;
  int samplesPerSide = 4;
  int textureSize = 1024;
};

struct DemoScene {
  int width = 0;
  int height = 0;
  int samplesPerSide = 0;
  std::vector<float> uPremultiplied;
  std::vector<float> vPremultiplied;
  std::vector<float> coverage;
  // 1 where every ray of the pixel sees the ground as its front-most surface.
  std::vector<unsigned char> groundOnly;

  int textureSize = 0;
  std::array<std::vector<float>, 4> texture;  // straight R, G, B, A planes, row 0 at the top
};

// Throws std::invalid_argument for sizes below 1 or above 16384, or samples per
// side outside 1..16.
DemoScene MakeDemoScene(const DemoSceneOptions& options = {});

// The ground plane's exact UV where the ray through image position (px, py)
// meets the floor (ignoring what stands in front of it); nothing when it misses.
std::optional<std::array<double, 2>> GroundUvAt(const DemoScene& scene, double px, double py);

// Pixel (x, y) and its eight neighbours are all inside the image and all
// covered by the ground alone.
bool IsWellInsideGround(const DemoScene& scene, int x, int y);

// The scene as the loader would give it from an OpenEXR file with the float
// channels R = U x coverage, G = V x coverage, B = coverage, A = coverage, and
// the same three planes again as "uv.R", "uv.G", "uv.B".
ImageData DemoUvImage(const DemoScene& scene);
// The texture as a straight float RGBA image.
ImageData DemoTextureImage(const DemoScene& scene);
