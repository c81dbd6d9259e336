// Colour conversion of pixels from one colour space of the config to another,
// in single precision through OpenColorIO's CPU processor, with only its
// lossless optimisations (no approximated pow, log or exp and no baked
// tables), so a value is what the config's transforms compute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/ColourConfig.h"

struct ColourConversion {
  std::string from, to;                 // canonical names
  std::shared_ptr<const void> processor;  // null: nothing to do (same space, data, or a no-op)
  // For a conversion without crosstalk between channels: each 8-bit code's
  // result, R, G, B for codes 0 .. 255, as the processor gives it. Values
  // that are 8-bit codes (k / 255) are looked up here: the same bits, without
  // a power function a sample.
  std::shared_ptr<const std::vector<float>> codes8;
  bool Converts() const { return processor != nullptr; }
};

// The conversion between two spaces of the config (canonical names). Throws
// std::invalid_argument naming both when the config cannot build it.
ColourConversion MakeColourConversion(const ColourConfig& config, const std::string& from, const std::string& to);

// Converts straight colour in place on this thread: `count` pixels `stride`
// floats apart, each pixel's R, G, B at `colourOffset` (the floats between
// are left alone, alpha among them). Every pixel is converted on its own.
void ConvertPixelRun(const ColourConversion& conversion, float* pixels, std::int64_t count, int stride,
                     int colourOffset);
// The same over `height` rows of `width` pixels, `rowFloats` apart, on the
// tool's threads (the result does not depend on the split).
void ConvertPixelRows(const ColourConversion& conversion, float* rows, std::int64_t width, std::int64_t height,
                      std::ptrdiff_t rowFloats, int stride, int colourOffset);
