// The least any tool built on this image library can do for one frame: start,
// decode both inputs (all threads) and encode one output of the UV pass's
// size, with no effect at all. scripts/bench-process.sh times it as a whole
// process beside `velund render` and oiiotool, so the wall-time ratios can be
// read against what the library alone costs.
//
// Usage: velund_bench_io_floor UV TEXTURE OUT.exr
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads the whole of PATH as float; false with a message when it cannot.
bool ReadAll(const std::string& path, OIIO::ImageSpec& spec, std::vector<float>& pixels) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    std::fprintf(stderr, "velund_bench_io_floor: %s: %s\n", path.c_str(), OIIO::geterror().c_str());
    return false;
  }
  spec = in->spec();
  pixels.resize(static_cast<std::size_t>(spec.image_pixels()) * static_cast<std::size_t>(spec.nchannels));
  if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data())) {
    std::fprintf(stderr, "velund_bench_io_floor: %s: %s\n", path.c_str(), in->geterror().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velund_bench_io_floor UV TEXTURE OUT.exr\n");
    return 2;
  }
  OIIO::attribute("threads", 0);
  OIIO::ImageSpec uvSpec, texSpec;
  std::vector<float> uv, tex;
  if (!ReadAll(argv[1], uvSpec, uv) || !ReadAll(argv[2], texSpec, tex)) return 1;

  // The output has the UV pass's size and four float channels, like velund's.
  OIIO::ImageSpec outSpec(uvSpec.width, uvSpec.height, 4, OIIO::TypeDesc::FLOAT);
  outSpec.attribute("compression", "zip");
  std::vector<float> out(static_cast<std::size_t>(outSpec.image_pixels()) * 4u, 0.0f);
  for (std::size_t i = 0; i < out.size() && i < uv.size(); ++i) out[i] = uv[i];
  auto file = OIIO::ImageOutput::create(argv[3]);
  if (!file || !file->open(argv[3], outSpec) || !file->write_image(OIIO::TypeDesc::FLOAT, out.data()) ||
      !file->close()) {
    std::fprintf(stderr, "velund_bench_io_floor: %s: cannot write\n", argv[3]);
    return 1;
  }
  return 0;
}
