// JPEG files through TurboJPEG: 8-bit grey or RGB as libjpeg-turbo's default
// decoder gives them (the same decoder OpenImageIO's reader runs). CMYK and
// YCCK files are left to OpenImageIO's reader, which converts them itself.
#include <turbojpeg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/formats/FormatReader.h"

namespace {

// `size` is what InspectFile saw: a file that has shrunk since then fails here, one that has grown
// is read only up to that size. The unique_ptr closes the file on every way out, throws included.
std::vector<unsigned char> ReadWhole(const std::string& path, std::uint64_t size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw std::runtime_error(std::strerror(errno));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) throw std::runtime_error("cannot read the file");
  return bytes;
}

// Owns one decompressor for a scope. The handle is null when it could not be made, so users test
// it first. Don't copy one: both copies would destroy the same handle.
struct TjHandle {
  tjhandle handle = tjInitDecompress();
  ~TjHandle() {
    if (handle) tjDestroy(handle);
  }
};

// Keeps the compressed file and decodes the whole image at the first ReadRows; later calls only
// copy out of samples_. That first call fills samples_ without a lock, so threads must not share a
// reader unguarded.
class JpegReader final : public FormatReader {
 public:
  JpegReader(std::vector<unsigned char> bytes, int width, int height, int channels)
      : bytes_(std::move(bytes)), channels_(channels) {
    SourcePart part;
    // Both windows start at 0, 0, so a row's file coordinate is also its index in samples_.
    part.dataWindow = part.displayWindow = PixelArea{0, 0, width, height};
    static const char* const rgb[3] = {"R", "G", "B"};
    for (int c = 0; c < channels; ++c) {
      part.channels.push_back(ChannelInfo{channels == 1 ? "Y" : rgb[c], SampleFormat::UInt8, "uint8"});
    }
    part.colourTag = "sRGB";
    parts_.push_back(std::move(part));
  }

  const char* FormatName() const override { return "jpeg"; }
  FileKind Kind() const override { return FileKind::Jpeg; }

  void ReadRows(int part, int top, int bottom, int first, int end, float* out) override {
    const SourcePart& info = parts_.at(static_cast<std::size_t>(part));
    const std::size_t width = static_cast<std::size_t>(info.dataWindow.width);
    // Empty means not decoded yet. The opener refuses sizes of zero, so a decoded image is never
    // empty.
    if (samples_.empty()) Decode(info);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const std::size_t n = static_cast<std::size_t>(end - first);
    for (int y = top; y < bottom; ++y) {
      const unsigned char* row = samples_.data() + static_cast<std::size_t>(y) * width * channels;
      // For rows 10 to 12 and channels 1 to 3 of an RGB image 100 wide, row 11 is read from byte
      // 3300 and written from float 200.
      float* o = out + static_cast<std::size_t>(y - top) * width * n;
      for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < n; ++c) o[x * n + c] = static_cast<float>(row[x * channels + static_cast<std::size_t>(first) + c]) / 255.0f;
      }
    }
  }

 private:
  void Decode(const SourcePart& info) {
    TjHandle tj;
    if (!tj.handle) throw std::runtime_error("cannot start the JPEG decoder");
    const int width = info.dataWindow.width, height = info.dataWindow.height;
    // Widened before multiplying, so a large image does not overflow int.
    samples_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels_));
    // The pitch of 0 packs rows without padding, which the row offsets in ReadRows rely on.
    const int status = tjDecompress2(tj.handle, bytes_.data(), static_cast<unsigned long>(bytes_.size()), samples_.data(),
                                     width, 0, height, channels_ == 1 ? TJPF_GRAY : TJPF_RGB, 0);
    if (status != 0) {
      const std::string message = tjGetErrorStr2(tj.handle);
      // The decoder reads on over most damage, as other readers do; a file
      // that ends early would leave rows it never had, so that is an error.
      const bool truncated = message.find("remature end") != std::string::npos;
      // A non-zero status covers warnings too. Those other than a premature end keep the samples;
      // the search leaves out the P to match either case.
      if (tjGetErrorCode(tj.handle) != TJERR_WARNING || truncated) {
        // Without this the next ReadRows would take the partial image for a decoded one.
        samples_.clear();
        throw std::runtime_error(truncated ? "the file ends before its last row" : message);
      }
    }
  }

  std::vector<unsigned char> bytes_;
  int channels_ = 3;
  // channels_ bytes a pixel, top row first.
  std::vector<unsigned char> samples_;
};

}  // namespace

std::unique_ptr<FormatReader> OpenJpegReader(const std::string& path, const FileFacts& facts) {
  std::vector<unsigned char> bytes = ReadWhole(path, facts.size);
  TjHandle tj;
  if (!tj.handle) throw std::runtime_error("cannot start the JPEG decoder");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                          &colourspace) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj.handle));
  }
  if (width <= 0 || height <= 0) throw std::runtime_error("bad image size");
  // Null rather than an error: the file is sound, but not for this reader.
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) return nullptr;
  // Anything but grey is decoded to RGB. The bytes move into the reader, which makes its own
  // handle when it decodes.
  return std::make_unique<JpegReader>(std::move(bytes), width, height, colourspace == TJCS_GRAY ? 1 : 3);
}
