// The command-line tool's image loading over fuzzed files: the formats' own
// readers (OpenEXR, libpng, libjpeg-turbo, libtiff), chosen by the file's
// first bytes, whole and a band of rows at a time. The first byte chooses
// the extension (a reader is chosen by content, never by name); the rest is
// the file. A load either succeeds with a
// consistent image or fails with a one-line std::runtime_error naming the
// file; any other exception escapes and is reported as a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  try {
    const ImageData image = LoadImageFile(path);
    FUZZ_CHECK(image.width > 0 && image.height > 0);
    FUZZ_CHECK(static_cast<int64_t>(image.width) * image.height <= MaxImagePixels);
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (const auto& plane : image.rgba) FUZZ_CHECK(plane.size() == pixels);
    for (const ImagePlane& plane : image.aux) FUZZ_CHECK(plane.values.size() == pixels);
    if (image.kind != FileKind::Exr) FUZZ_CHECK(image.aux.empty());
    // The banded read of the same file gives every row once.
    const ImageData described = LoadImageFile(path, {}, ReadArea::DataWindow, ReadPixels::No);
    int next = 0;
    ReadImageRows(described, [&](int y0, int y1, const float*, const float*) {
      FUZZ_CHECK(y0 == next && y1 > y0);
      next = y1;
    });
    FUZZ_CHECK(next == described.height);
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    FUZZ_CHECK(!what.empty() && what.find('\n') == std::string::npos);
    FUZZ_CHECK(what.find(path) != std::string::npos);
  }
  return 0;
}
