// What an output takes over from its UV pass's header: where the picture sits
// (the display window's origin; the output covers the display window exactly)
// and the pixel aspect ratio, and the ordinary attributes (camera, timecode,
// frame rate, owner, comments...). Attributes that describe how the UV file
// was stored (codec, tiling, sample layout, colour space of its data) are not
// carried: they do not describe the output.
#pragma once

#include <string>

#include "cli/OutputSettings.h"

// Reads the header of `uvFile` into settings.layout and settings.attributes
// (replacing what they held). At 1/downsample size the origin is divided too,
// rounding down. Throws std::runtime_error naming the file when it cannot be
// opened.
void CarryFileLayout(const std::string& uvFile, int downsample, OutputSettings& settings);

// Whether an attribute of that name is carried to outputs.
bool CarriedAttribute(const std::string& name);
