/*
 * Converts pixels in both directions between file samples and what the host works with. On the way
 * in, ToLayerPixels and ToFloatWorldRows send each pixel through StoredToLayerPixel, which divides
 * out alpha where asked and maps file codes to floats. On the way out, EncodeWorld reads ARGB
 * pixels, optionally converts their colour, and writes packed RGBA samples in the format
 * OutputSampleFormat picks. Both directions check sizes first and then run in parallel through
 * ForEachChunk, each chunk writing its own part of the result.
 */
#include "cli/PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "cli/ParallelRows.h"
#include "sim/SimWorld.h"

std::uint16_t QuantizeUnit(float f, float scale) {
  if (!(f > 0.0f)) return 0;  // NaN and everything at or below 0
  const float c = f < 1.0f ? f : 1.0f;
  // Adding a half makes the truncation below round to nearest. At scale 65535 the largest sum is
  // 65535.5, which a float holds exactly, so the result still fits 16 bits.
  const float scaled = c * scale + 0.5f;
  return static_cast<std::uint16_t>(scaled);  // truncation toward zero
}

// Integer rounding of a * num / den for non-negative values, halves up.
static std::uint16_t RoundRatio(std::uint32_t a, std::uint32_t num, std::uint32_t den) {
  // The sum needs 64 bits: twice 65535 * 32768 is already close to the 32-bit limit, and adding
  // den passes it. Doubling avoids a fraction for the half: for v = 1 at 32768 / 65535, 131071 /
  // 131070 gives 1.
  const std::uint64_t twice = std::uint64_t{2} * a * num + den;
  return static_cast<std::uint16_t>(twice / (std::uint64_t{2} * den));
}

std::uint16_t File16ToWorld16(std::uint16_t v) { return RoundRatio(v, 32768, 65535); }

std::uint16_t World16ToFile16(std::uint16_t h) {
  // Codes above 32768 stand beyond full scale and would overflow the 16-bit result: 40000 would
  // come to about 79999. Clamped, they give 65535.
  const std::uint32_t clamped = h < 32768 ? h : 32768;
  return RoundRatio(clamped, 65535, 32768);
}

float FileSampleToLayer(float stored, SampleFormat format, RenderDepth depth) {
  switch (format) {
    case SampleFormat::UInt8: {
      // The loader's normalised float is turned back into its integer code before dividing again,
      // so small errors in it vanish: 0.2 becomes 51, then 51 / 255. fmax returns 0 for a NaN.
      const long v = std::lround(std::fmin(std::fmax(stored, 0.0f), 1.0f) * 255.0);
      return static_cast<float>(v) / 255.0f;
    }
    case SampleFormat::UInt16: {
      const long v = std::lround(std::fmin(std::fmax(stored, 0.0f), 1.0f) * 65535.0);
      // A 16-bit world has 32768 steps, so the code is rounded to one of them here in integers: v
      // = 1000 becomes h = 500 and the layer gets 500 / 32768. The host's own rounding then lands
      // on 500 again.
      if (depth == RenderDepth::Bits16) {
        return static_cast<float>(File16ToWorld16(static_cast<std::uint16_t>(v))) / 32768.0f;
      }
      return static_cast<float>(v) / 65535.0f;
    }
    default:
      return stored;
  }
}

namespace {

// Checks the planes against the image's size: the conversions read them whole.
std::size_t CheckedPixelCount(const ImageData& image) {
  // Sizes are widened before the multiplication, so a large image does not overflow int. A plane
  // of any other length is refused, because the pixel loops index all four without further checks.
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (const std::vector<float>& plane : image.rgba) {
    if (plane.size() != count) throw std::invalid_argument("image planes do not match the image size");
  }
  return count;
}

// The layer's straight R, G, B, A of pixel i.
void LayerPixel(const ImageData& image, RenderDepth depth, bool unpremultiply, std::size_t i, float out[4]) {
  const float stored[4] = {image.rgba[0][i], image.rgba[1][i], image.rgba[2][i], image.rgba[3][i]};
  StoredToLayerPixel(stored, image.rgbaFormat, depth, unpremultiply, out);
}

}  // namespace

void StoredToLayerPixel(const float stored[4], const std::array<SampleFormat, 4>& formats, RenderDepth depth,
                        bool unpremultiply, float out[4]) {
  const float a = stored[3];
  // The test a > 0 is also false for a NaN alpha, so such a pixel gets black colour instead of
  // spreading the NaN into it.
  if (unpremultiply) {
    // Un-premultiplied colour is no longer a file code: it goes to the
    // host as the float it is.
    for (std::size_t k = 0; k < 3; ++k) out[k] = a > 0.0f ? stored[k] / a : 0.0f;
    // Alpha is not divided, so it is still a file code and takes the same mapping as in the
    // straight case.
    out[3] = FileSampleToLayer(a, formats[3], depth);
  } else {
    for (std::size_t k = 0; k < 4; ++k) out[k] = FileSampleToLayer(stored[k], formats[k], depth);
  }
}

