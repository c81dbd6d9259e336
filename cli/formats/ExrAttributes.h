// An OpenEXR part's header attributes as OpenImageIO's reader names and types
// them (HeaderAttribute), read through OpenEXR, so that carrying a UV pass's
// header to the output needs no other library.
#pragma once

#include <string>
#include <vector>

#include "cli/OutputSettings.h"

struct ExrHeader {
  std::vector<HeaderAttribute> attributes;
  float pixelAspect = 1.0f;
};

// Throws std::runtime_error with the reason.
ExrHeader ReadExrHeader(const std::string& path, int part);
