// Whether an output file from an earlier run is complete: --skip-existing
// takes a frame as done only when its file decodes to the last pixel, so a
// file cut short (a full disk under another tool, a killed copy) is rendered
// again.
#pragma once

#include <string>

// Empty when the file decodes whole, else the reason it does not.
std::string OutputFileFault(const std::string& path);