LayerPixels ToLayerPixels(const ImageData& image, RenderDepth depth, LayerRole role) {
  LayerPixels layer;
  layer.width = image.width;
  layer.height = image.height;
  const std::size_t count = CheckedPixelCount(image);
  layer.rgba.resize(count * 4);
  // Both conditions are needed: a data layer keeps its numbers even when its file has associated
  // alpha, and straight colour must not be divided a second time.
  const bool unpremultiply = role == LayerRole::Colour && image.alphaAssociated;
  // The split is by pixel, not by row, as the output is one gapless array. Each index writes its
  // own four floats, so the tasks need no lock.
  ForEachChunk(static_cast<std::int64_t>(count), kPixelsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i)
      LayerPixel(image, depth, unpremultiply, i, &layer.rgba[i * 4]);
  });
  return layer;
}

void ToFloatWorldRows(const ImageData& image, LayerRole role, float* rows, std::ptrdiff_t rowFloats) {
  const std::size_t count = CheckedPixelCount(image);
  // An empty image has to leave here, as the chunk size below divides by the width.
  if (count == 0) return;
  const bool unpremultiply = role == LayerRole::Colour && image.alphaAssociated;
  const auto width = static_cast<std::size_t>(image.width);
  // The loop counts rows, so the pixel target is turned into rows: at width 1000 a chunk has at
  // least 65. An image wider than 65536 would give 0, which is raised to 1.
  ForEachChunk(image.height, std::max<std::int64_t>(kPixelsPerChunk / image.width, 1),
               [&](std::int64_t firstRow, std::int64_t endRow) {
                 for (std::int64_t y = firstRow; y < endRow; ++y) {
                   // The stride is counted in floats, not bytes. Where it exceeds four times the
                   // width, the floats between rows are left untouched.
                   float* out = rows + y * rowFloats;
                   for (std::size_t x = 0; x < width; ++x, out += 4) {
                     float rgba[4];
                     LayerPixel(image, RenderDepth::Float32, unpremultiply, static_cast<std::size_t>(y) * width + x,
                                rgba);
                     StoreFloatPixel(rgba[0], rgba[1], rgba[2], rgba[3], out);
                   }
                 }
               });
}

SampleFormat OutputSampleFormat(FileKind kind, RenderDepth depth) {
  if (kind == FileKind::Exr) return SampleFormat::Float;
  // The order of the tests decides float renders: TIFF is caught here, so a float render reaching
  // the last line is written as 16-bit.
  if (kind == FileKind::Tiff && depth == RenderDepth::Float32) return SampleFormat::Float;
  return depth == RenderDepth::Bits8 ? SampleFormat::UInt8 : SampleFormat::UInt16;
}

namespace {

std::size_t PixelBytes(RenderDepth depth) {
  switch (depth) {
    case RenderDepth::Bits8:
      return 4;
    case RenderDepth::Bits16:
      return 8;
    case RenderDepth::Float32:
      break;
  }
  return 16;
}

// One ARGB pixel of the world, as its raw integer values (8/16-bit) or floats.
struct WorldPixel {
  std::array<std::uint16_t, 4> code{};  // a, r, g, b
  std::array<float, 4> value{};         // a, r, g, b as floats (v / 255, h / 32768, f)
};

// Samples are copied with memcpy, so the row pointer needs no particular alignment. For a float
// world `code` stays zero, and callers must use `value`.
WorldPixel ReadWorldPixel(const unsigned char* p, RenderDepth depth) {
  WorldPixel px;
  for (std::size_t k = 0; k < 4; ++k) {
    if (depth == RenderDepth::Bits8) {
      px.code[k] = p[k];
      px.value[k] = static_cast<float>(p[k]) / 255.0f;
    } else if (depth == RenderDepth::Bits16) {
      std::uint16_t h;
      std::memcpy(&h, p + k * 2, 2);
      px.code[k] = h;
      px.value[k] = static_cast<float>(h) / 32768.0f;
    } else {
      float f;
      std::memcpy(&f, p + k * 4, 4);
      px.value[k] = f;
    }
  }
  return px;
}

}  // namespace

