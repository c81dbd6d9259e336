/*
 * Tests a file by decoding its first image in full, since a header can be intact while the pixels
 * behind it are cut off. Exceptions on the way also become a reason text, so a caller has just the
 * returned string to look at.
 */
#include "cli/CompleteOutput.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/PngCheck.h"

std::string OutputFileFault(const std::string& path) {
  try {
    // libpng would print its own line about a cut-off file before failing.
    if (HasPngSignature(path)) {
      const std::string fault = PngStructureFault(path);
      if (!fault.empty()) return fault;
    }
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
    if (!in) {
      const std::string error = OIIO::geterror();
      return error.empty() ? "not an image" : error;
    }
    const OIIO::ImageSpec& spec = in->spec();
    // Multiplied in 64 bits: 65536 x 65536 with 4 channels is 17179869184 samples, more than an
    // int holds. The limit is checked before the buffer is allocated.
    const std::int64_t samples = std::int64_t{spec.width} * spec.height * spec.depth * spec.nchannels;
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth <= 0 ||
        samples > MaxImageSamples) {
      return "no pixels or too large";
    }
    std::vector<float> pixels(static_cast<std::size_t>(samples));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data())) {
      const std::string error = in->geterror();
      return error.empty() ? "cannot decode the pixels" : error;
    }
    return std::string();
  } catch (const std::exception& e) {
    return e.what();
  }
}
