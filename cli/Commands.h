// The velund command's subcommands. Exit codes: 0 success, 1 a failure during
// a run, 2 a usage error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/ImageFile.h"

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

// args excludes the program name. Normal output goes to `out`, messages and
// progress to `err`.
int RunVelund(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// What `velund info` prints for a loaded image.
std::string DescribeImage(const ImageData& image);
