// Reading the PiPL from a Windows module file: resource 16000 of type "PIPL",
// language 1033, as the host finds it. Windows only (PiplResourceWin.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/PiplReader.h"

// The resource's bytes. The module is mapped as an image resource only, so
// none of its code runs. False with a one-line reason naming the file.
bool ReadPiplResourceBytes(const std::string& modulePath, std::vector<uint8_t>& bytes,
                           std::string& error);

// The resource's bytes, parsed and checked as ParsePipl does.
bool ReadPiplResource(const std::string& modulePath, PiplInfo& info, std::string& error);
