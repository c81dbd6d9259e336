// PNG files through libpng, with the transforms OpenImageIO's reader asks for
// (palette and bit depths under 8 expanded, transparency to alpha, 16-bit
// samples in native order) and no others: the samples are the file's, with
// no gamma applied, which libpng's simplified API would do.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/PngCheck.h"
#include "cli/Text.h"
#include "cli/formats/FormatReader.h"

namespace {

// What libpng's calls share across its long jumps: plain data only, as a
// long jump skips destructors.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = {};
  png_uint_32 width = 0, height = 0;
  int depth = 0, channels = 0;
  bool hasSrgb = false, hasGamma = false;
  double gamma = 0.0;
  png_int_32 xOffset = 0, yOffset = 0;
  std::size_t rowBytes = 0;
  std::size_t storedRowBytes = 0;  // as the file stores a row, before expansion
};

// Frees libpng's structures however the reader's construction ends.
struct PngHandles : PngState {
  PngHandles() = default;
  PngHandles(const PngHandles&) = delete;
  PngHandles& operator=(const PngHandles&) = delete;
  ~PngHandles() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void OnError(png_structp png, png_const_charp message) {
  PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool ReadHeader(PngState* s, std::FILE* file) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, file);
  png_read_info(s->png, s->info);
  s->storedRowBytes = png_get_rowbytes(s->png, s->info);
  png_set_expand(s->png);
  if (png_get_bit_depth(s->png, s->info) == 16) png_set_swap(s->png);  // the machines we build for are little-endian
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  s->width = png_get_image_width(s->png, s->info);
  s->height = png_get_image_height(s->png, s->info);
  s->depth = png_get_bit_depth(s->png, s->info);
  s->channels = png_get_channels(s->png, s->info);
  s->rowBytes = png_get_rowbytes(s->png, s->info);
  int intent = 0;
  s->hasSrgb = png_get_sRGB(s->png, s->info, &intent) != 0;
  s->hasGamma = png_get_gAMA(s->png, s->info, &s->gamma) != 0;
  s->xOffset = png_get_x_offset_pixels(s->png, s->info);
  s->yOffset = png_get_y_offset_pixels(s->png, s->info);
  return true;
}

bool ReadImage(PngState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  png_read_end(s->png, nullptr);
  return true;
}

// libpng's messages about damage inside the image data, in the words the
// structure check uses for the rest.
std::string ImageDataFault(const std::string& message) {
  if (message == "Not enough image data") return "damaged PNG: the image data ends before its last row";
  if (message == "bad adaptive filter value") return "damaged PNG: bad row filter in the image data";
  if (message.rfind("IDAT: ", 0) == 0) return Concat("damaged PNG: bad compressed image data (", message.substr(6), ")");
  return message;
}

// OpenImageIO's tag: the gamma rounded to hundredths, "linear" at 1.
std::string GammaTag(double fileGamma) {
  float g = static_cast<float>(1.0 / fileGamma);
  g = static_cast<float>(std::round(100.0 * static_cast<double>(g))) / 100.0f;
  if (g == 1.0f) return "linear";
  char text[32];
  std::snprintf(text, sizeof text, "Gamma%.2g", static_cast<double>(g));
  return text;
}

class PngReader final : public FormatReader {
 public:
  PngReader(const std::string& path, const FileFacts& facts) {
    // Damage libpng would stop at is found first, with a plain reason.
    const std::string fault = PngStructureFault(path);
    if (!fault.empty()) throw std::runtime_error(fault);
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw std::runtime_error(std::strerror(errno));
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<PngState*>(&state_), OnError, OnWarning);
    if (!state_.png) throw std::bad_alloc();
    state_.info = png_create_info_struct(state_.png);
    if (!state_.info) throw std::bad_alloc();
    if (!ReadHeader(&state_, file_.get())) throw std::runtime_error(state_.message);
    if (state_.width == 0 || state_.height == 0 || state_.width > INT32_MAX || state_.height > INT32_MAX) {
      throw std::runtime_error("bad image size");
    }
    // Deflate packs at most about 1032 bytes into one: a header declaring
    // more samples than its file could hold is damaged.
    const double rawBytes = static_cast<double>(state_.storedRowBytes + 1) * static_cast<double>(state_.height);
    if (rawBytes > static_cast<double>(facts.size) * 1100.0 + 65536.0) {
      throw std::runtime_error(Concat("the header declares ", std::to_string(state_.width), " x ",
                                      std::to_string(state_.height), " pixels, more than the file's ",
                                      std::to_string(facts.size), " bytes can hold"));
    }
    SourcePart part;
    const int w = static_cast<int>(state_.width), h = static_cast<int>(state_.height);
    part.dataWindow = PixelArea{state_.xOffset, state_.yOffset, w, h};
    part.displayWindow = PixelArea{0, 0, w, h};
    const SampleFormat format = state_.depth == 16 ? SampleFormat::UInt16 : SampleFormat::UInt8;
    const char* type = state_.depth == 16 ? "uint16" : "uint8";
    static const char* const names[4][4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
    if (state_.channels < 1 || state_.channels > 4) throw std::runtime_error("bad channel count");
    for (int c = 0; c < state_.channels; ++c) part.channels.push_back(ChannelInfo{names[state_.channels - 1][c], format, type});
    part.alphaChannel = state_.channels == 2 ? 1 : state_.channels == 4 ? 3 : -1;
    part.unassociatedAlpha = true;
    part.colourTag = state_.hasSrgb ? "sRGB" : state_.hasGamma && state_.gamma > 0.0 ? GammaTag(state_.gamma) : "sRGB";
    parts_.push_back(std::move(part));
  }

  const char* FormatName() const override { return "png"; }
  FileKind Kind() const override { return FileKind::Png; }

  void ReadRows(int part, int top, int bottom, int first, int end, float* out) override {
    const SourcePart& info = parts_.at(static_cast<std::size_t>(part));
    if (samples_.empty()) Decode();
    const std::size_t width = static_cast<std::size_t>(info.dataWindow.width);
    const std::size_t channels = static_cast<std::size_t>(state_.channels);
    const std::size_t n = static_cast<std::size_t>(end - first);
    for (int y = top; y < bottom; ++y) {
      const unsigned char* row = samples_.data() + static_cast<std::size_t>(y - info.dataWindow.y) * state_.rowBytes;
      float* o = out + static_cast<std::size_t>(y - top) * width * n;
      for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < n; ++c) {
          const std::size_t i = x * channels + static_cast<std::size_t>(first) + c;
          if (state_.depth == 16) {
            std::uint16_t v;
            std::memcpy(&v, row + i * 2, 2);
            o[x * n + c] = static_cast<float>(v) / 65535.0f;
          } else {
            o[x * n + c] = static_cast<float>(row[i]) / 255.0f;
          }
        }
      }
    }
  }

 private:
  // libpng decodes the whole image (interlaced files need every pass).
  void Decode() {
    samples_.resize(state_.rowBytes * state_.height);
    std::vector<png_bytep> rows(state_.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = samples_.data() + y * state_.rowBytes;
    if (!ReadImage(&state_, rows.data())) {
      samples_.clear();
      throw std::runtime_error(ImageDataFault(state_.message));
    }
  }

  PngHandles state_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
  std::vector<unsigned char> samples_;
};

}  // namespace

std::unique_ptr<FormatReader> OpenPngReader(const std::string& path, const FileFacts& facts) {
  return std::make_unique<PngReader>(path, facts);
}
