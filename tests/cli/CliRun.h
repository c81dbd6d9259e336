// Running the velund command in-process and writing the small files the
// end-to-end tests render.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ImageFile.h"

namespace clitest {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

inline RunResult Velund(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RunResult r;
  r.code = RunVelund(args, out, err);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

// A fresh folder per test, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char pattern[] = "/tmp/velund-cli-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  // Every file in the folder, temporary ones included.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    return names;
  }
};

// Interleaved RGBA integer samples (0..255 or 0..65535) as an 8- or 16-bit PNG/TIFF.
inline void WriteIntegerImage(const std::string& path, int width, int height, const std::vector<unsigned>& rgba,
                              bool sixteen) {
  EncodedImage image;
  image.width = width;
  image.height = height;
  image.format = sixteen ? SampleFormat::UInt16 : SampleFormat::UInt8;
  image.data.resize(rgba.size() * (sixteen ? 2 : 1));
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (sixteen) {
      const auto v = static_cast<std::uint16_t>(rgba[i]);
      std::memcpy(&image.data[i * 2], &v, 2);
    } else {
      image.data[i] = static_cast<unsigned char>(rgba[i]);
    }
  }
  WriteImageFile(path, image);
}

// A size x size UV pass in R, G, B: U and V at the pixel centres, full coverage.
inline void WriteUvGradient(const std::string& path, int size) {
  const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  std::vector<float> u(count), v(count), one(count, 1.0f);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      u[static_cast<std::size_t>(y * size + x)] = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
      v[static_cast<std::size_t>(y * size + x)] = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
    }
  }
  WriteExrPlanes(path, size, size,
                 {{"R", SampleFormat::Float, u}, {"G", SampleFormat::Float, v}, {"B", SampleFormat::Float, one}});
}

inline std::vector<std::string> ModuleArgs() { return {"--module", VELUND_MODULE_PATH}; }

}  // namespace clitest
