/*
 * Prepares a conversion between two colour spaces once and then applies it to float pixels in
 * place. MakeColourConversion gets the library's processor and, where channels do not mix, runs
 * the 256 8-bit codes through it to fill a table. ConvertPixelRows shares the rows out in chunks
 * and calls ConvertPixelRun for each row, which answers from the table where it can and batches
 * the other pixels for the processor. The conversion is only read while pixels are converted, so
 * the threads can share one.
 */
#include "cli/ColourConversion.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <stdexcept>

#include "cli/ColourConfigImpl.h"
#include "cli/ParallelRows.h"
#include "cli/Text.h"

namespace OCIO = OCIO_NAMESPACE;

ColourConversion MakeColourConversion(const ColourConfig& config, const std::string& from, const std::string& to) {
  ColourConversion conversion;
  conversion.from = from;
  conversion.to = to;
  // This return and the two no-op returns below leave `processor` null, so Converts() is false and
  // the pixel functions return at once.
  if (from == to) return conversion;
  try {
    const OCIO::ConstProcessorRcPtr processor = config.config->getProcessor(from.c_str(), to.c_str());
    if (processor->isNoOp()) return conversion;
    OCIO::ConstCPUProcessorRcPtr cpu =
        processor->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_LOSSLESS);
    if (cpu->isNoOp()) return conversion;
    // Shares ownership with `cpu` but points to it as const void, which keeps OpenColorIO's types
    // out of the header. ConvertPixelRun casts it back to the same type.
    conversion.processor = std::shared_ptr<const void>(cpu, cpu.get());
    // One entry per channel can only be right when each output channel depends on its own input
    // alone; with crosstalk the table stays null and each pixel goes through the processor.
    if (!processor->hasChannelCrosstalk()) {
      auto table = std::make_shared<std::vector<float>>(256 * 3);
      for (int k = 0; k < 256; ++k)
        for (int c = 0; c < 3; ++c) (*table)[static_cast<std::size_t>(k * 3 + c)] = static_cast<float>(k) / 255.0f;
      // The table is treated as an image 256 pixels wide and one high, pixel k being the grey k /
      // 255. Code 128 ends up at floats 384, 385 and 386 for R, G and B.
      OCIO::PackedImageDesc desc(table->data(), 256, 1, 3);
      cpu->apply(desc);
      conversion.codes8 = std::move(table);
    }
  } catch (const OCIO::Exception& e) {
    throw std::invalid_argument(Concat("cannot convert from '", from, "' to '", to, "' in ",
                                       ColourConfigOrigin(config), ": ", LibraryReason(e)));
  }
  return conversion;
}

namespace {

// The 8-bit code a value is, or -1: exactly static_cast<float>(k) / 255.0f.
int EightBitCode(float v) {
  // Written as a negation so that NaN is turned away too; the cast to int below needs a value in
  // range.
  if (!(v >= 0.0f && v <= 1.0f)) return -1;
  const int k = static_cast<int>(v * 255.0f + 0.5f);
  // Only an exact match counts: 0.5 rounds to code 128, but 128 / 255 is not 0.5, so the result is
  // -1 and the pixel is computed.
  return static_cast<float>(k) / 255.0f == v ? k : -1;
}

}  // namespace

void ConvertPixelRun(const ColourConversion& conversion, float* pixels, std::int64_t count, int stride,
                     int colourOffset) {
  if (!conversion.Converts() || count <= 0) return;
  const auto* cpu = static_cast<const OCIO::CPUProcessor*>(conversion.processor.get());
  const float* codes = conversion.codes8 ? conversion.codes8->data() : nullptr;
  // The pixels that are not looked up go through the processor as packed RGB
  // in a scratch run (its own fast path, whatever the layout around the colour).
  constexpr std::int64_t kRun = 2048;
  float rgb[kRun * 3];
  // The pixel index each scratch entry came from. Looked-up pixels leave gaps, so the results
  // cannot be written back by counting.
  std::int64_t at[kRun];
  std::int64_t n = 0;
  const auto flush = [&] {
    if (n == 0) return;
    OCIO::PackedImageDesc desc(rgb, static_cast<long>(n), 1, 3);
    cpu->apply(desc);
    for (std::int64_t i = 0; i < n; ++i) {
      float* p = pixels + at[i] * stride + colourOffset;
      for (int k = 0; k < 3; ++k) p[k] = rgb[i * 3 + k];
    }
    n = 0;
  };
  for (std::int64_t i = 0; i < count; ++i) {
    float* p = pixels + i * stride + colourOffset;
    if (codes) {
      const int r = EightBitCode(p[0]), g = EightBitCode(p[1]), b = EightBitCode(p[2]);
      // A pixel is looked up only when all three values are codes; otherwise the whole pixel joins
      // the scratch run.
      if (r >= 0 && g >= 0 && b >= 0) {
        p[0] = codes[r * 3];
        p[1] = codes[g * 3 + 1];
        p[2] = codes[b * 3 + 2];
        continue;
      }
    }
    for (int k = 0; k < 3; ++k) rgb[n * 3 + k] = p[k];
    at[n++] = i;
    // Emptied as soon as it is full, so the next pixel has room; the call after the loop converts
    // what is left over.
    if (n == kRun) flush();
  }
  flush();
}

void ConvertPixelRows(const ColourConversion& conversion, float* rows, std::int64_t width, std::int64_t height,
                      std::ptrdiff_t rowFloats, int stride, int colourOffset) {
  if (!conversion.Converts() || width <= 0 || height <= 0) return;
  // At least one row a chunk, even when a row is wider than kPixelsPerChunk and the division gives
  // 0. The check above has already ruled out a zero width.
  ForEachChunk(height, std::max<std::int64_t>(kPixelsPerChunk / width, 1), [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t y = first; y < end; ++y) ConvertPixelRun(conversion, rows + y * rowFloats, width, stride, colourOffset);
  });
}
