// The UV pass and the texture as the shader and the samplers read them.
#pragma once

#include "core/ImageViews.h"

struct MipPyramid;

struct UvSource {
  ChannelView u;
  ChannelView v;
  ChannelView mask;
  double scaleX = 1.0;  // UV-source pixels per output pixel
  double scaleY = 1.0;
};

struct TextureSource {
  PixelView pixels;
  double fullWidth = 0.0;  // full size at the current downsampling
  double fullHeight = 0.0;
  const MipPyramid* pyramid = nullptr;  // not owned; null when none was built
};
