// How an output file is stored beyond its pixels: the EXR sample type and
// codec, where the picture sits (display window, origin, pixel aspect) and the
// header attributes carried over from the UV pass.
#pragma once

#include <string>
#include <vector>

enum class ExrSampleType { Half, Float };

// One header attribute: numbers as their bytes in the library's type (its
// base type, aggregate, vector semantics and array length), strings as text.
struct HeaderAttribute {
  std::string name;
  int baseType = 0, aggregate = 1, semantics = 0, arrayLength = 0;
  std::vector<unsigned char> bytes;
  std::vector<std::string> strings;  // for string types, one per value
};

// The picture's place: its origin (the data window starts there and covers
// the display window exactly) and the pixel aspect ratio. Unset: origin 0, 0
// and square pixels.
struct OutputLayout {
  bool set = false;
  int x = 0;
  int y = 0;
  float pixelAspect = 1.0f;
};

struct OutputSettings {
  ExrSampleType exrType = ExrSampleType::Float;
  std::string exrCompression = "zip";
  OutputLayout layout;
  std::vector<HeaderAttribute> attributes;
};