EncodedImage EncodeWorld(const WorldView& world, FileKind kind, ExrAlpha exrAlpha, SampleBytes storage,
                         const ColourConversion* colour) {
  const std::size_t pixelBytes = PixelBytes(world.depth);
  // The stride may be negative for worlds stored bottom-up, so its magnitude is compared. A row
  // needs at least this many bytes: 800 for 100 pixels at 16 bits.
  const std::ptrdiff_t minRow = static_cast<std::ptrdiff_t>(pixelBytes) * world.width;
  if (world.data == nullptr || world.width <= 0 || world.height <= 0 ||
      (world.rowBytes >= 0 ? world.rowBytes : -world.rowBytes) < minRow) {
    throw std::invalid_argument("output world has no pixels or rows shorter than its width");
  }
  EncodedImage image;
  image.width = world.width;
  image.height = world.height;
  image.format = OutputSampleFormat(kind, world.depth);
  const bool premultiply = kind == FileKind::Exr && exrAlpha == ExrAlpha::Premultiplied;
  image.premultiplied = premultiply;
  const std::size_t sampleBytes = image.format == SampleFormat::UInt8    ? 1
                                  : image.format == SampleFormat::UInt16 ? 2
                                                                         : 4;
  const std::size_t count = static_cast<std::size_t>(world.width) * static_cast<std::size_t>(world.height);
  // Moving the caller's buffer in keeps its capacity, so the resize need not allocate when the
  // earlier frame was at least as large.
  image.data = std::move(storage);
  image.data.resize(count * 4 * sampleBytes);  // every sample is written below
  const bool converting = colour != nullptr && colour->Converts();

  const auto* base = static_cast<const unsigned char*>(world.data);
  static constexpr std::size_t argbOf[4] = {1, 2, 3, 0};  // file R, G, B, A from world a, r, g, b
  const std::size_t outRow = static_cast<std::size_t>(world.width) * 4 * sampleBytes;
  // For a world wider than 65536 the quotient is 0, which ForEachChunk treats as 1. The width was
  // checked above, so the division is defined.
  ForEachChunk(world.height, kPixelsPerChunk / world.width, [&](std::int64_t firstRow, std::int64_t endRow) {
    // A converted row's colour as floats (R, G, B and a spare), made before it is encoded.
    std::vector<float> converted(converting ? static_cast<std::size_t>(world.width) * 4 : 0);
    for (std::int64_t y = firstRow; y < endRow; ++y) {
      // The product is signed, so a negative rowBytes steps back from row 0, while the output rows
      // always run forward from the top.
      const unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * world.rowBytes;
      unsigned char* out = image.data.data() + static_cast<std::size_t>(y) * outRow;
      // A first pass gathers the row's straight colour as R, G, B, leaving the fourth float as a
      // spare, and converts it in one call. The second pass reads the world again for alpha and
      // unconverted samples.
      if (converting) {
        for (int x = 0; x < world.width; ++x) {
          const WorldPixel px = ReadWorldPixel(row + static_cast<std::size_t>(x) * pixelBytes, world.depth);
          for (std::size_t k = 0; k < 3; ++k) converted[static_cast<std::size_t>(x) * 4 + k] = px.value[argbOf[k]];
        }
        ConvertPixelRun(*colour, converted.data(), world.width, 4, 0);
      }
      for (int x = 0; x < world.width; ++x) {
        const WorldPixel px = ReadWorldPixel(row + static_cast<std::size_t>(x) * pixelBytes, world.depth);
        for (std::size_t k = 0; k < 4; ++k) {
          const std::size_t w = argbOf[k];
          // Converted colour is no longer a world code: it is written as the float it is.
          const bool newValue = converting && k < 3;
          const float value = newValue ? converted[static_cast<std::size_t>(x) * 4 + k] : px.value[w];
          if (image.format == SampleFormat::Float) {
            float f = value;
            // Alpha is multiplied in after any conversion, so the conversion works on straight
            // colour. Alpha itself, k = 3, is written unmultiplied.
            if (premultiply && k < 3) f *= px.value[0];
            std::memcpy(out, &f, 4);
          } else if (image.format == SampleFormat::UInt8) {
            *out = world.depth == RenderDepth::Bits8 && !newValue ? static_cast<unsigned char>(px.code[w])
                                                                  : QuantizeTo8(value);
          } else {
            // An unconverted 16-bit code is rescaled in integers, so no float rounding enters: h =
            // 16384 gives 32767.5, rounded up to 32768. Converted colour and float worlds are
            // clamped and rounded instead.
            const std::uint16_t v = world.depth == RenderDepth::Bits16 && !newValue ? World16ToFile16(px.code[w])
                                                                                    : QuantizeToFile16(value);
            std::memcpy(out, &v, 2);
          }
          // Samples are packed without padding, so after the last pixel `out` stands exactly
          // outRow bytes further on, at the start of the next row.
          out += sampleBytes;
        }
      }
    }
  });
  return image;
}
