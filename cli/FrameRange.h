// Frame lists (--frames), per-frame path patterns and farm chunks (--chunk).
// Malformed input throws std::invalid_argument with a one-line message that
// names the option.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// More frames than this in one --frames list is taken for a typing error.
inline constexpr std::size_t MaxFrameCount = 1000000;

// "1001", "1001-1100", "1001-1100x5" (step >= 1), or a comma list of these,
// in the order given. Frames may be negative ("-5--1"); a range must not run
// backwards; a frame listed twice is an error.
std::vector<int> ParseFrames(std::string_view spec, std::string_view option = "--frames");

// A path with at most one frame pattern: a run of '#' (frame padded with zeros
// to the run's length) or printf-style "%0Nd" / "%d"; "%%" and "%#" stand for
// a literal '%' and '#'. Any other '%' is an error. A path that names an
// existing file is that file, taken literally.
struct FramePath {
  std::string prefix;
  std::string suffix;
  bool hasPattern = false;
  int padding = 0;  // minimum digits; 0 or 1 = no padding
};

FramePath ParseFramePath(std::string_view path, std::string_view option);

// The path of one frame; without a pattern, the path itself. Negative frames
// keep their sign in front of the padded digits, as printf does ("-001").
std::string FrameFilePath(const FramePath& path, int frame);

// A path without a pattern cannot name several frames.
void RequirePatternForFrames(const FramePath& path, std::size_t frameCount, std::string_view option);

// --chunk K/N: task K (1-based) of N.
struct Chunk {
  int index = 1;
  int count = 1;
};

Chunk ParseChunk(std::string_view spec, std::string_view option = "--chunk");

// Task K's share of the frames: N contiguous shares in order whose sizes
// differ by at most one (the first ones take the extra frames). A share may be
// empty when there are fewer frames than tasks.
std::vector<int> FramesOfChunk(const std::vector<int>& frames, const Chunk& chunk);
