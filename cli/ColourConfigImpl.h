// The loaded config behind ColourConfig's opaque handle, for the colour files only.
#pragma once

#include <OpenColorIO/OpenColorIO.h>

#include <string>

#include "cli/ColourConfig.h"

// The library's messages can run over several lines: the first, for our one line.
inline std::string LibraryReason(const OCIO_NAMESPACE::Exception& e) {
  std::string what = e.what();
  const std::size_t end = what.find('\n');
  if (end != std::string::npos) what.resize(end);
  return what;
}

struct ColourConfig {
  OCIO_NAMESPACE::ConstConfigRcPtr config;
  std::string origin;  // for messages
};
