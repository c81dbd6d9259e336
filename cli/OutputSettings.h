// How an output file is stored beyond its pixels: the EXR sample type and
// codec, where the picture sits (display window, origin, pixel aspect) and the
// header attributes carried over from the UV pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/ColourConversion.h"
#include "cli/PixelArea.h"

enum class ExrSampleType { Half, Float };

// One header attribute: numbers as their bytes in the library's type (its
// base type, aggregate, vector semantics and array length), strings as text.
struct HeaderAttribute {
  std::string name;
  int baseType = 0, aggregate = 1, semantics = 0, arrayLength = 0;
  std::vector<unsigned char> bytes;
  std::vector<std::string> strings;  // for string types, one per value
};

// The picture's place in an OpenEXR output: the data window's origin (its
// size is the rendered image's), the display window and the pixel aspect
// ratio. Unset: origin 0, 0, the display window equal to the data window and
// square pixels. PNG and TIFF files hold the data window's pixels only.
struct OutputLayout {
  bool set = false;
  int x = 0;
  int y = 0;
  PixelArea display;  // width 0: the data window
  float pixelAspect = 1.0f;
};

struct OutputSettings {
  ExrSampleType exrType = ExrSampleType::Float;
  std::string exrCompression = "zip";
  OutputLayout layout;
  std::vector<HeaderAttribute> attributes;
  // The pixels from the working space into the file's colour space; null: as rendered.
  std::shared_ptr<const ColourConversion> colour;
};
