// The scenes rendered on both platforms and compared pixel for pixel: every
// output mode, each filter, supersampling, grain cleaning, both UV routes,
// the texture placement controls and all three depths, through the simulated
// host and the built module. The inputs are made with + - * / and square
// roots only, so they are the same bits on every platform.
#pragma once

#include <string>
#include <vector>

#include "sim/SimFrame.h"
#include "tests/windows/RawFrame.h"

struct FrameScene {
  std::string name;      // also the file name, without extension
  int uvSource = 2;      // "UV source": 1 EXR channels, 2 layer pixels
  int output = 1;        // "Output": 1 mapped texture, 2 clean UV, 3 diagnostic UV, 4 diagnostic mask
  int filter = 2;        // "Filter": 1 nearest, 2 bilinear, 3 mipmap
  int samples = 1;       // "Samples per pixel": 1, 2x2, 3x3, 4x4, 6x6, 8x8
  bool grain = false;    // "Clean UV grain"
  int grainRadius = 2;
  int outside = 1;       // "Outside the texture": black, repeat, mirror, extend edge
  int maskFrom = 1;      // blue, alpha, none
  bool maskToAlpha = true;
  bool vGoesUp = true;
  bool flipU = false;
  double rotation = 0.0;  // degrees
  double scaleX = 100.0, scaleY = 100.0, moveX = 0.0, moveY = 0.0;  // percent
  double glare = 0.0;     // percent
  int threads = 1;
  int tileWidth = 0, tileHeight = 0;  // 0: one render for the frame
  int depth = 8;
};

// Every scene at every depth; names are unique.
std::vector<FrameScene> CrossPlatformScenes();

// Opens a host on the module, builds the scene and renders its frame. False
// with a one-line reason when the host refuses the module, a parameter is
// missing, the render fails or the books are not square afterwards.
bool RenderScene(const std::string& modulePath, const FrameScene& scene, RawFrame& frame,
                 std::string& error);
