// The command-line tool's image loading over fuzzed files: the formats' own
// readers (OpenEXR, libpng, libjpeg-turbo, libtiff), chosen by the file's
// first bytes. The first byte chooses the extension (a reader is chosen by
// content, never by name), which window is read and how many rows a band
// holds; the rest is the file. The file goes through both reads a render
// uses: the whole-file read and the description followed by the banded float
// read. A load either succeeds with a consistent image or fails with a
// one-line std::runtime_error naming the file; any other exception escapes
// and is reported as a crash. Where both reads succeed they give the same
// samples.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cli/ImageFile.h"
#include "fuzz/FuzzInput.h"

namespace {

// One folder per process, removed at exit; the file inside is rewritten per input.
const std::string& TempFolder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velund-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  return folder;
}

struct TempFolderRemover {
  std::string files[3];
  ~TempFolderRemover() {
    for (const std::string& f : files) std::remove(f.c_str());
    std::remove(TempFolder().c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempFolderRemover remover{{TempFolder() + "/input.exr", TempFolder() + "/input.png",
                                    TempFolder() + "/input.tif"}};
  if (size == 0) return 0;
  const std::string& path = remover.files[data[0] % 3];
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (size > 1) FUZZ_CHECK(std::fwrite(data + 1, 1, size - 1, f) == size - 1);
    FUZZ_CHECK(std::fclose(f) == 0);
  }
  const ReadArea area = (data[0] / 3) % 2 == 0 ? ReadArea::DisplayWindow : ReadArea::DataWindow;
  // Bands of one row up to many: the band edges must not matter.
  const std::int64_t bandPixels = std::int64_t{1} << (data[0] / 6 % 4 * 6);
  const auto checkError = [&path](const std::runtime_error& e) {
    const std::string what = e.what();
    FUZZ_CHECK(!what.empty() && what.find('\n') == std::string::npos);
    FUZZ_CHECK(what.find(path) != std::string::npos);
  };
  bool wholeRead = false;
  ImageData whole;
  try {
    whole = LoadImageFile(path, {}, area);
    const ImageData& image = whole;
    FUZZ_CHECK(image.width > 0 && image.height > 0);
    FUZZ_CHECK(static_cast<int64_t>(image.width) * image.height <= MaxImagePixels);
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (const auto& plane : image.rgba) FUZZ_CHECK(plane.size() == pixels);
    for (const ImagePlane& plane : image.aux) FUZZ_CHECK(plane.values.size() == pixels);
    if (image.kind != FileKind::Exr) FUZZ_CHECK(image.aux.empty());
    wholeRead = true;
  } catch (const std::runtime_error& e) {
    checkError(e);
  }
  try {
    const ImageData image = LoadImageFile(path, {}, area, ReadPixels::No);
    FUZZ_CHECK(image.width > 0 && image.height > 0 && !image.pixelsRead);
    const size_t width = static_cast<size_t>(image.width);
    const size_t auxCount = image.aux.size();
    int next = 0;
    ReadImageRows(
        image,
        [&](int y0, int y1, const float* rgba, const float* aux) {
          FUZZ_CHECK(y0 == next && y1 > y0 && y1 <= image.height);
          FUZZ_CHECK((aux != nullptr) == (auxCount > 0));
          next = y1;
          if (!wholeRead || whole.width != image.width || whole.height != image.height) return;
          // Bit for bit what the whole read holds (NaN payloads included).
          for (int y = y0; y < y1; ++y) {
            for (size_t x = 0; x < width; ++x) {
              const size_t at = static_cast<size_t>(y) * width + x;
              const size_t band = static_cast<size_t>(y - y0) * width + x;
              for (size_t k = 0; k < 4; ++k)
                FUZZ_CHECK(std::memcmp(&rgba[band * 4 + k], &whole.rgba[k][at], sizeof(float)) == 0);
              for (size_t j = 0; j < auxCount && j < whole.aux.size(); ++j)
                FUZZ_CHECK(std::memcmp(&aux[band * auxCount + j], &whole.aux[j].values[at], sizeof(float)) == 0);
            }
          }
        },
        bandPixels);
    FUZZ_CHECK(next == image.height);
  } catch (const std::runtime_error& e) {
    checkError(e);
  }
  return 0;
}
