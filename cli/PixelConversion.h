// The fixed conversions between file samples, the host's layers and worlds,
// and output files. They are written out here so that anyone can reproduce a
// render's numbers outside the tool.
//
// The simulated host holds layers as float RGBA and stores a float f into a
// world as trunc(clamp(f, 0, 1) * 32768 + 0.5) at 16 bits and
// trunc(clamp(f, 0, 1) * 255 + 0.5) at 8 bits, in single precision, NaN as 0;
// float worlds take f unchanged. The tool therefore picks, per file sample and
// render depth, the float that lands on the intended world value:
//   8-bit file v   -> v / 255 (an 8-bit world gets v back exactly)
//   16-bit file v  -> 16-bit world: h / 32768 with h = round(v * 32768 / 65535);
//                     8-bit and float worlds: v / 65535
//   float file     -> unchanged
// Back to files:
//   8-bit world v  -> v (8-bit file); 16-bit world h -> round(min(h, 32768) * 65535 / 32768)
//   float world    -> OpenEXR and TIFF (32-bit float) unchanged; PNG by the clamp-and-round rule
//   other pairs    -> world value as a float (v / 255, h / 32768), then clamp-and-round
// Every round() here is to nearest, halves away from zero.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/ColourConversion.h"
#include "cli/ImageFile.h"
#include "cli/PixelFormats.h"

// trunc(clamp(f, 0, 1) * scale + 0.5) in single precision; NaN gives 0.
std::uint16_t QuantizeUnit(float f, float scale);
inline std::uint8_t QuantizeTo8(float f) { return static_cast<std::uint8_t>(QuantizeUnit(f, 255.0f)); }
inline std::uint16_t QuantizeToWorld16(float f) { return QuantizeUnit(f, 32768.0f); }
inline std::uint16_t QuantizeToFile16(float f) { return QuantizeUnit(f, 65535.0f); }

std::uint16_t File16ToWorld16(std::uint16_t v);  // round(v * 32768 / 65535)
std::uint16_t World16ToFile16(std::uint16_t h);  // round(min(h, 32768) * 65535 / 32768)

// The float a layer holds for one file sample. `stored` is the loader's value
// (normalised for integer formats), `format` the file's sample format.
float FileSampleToLayer(float stored, SampleFormat format, RenderDepth depth);

// Data layers (the UV pass) keep their samples as stored; colour layers (texture,
// glare) with associated alpha are un-premultiplied first: rgb / a where a > 0,
// else 0.
enum class LayerRole { Data, Colour };

struct LayerPixels {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // interleaved straight R, G, B, A; row 0 at the top
};

LayerPixels ToLayerPixels(const ImageData& image, RenderDepth depth, LayerRole role);
// One pixel of it from the stored R, G, B, A and their formats; unpremultiply
// for a colour layer of associated alpha.
void StoredToLayerPixel(const float stored[4], const std::array<SampleFormat, 4>& formats, RenderDepth depth,
                        bool unpremultiply, float out[4]);
// Whether un-premultiplying drops a stored pixel's colour: colour other than
// 0 under an alpha that is not above 0, as additive glows and emission carry it.
inline bool ColourLostUnpremultiplying(const float stored[4]) {
  if (stored[3] > 0.0f) return false;
  for (int k = 0; k < 3; ++k) {
    if (stored[k] != 0.0f && std::isfinite(stored[k])) return true;
  }
  return false;
}

// Pixels of a texture or glare worth a warning, counted as it is read.
struct ColourPixelCounts {
  std::size_t nonFinite = 0;   // a NaN or infinite sample
  std::size_t colourLost = 0;  // colour un-premultiplying drops (ColourLostUnpremultiplying)
};
// The same pixels for a float render, written as the rows of the host's
// float world of the layer (MakeFloatLayerWorld): row y at rows + y *
// rowFloats, each pixel alpha first, every value stored as such a world
// holds it (StoreFloatPixel).
void ToFloatWorldRows(const ImageData& image, LayerRole role, float* rows, std::ptrdiff_t rowFloats);

// A host world: ARGB pixels at `depth` (4, 8 or 16 bytes a pixel: alpha, red,
// green, blue), rows `rowBytes` apart (may be negative), row 0 at `data`.
struct WorldView {
  const void* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t rowBytes = 0;
  RenderDepth depth = RenderDepth::Float32;
};

// The sample format of an output file: OpenEXR always float; PNG and TIFF
// 8-bit for 8-bit renders, 16-bit for 16-bit ones; float renders PNG 16-bit
// and TIFF 32-bit float.
SampleFormat OutputSampleFormat(FileKind kind, RenderDepth depth);

enum class ExrAlpha { Premultiplied, Straight };

// Encodes a world for a file of `kind`. OpenEXR gets rgb * a unless Straight;
// PNG and TIFF always get straight colour. Throws std::invalid_argument for a
// view without pixels or with rows shorter than its width. The samples go
// into `storage` (its memory reused when it is large enough, as a sequence's
// frames of one size do instead of having fresh pages faulted in each time).
// With `colour`, the straight colour is converted by it first and then
// written by the float rules above (alpha is never converted).
EncodedImage EncodeWorld(const WorldView& world, FileKind kind, ExrAlpha exrAlpha,
                         SampleBytes storage = {}, const ColourConversion* colour = nullptr);
