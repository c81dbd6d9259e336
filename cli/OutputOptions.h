// The render options about where and how outputs are written and shown:
// --create-dirs, --dry-run, --progress, --exr-type, --compression.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/OutputSettings.h"
#include "cli/Progress.h"

struct OutputOptions {
  bool createDirs = false;
  bool dryRun = false;
  std::optional<ProgressMode> progress;  // unset: a bar on a terminal, plain lines otherwise
  std::optional<ExrSampleType> exrType;   // unset: float
  std::optional<std::string> compression;  // unset: zip
};

// Handles args[i] when it is one of these options (taking its value from
// args[i + 1] and advancing i); false for any other argument. Throws
// std::invalid_argument naming the option for a missing or bad value.
bool ParseOutputOption(const std::vector<std::string>& args, std::size_t& i, OutputOptions& options);

// The EXR codecs --compression takes, as OpenImageIO names them.
const std::vector<std::string>& ExrCompressionNames();

// Refuses --exr-type and --compression for an output that is no EXR file
// (std::invalid_argument).
void CheckOutputOptionsFor(const OutputOptions& options, const std::string& outputPath);

// The option table rows for `velund render --help`.
const char* OutputOptionsHelp();

// The file settings these options ask for (no layout, no attributes).
OutputSettings OutputSettingsOf(const OutputOptions& options);
