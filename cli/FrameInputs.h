// The inputs of each frame as the host gets them: the UV pass of the frame,
// the texture and the glare; a still file (a path without a frame pattern)
// is read once per sequence and stays in the host. Each input goes through
// the user's channel choice; the texture and glare warnings are said once.
#pragma once

#include "cli/ChannelChoice.h"
#include "cli/FrameRange.h"
#include "cli/InputWarnings.h"
#include "cli/PixelFormats.h"
#include "sim/SimHost.h"

struct FrameInputs {
  FramePath uv, texture, glare;
  bool hasGlare = false;
  InputChoices choices;
  RenderDepth depth = RenderDepth::Float32;
  InputWarnings warnings;

  ImageData uvImage;                                // the UV pass of the last frame loaded, as the host got it
  bool textureLoaded = false, glareLoaded = false;  // stills already in the host
};

// Reads the frame's files and puts them into the host. Throws
// std::runtime_error with one line naming the file.
void LoadFrameInputs(SimHost& host, FrameInputs& inputs, int frame);
