// The least any tool can do for one frame with the tool's own readers and
// writer: start, decode both inputs (every channel, as float, on every core,
// both at once) and encode the frame velund writes for them, written as
// velund writes it (encoded in memory, then a temporary file beside the
// target, fsync, rename), with no effect, no host and no conversion at all.
// scripts/bench-process.sh times it as a whole process beside `velund render`
// and oiiotool, so velund's wall time can be read against what decoding and
// encoding alone cost.
//
// Usage: velund_bench_io_floor UV TEXTURE PIXELS.raw OUT.exr
//        velund_bench_io_floor --pixels FRAME.exr PIXELS.raw
// The second form, run once before timing, keeps the float RGBA pixels of a
// frame velund wrote (its R, G, B, A over its data window) for the first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/OutputSettings.h"
#include "cli/WholeFile.h"
#include "cli/formats/FormatReader.h"
#include "cli/formats/Writers.h"

namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<float> pixels;  // every channel of the first part's data window, interleaved
  std::vector<std::string> names;
};

// Every channel of PATH's first part through the tool's reader for its
// format, as float, in bands of the reader's preferred height.
Decoded DecodeAll(const std::string& path) {
  const std::unique_ptr<FormatReader> reader = OpenFormatReader(path, InspectFile(path));
  if (!reader || reader->Parts().empty()) throw std::runtime_error(path + ": not a format the tool reads itself");
  const SourcePart& part = reader->Parts()[0];
  Decoded d;
  d.width = part.dataWindow.width;
  d.height = part.dataWindow.height;
  for (const ChannelInfo& c : part.channels) d.names.push_back(c.name);
  const int n = static_cast<int>(part.channels.size());
  const std::size_t rowFloats = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(n);
  d.pixels.resize(rowFloats * static_cast<std::size_t>(d.height));
  const int band = std::max(reader->PreferredRows(0), 64);
  for (int y = 0; y < d.height; y += band) {
    const int end = std::min(d.height, y + band);
    reader->ReadRows(0, part.dataWindow.y + y, part.dataWindow.y + end, 0, n,
                     d.pixels.data() + static_cast<std::size_t>(y) * rowFloats);
  }
  return d;
}

int Run(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--pixels") {
    const Decoded frame = DecodeAll(argv[2]);
    // R, G, B, A by name, whatever order the file keeps them in.
    std::vector<float> rgba(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
    const std::size_t n = frame.names.size();
    for (std::size_t k = 0; k < 4; ++k) {
      const auto at = std::find(frame.names.begin(), frame.names.end(), std::string(1, "RGBA"[k]));
      if (at == frame.names.end()) throw std::runtime_error(std::string(argv[2]) + ": no channel " + "RGBA"[k]);
      const std::size_t c = static_cast<std::size_t>(at - frame.names.begin());
      for (std::size_t i = 0; i < rgba.size() / 4; ++i) rgba[i * 4 + k] = frame.pixels[i * n + c];
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(rgba.data(), 4, rgba.size(), f) != rgba.size() || std::fclose(f) != 0) return 1;
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: velund_bench_io_floor UV TEXTURE PIXELS.raw OUT.exr\n"
                         "       velund_bench_io_floor --pixels FRAME.exr PIXELS.raw\n");
    return 2;
  }
  // Both decoded at once, as velund decodes them.
  Decoded uv, tex;
  std::exception_ptr texError;
  std::thread texture([&] {
    try {
      tex = DecodeAll(argv[2]);
    } catch (...) {
      texError = std::current_exception();
    }
  });
  try {
    uv = DecodeAll(argv[1]);
  } catch (...) {
    texture.join();
    throw;
  }
  texture.join();
  if (texError) std::rethrow_exception(texError);

  std::vector<float> frame(static_cast<std::size_t>(uv.width) * static_cast<std::size_t>(uv.height) * 4);
  std::FILE* f = std::fopen(argv[3], "rb");
  if (!f || std::fread(frame.data(), 4, frame.size(), f) != frame.size()) {
    std::fprintf(stderr, "velund_bench_io_floor: %s does not hold the UV pass's size of float RGBA\n", argv[3]);
    return 1;
  }
  std::fclose(f);
  std::vector<ExrChannelSource> channels;
  for (std::size_t k = 0; k < 4; ++k) channels.push_back(ExrChannelSource{std::string(1, "RGBA"[k]), false, frame.data() + k, 4});
  const SampleBytes bytes = EncodeExr(uv.width, uv.height, channels, OutputSettings{});
  WriteWholeFile(argv[4], bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velund_bench_io_floor: %s\n", e.what());
    return 1;
  }
}
