// The loaded config behind ColourConfig's opaque handle, for the colour files only.
#pragma once

#include <OpenColorIO/OpenColorIO.h>

#include <string>

#include "cli/ColourConfig.h"

struct ColourConfig {
  OCIO_NAMESPACE::ConstConfigRcPtr config;
  std::string origin;  // for messages
};
