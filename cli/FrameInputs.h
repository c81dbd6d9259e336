// The inputs of each frame as the host gets them: the UV pass of the frame,
// the texture and the glare; a still file (a path without a frame pattern)
// is read once per sequence and stays in the host. Each input goes through
// the user's channel choice; the texture and glare warnings are said once.
// The host's UV layer is the UV pass's data window; the glare is a screen-space
// pass too, so its layer is the glare's pixels over that same area (the same
// pixel positions in both files), placed again when the area changes.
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
  bool textureLoaded = false, glareLoaded = false;  // stills already read
  ImageData glareImage;                             // the glare as read (its data window)
  PixelArea glarePlacedOver;                        // the area of the glare layer in the host
  bool glarePlaced = false;
};

// Reads the frame's files and puts them into the host. Throws
// std::runtime_error with one line naming the file.
void LoadFrameInputs(SimHost& host, FrameInputs& inputs, int frame);
