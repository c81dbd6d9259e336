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
  if (from == to) return conversion;
  try {
    const OCIO::ConstProcessorRcPtr processor = config.config->getProcessor(from.c_str(), to.c_str());
    if (processor->isNoOp()) return conversion;
    OCIO::ConstCPUProcessorRcPtr cpu =
        processor->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_LOSSLESS);
    if (cpu->isNoOp()) return conversion;
    conversion.processor = std::shared_ptr<const void>(cpu, cpu.get());
  } catch (const OCIO::Exception& e) {
    std::string what = e.what();
    const std::size_t end = what.find('\n');
    if (end != std::string::npos) what.resize(end);
    throw std::invalid_argument(Concat("cannot convert from '", from, "' to '", to, "' in ",
                                       ColourConfigOrigin(config), ": ", what));
  }
  return conversion;
}

void ConvertPixelRun(const ColourConversion& conversion, float* pixels, std::int64_t count, int stride,
                     int colourOffset) {
  if (!conversion.Converts() || count <= 0) return;
  const auto* cpu = static_cast<const OCIO::CPUProcessor*>(conversion.processor.get());
  // Packed RGB in a scratch run: the processor's own fast path, whatever the
  // layout of the pixels around the colour.
  constexpr std::int64_t kRun = 2048;
  float rgb[kRun * 3];
  for (std::int64_t first = 0; first < count; first += kRun) {
    const std::int64_t n = std::min(kRun, count - first);
    float* p = pixels + first * stride + colourOffset;
    for (std::int64_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = p[i * stride + k];
    OCIO::PackedImageDesc desc(rgb, static_cast<long>(n), 1, 3);
    cpu->apply(desc);
    for (std::int64_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) p[i * stride + k] = rgb[i * 3 + k];
  }
}

void ConvertPixelRows(const ColourConversion& conversion, float* rows, std::int64_t width, std::int64_t height,
                      std::ptrdiff_t rowFloats, int stride, int colourOffset) {
  if (!conversion.Converts() || width <= 0 || height <= 0) return;
  ForEachChunk(height, std::max<std::int64_t>(kPixelsPerChunk / width, 1), [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t y = first; y < end; ++y) ConvertPixelRun(conversion, rows + y * rowFloats, width, stride, colourOffset);
  });
}
