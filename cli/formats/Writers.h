// The formats' own writers (OpenEXR, libpng, libtiff), each encoding a whole
// file into memory for WriteWholeFile. The caller has checked the image
// against the format (sample type, size, straight colour for PNG); these
// throw std::runtime_error with the reason (no path) on anything else.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/OutputSettings.h"

// One channel of an OpenEXR file: float samples at `data` (pixel i at
// data[i * stride]), stored as half or float.
struct ExrChannelSource {
  std::string name;
  bool half = false;
  const float* data = nullptr;
  std::size_t stride = 1;
};

// width x height pixels placed, with the codec and header attributes, as
// the settings say.
SampleBytes EncodeExr(int width, int height, const std::vector<ExrChannelSource>& channels,
                                     const OutputSettings& settings);

// Interleaved RGBA samples of the image's format: PNG UInt8 or UInt16 (straight
// colour); TIFF UInt8, UInt16 or Float, straight colour unless `image.premultiplied`.
SampleBytes EncodePng(const EncodedImage& image, const OutputSettings& settings);
SampleBytes EncodeTiff(const EncodedImage& image, const OutputSettings& settings);

// The writers' in-memory files: `n` bytes put at `at`, the buffer grown as
// needed (a gap a seek left before `at` reads as zeros). Returns the end.
inline std::size_t PutBytesAt(SampleBytes& bytes, std::size_t at, const void* data, std::size_t n) {
  if (at > bytes.size()) bytes.resize(at, 0);
  if (at + n > bytes.size()) bytes.resize(at + n);
  if (n > 0) std::memcpy(bytes.data() + at, data, n);
  return at + n;
}

// The EXR codecs by the names --compression takes; false for any other name.
bool KnownExrCompression(const std::string& name);
