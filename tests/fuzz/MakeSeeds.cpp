// Writes the seed corpora of the fuzz targets: small image files made
// through the tool's own writers (each behind the byte that chooses its
// extension), the module's PiPL with a few damaged copies, and plain byte
// strings for the structured targets.
//
//   velund_fuzz_seeds CORPUS_ROOT PIPL_FILE [FINDINGS_ROOT]
//
// With FINDINGS_ROOT it also writes the reproducers of open findings there
// (see fuzz/KNOWN.md); the replay tests do not read that folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "cli/ImageFile.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  std::printf("%s (%zu bytes)\n", p.c_str(), b.size());
}

// A corpus file for the image target: the extension byte, then the file.
void ImageSeed(const fs::path& dir, const std::string& name, uint8_t extension, const Bytes& file) {
  Bytes b{extension};
  b.insert(b.end(), file.begin(), file.end());
  WriteAll(dir / name, b);
}

EncodedImage Pattern(int width, int height, SampleFormat format) {
  EncodedImage image;
  image.width = width;
  image.height = height;
  image.format = format;
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  const size_t bytes = format == SampleFormat::UInt8 ? 1 : format == SampleFormat::UInt16 ? 2 : 4;
  image.data.resize(samples * bytes);
  for (size_t i = 0; i < samples; ++i) {
    const float v = static_cast<float>(i % 7) / 6.0f;
    if (bytes == 1) {
      image.data[i] = static_cast<unsigned char>(v * 255.0f);
    } else if (bytes == 2) {
      const uint16_t w = static_cast<uint16_t>(v * 65535.0f);
      std::memcpy(&image.data[i * 2], &w, 2);
    } else {
      std::memcpy(&image.data[i * 4], &v, 4);
    }
  }
  return image;
}

Bytes Written(const fs::path& scratch, const std::string& name, const EncodedImage& image) {
  const fs::path p = scratch / name;
  WriteImageFile(p.string(), image);
  return ReadAll(p);
}

// A valid OpenEXR file whose display window is the largest the tool accepts,
// with a 1 x 1 data window and many channels: a few hundred bytes on disk.
Bytes WideDisplayManyChannels(const fs::path& scratch, int channels) {
  OIIO::ImageSpec spec(1, 1, channels, OIIO::TypeDesc::HALF);
  spec.full_x = 0;
  spec.full_y = 0;
  spec.full_width = 16384;
  spec.full_height = 16384;
  spec.channelnames.clear();
  for (int c = 0; c < channels; ++c) spec.channelnames.push_back("aux" + std::to_string(c) + ".R");
  const fs::path p = scratch / "wide.exr";
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(p.string());
  if (!out || !out->open(p.string(), spec)) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
  const std::vector<uint16_t> pixel(static_cast<size_t>(channels), 0x3c00);  // 1.0 in half
  out->write_image(OIIO::TypeDesc::HALF, pixel.data());
  out->close();
  return ReadAll(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s CORPUS_ROOT PIPL_FILE [FINDINGS_ROOT]\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  for (const char* t : {"core", "channels", "pipl", "image"}) fs::create_directories(root / t);
  const fs::path scratch = fs::temp_directory_path() / "velund-fuzz-seeds";
  fs::create_directories(scratch);

  // Images: 0 chooses .exr, 1 .png, 2 .tif.
  const fs::path image = root / "image";
  const Bytes exr = Written(scratch, "a.exr", Pattern(2, 2, SampleFormat::Float));
  ImageSeed(image, "exr-rgba-2x2", 0, exr);
  ImageSeed(image, "png8-3x2", 1, Written(scratch, "b.png", Pattern(3, 2, SampleFormat::UInt8)));
  const Bytes png16 = Written(scratch, "c.png", Pattern(2, 1, SampleFormat::UInt16));
  ImageSeed(image, "png16-2x1", 1, png16);
  ImageSeed(image, "tif8-1x3", 2, Written(scratch, "d.tif", Pattern(1, 3, SampleFormat::UInt8)));
  ImageSeed(image, "tif16-2x2", 2, Written(scratch, "e.tif", Pattern(2, 2, SampleFormat::UInt16)));
  {
    // A UV pass in auxiliary channels, in half floats.
    std::vector<ImagePlane> planes;
    for (const char* n : {"R", "G", "B", "A", "uv.R", "uv.G", "uv.B"})
      planes.push_back(ImagePlane{n, SampleFormat::Half, {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 0.125f}});
    const fs::path p = scratch / "f.exr";
    WriteExrPlanes(p.string(), 3, 2, planes);
    const Bytes aux = ReadAll(p);
    ImageSeed(image, "exr-aux-3x2", 0, aux);
    ImageSeed(image, "exr-aux-truncated", 0, Bytes(aux.begin(), aux.begin() + static_cast<long>(aux.size() / 2)));
  }
  ImageSeed(image, "png16-named-exr", 0, png16);  // content and extension disagree

  // The PiPL: the module's own, cut short, and with one length running past the end.
  const fs::path pipl = root / "pipl";
  const Bytes real = ReadAll(argv[2]);
  if (real.size() < 64) {
    std::fprintf(stderr, "no PiPL at %s\n", argv[2]);
    return 1;
  }
  WriteAll(pipl / "module", real);
  WriteAll(pipl / "module-truncated", Bytes(real.begin(), real.begin() + 100));
  Bytes longer = real;
  longer[10 + 12] = 0xF0;  // first property's length
  WriteAll(pipl / "module-length-past-end", longer);

  // The structured targets read any bytes; zeros give defaults, the rest is variety.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  for (const char* t : {"core", "channels"}) {
    WriteAll(root / t / "zeros", Bytes(64, 0));
    for (size_t n : {200, 1500}) {
      Bytes b(n);
      for (uint8_t& v : b) v = next();
      WriteAll(root / t / ("random-" + std::to_string(n)), b);
    }
  }
  if (argc == 4) {
    const fs::path findings = fs::path(argv[3]) / "image";
    fs::create_directories(findings);
    ImageSeed(findings, "exr-16384x16384-display-64-channels", 0, WideDisplayManyChannels(scratch, 64));
  }
  fs::remove_all(scratch);
  return 0;
}
