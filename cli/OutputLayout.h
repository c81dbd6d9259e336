// What an output takes over from its UV pass: where the picture sits (the
// output covers what the UV pass covers, its data window, and has its display
// window), the pixel aspect ratio, and the ordinary header attributes
// (camera, timecode, frame rate, owner, comments...). Attributes that describe
// how the UV file was stored (codec, tiling, sample layout, colour space of its
// data) or which program on which machine wrote it are not carried: they do
// not describe the output.
#pragma once

#include <string>

#include "cli/ImageFile.h"
#include "cli/OutputSettings.h"

// Sets settings.layout from the UV pass as read (its area and display
// window) and settings.attributes from the header of the part read
// (replacing what they held). At 1/downsample size each origin is divided
// rounding down and each side as the host scales the layer (rounding up), so
// that windows that were equal stay equal. Throws std::runtime_error naming
// the file when its header cannot be read again.
void CarryFileLayout(const ImageData& uv, int downsample, OutputSettings& settings);

// An area at 1/by size, as CarryFileLayout scales the windows.
PixelArea ScaledArea(const PixelArea& area, int by);

// Whether an attribute of that name is carried to outputs.
bool CarriedAttribute(const std::string& name);
