#include "cli/ImageFile.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "cli/ExrCheck.h"
#include "cli/ParallelRows.h"
#include "cli/Text.h"
#include "cli/ThreadRoom.h"
#include "cli/WholeFile.h"
#include "cli/formats/FormatReader.h"
#include "cli/formats/NativeImage.h"
#include "cli/formats/Writers.h"

namespace fs = std::filesystem;

namespace {

// Files are decoded and encoded on the run's threads (ToolThreads): the
// library's own pool (its conversions) and OpenEXR's line-block threads
// ("exr_threads", which sets OpenEXR's global pool) follow --threads. A pool
// gets one thread fewer than the count, since its caller works or waits
// meanwhile; one thread means no pool ("exr_threads" -1: OpenEXR decodes on
// the calling thread). Under an address-space limit the pools get only the
// threads that can start (see ThreadRoom.h). No value depends on it.
void ConfigureLibrary() {
  static std::mutex mutex;
  static int configured = -1;
  const int wanted = ToolThreadsSetting();
  const std::lock_guard<std::mutex> lock(mutex);
  if (configured == wanted) return;
  int helpers = ToolThreads() - 1;
  // The library's pool starts with at least one thread, however it is set;
  // OpenEXR's pool gets as many helpers again.
  const int room = StartableThreads(std::max(helpers, 1) + helpers);
  if (room < 1) {
    throw std::runtime_error(Concat("cannot start the image library's threads: ",
                                    AddressSpaceLimited() ? "the address-space limit (ulimit -v) leaves no room"
                                                          : "the system has none to give"));
  }
  if (room < std::max(helpers, 1) + helpers) helpers = std::max(0, (room - 1) / 2);
  // The library starts its pool at its default size (every core of the
  // machine, whatever the process's affinity) the first time it is used,
  // even to be resized: its own variable sets that size, also for a process
  // bound to fewer cores (taskset, a farm slot's cpuset).
  const bool fewerCores = ToolThreads() < static_cast<int>(std::thread::hardware_concurrency());
  if (configured < 0 && (wanted > 0 || AddressSpaceLimited() || fewerCores)) {
    ::setenv("OPENIMAGEIO_THREADS", std::to_string(helpers + 1).c_str(), 1);
  }
  configured = wanted;
  const bool allCores = wanted == 0 && !AddressSpaceLimited() && !fewerCores;
  OIIO::attribute("threads", allCores ? 0 : helpers + 1);
  OIIO::attribute("exr_threads", allCores ? 0 : helpers == 0 ? -1 : helpers);
}

// OpenImageIO's messages may span lines; the tool reports one line.
std::string OneLine(std::string text) {
  // Line breaks become spaces before the trim, so a trailing newline disappears as well. Text over
  // 300 characters is cut there and gets "..." after it.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > 300) text = Concat(text.substr(0, 300), "...");
  return text.empty() ? std::string("unknown error") : text;
}

// Throws runtime_error, which WithReadErrors lets through unchanged, so the path is not put in
// front of the message twice.
[[noreturn]] void ReadFailure(const std::string& path, const std::string& reason) {
  throw std::runtime_error(Concat("cannot read '", path, "': ", OneLine(reason)));
}

[[noreturn]] void WriteFailure(const std::string& path, const std::string& reason) {
  throw std::runtime_error(Concat("cannot write '", path, "': ", OneLine(reason)));
}

// Types without a counterpart, such as 32-bit integers, become Other; ChannelsOf keeps their type
// name beside it, so they can still be described.
SampleFormat FormatOf(OIIO::TypeDesc type) {
  if (type == OIIO::TypeDesc::UINT8) return SampleFormat::UInt8;
  if (type == OIIO::TypeDesc::UINT16) return SampleFormat::UInt16;
  if (type == OIIO::TypeDesc::HALF) return SampleFormat::Half;
  if (type == OIIO::TypeDesc::FLOAT) return SampleFormat::Float;
  return SampleFormat::Other;
}

FileKind KindOfFormatName(const std::string& name) {
  if (name == "openexr") return FileKind::Exr;
  if (name == "png") return FileKind::Png;
  if (name == "tiff") return FileKind::Tiff;
  if (name == "jpeg") return FileKind::Jpeg;
  return FileKind::Other;
}

// Checks before OpenImageIO sees the file, so that the common failures get a
// plain reason instead of a decoder's message.
void CheckReadable(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) ReadFailure(path, "no such file");
  if (fs::is_directory(status)) ReadFailure(path, "is a directory");
  if (::access(path.c_str(), R_OK) != 0) ReadFailure(path, std::strerror(errno));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size == 0) ReadFailure(path, "empty file");
}

// The limits on what a read may make us hold. `target` is the area the
// image will cover: its samples count against the limit too.
// How many bytes of samples, as the library gives them, one byte of a file
// of these formats can hold at most (their run-length codes, a palette
// expanded, block codes), with room; 0: no bound (LZW, WebP, JPEG 2000).
double MaxSamplesPerFileByte(const std::string& format) {
  if (format == "sgi" || format == "psd" || format == "dpx" || format == "cineon") return 128.0;
  if (format == "hdr") return 512.0;  // runs of RGBE pixels, each three floats
  if (format == "targa" || format == "iff") return 256.0;
  if (format == "bmp") return 1024.0;  // RLE8: 255 palette pixels, three samples each, in 2 bytes
  if (format == "pnm" || format == "dds") return 64.0;
  return 0.0;
}

void CheckReadSize(const OIIO::ImageSpec& spec, const std::string& path, const PixelArea& target,
                   const std::string& format) {
  const std::int64_t dataPixels = std::int64_t{spec.width} * spec.height;
  if (spec.width <= 0 || spec.height <= 0 || dataPixels > MaxImagePixels) {
    ReadFailure(path, Concat("bad data window ", std::to_string(spec.width), " x ", std::to_string(spec.height),
                             dataPixels > MaxImagePixels
                                 ? Concat(": over the limit of ", std::to_string(MaxImagePixels), " pixels")
                                 : std::string()));
  }
  const std::int64_t channels = spec.nchannels > 0 ? spec.nchannels : 0;
  const std::int64_t targetPixels = std::int64_t{target.width} * target.height;
  if (std::max(dataPixels, targetPixels) > MaxImageSamples / std::max<std::int64_t>(channels, 1)) {
    const bool data = dataPixels >= targetPixels;
    ReadFailure(path, Concat(data ? "data window " : "", std::to_string(data ? spec.width : target.width), " x ",
                             std::to_string(data ? spec.height : target.height), " with ", std::to_string(channels),
                             " channels is over the limit of ", std::to_string(MaxImageSamples), " samples"));
  }
  // The library's readers allocate the declared image before they find the
  // file too short for it.
  std::error_code ec;
  const double fileBytes = static_cast<double>(fs::file_size(path, ec));
  const double declared = static_cast<double>(dataPixels) * static_cast<double>(channels) *
                          static_cast<double>(std::max<std::size_t>(spec.format.size(), 1));
  const double ratio = MaxSamplesPerFileByte(format);
  if (!ec && ratio > 0.0 && declared > fileBytes * ratio + 65536.0) {
    ReadFailure(path, Concat("the header declares ", std::to_string(spec.width), " x ", std::to_string(spec.height),
                             " pixels of ", std::to_string(channels), " channels, more than the file's ",
                             std::to_string(static_cast<std::uint64_t>(fileBytes)), " bytes hold"));
  }
}

// Integer files are read as stored and normalised here, so the values do
// not depend on the library's conversion.
bool Native8(const OIIO::ImageSpec& spec) {
  // channelformats is filled when channels differ in type, so it must be empty before the single
  // format can speak for all of them.
  return spec.channelformats.empty() && spec.format == OIIO::TypeDesc::UINT8;
}
bool Native16(const OIIO::ImageSpec& spec) {
  return spec.channelformats.empty() && spec.format == OIIO::TypeDesc::UINT16;
}

// Reads every channel of the data window into its own plane. `target` is the
// area the image will cover: its samples count against the limit too.
std::vector<std::vector<float>> ReadPlanes(OIIO::ImageInput& in, int subimage, const std::string& path,
                                           const PixelArea& target) {
  const OIIO::ImageSpec& spec = in.spec();
  const int channelCount = spec.nchannels;
  CheckReadSize(spec, path, target, in.format_name());
  const bool native8 = Native8(spec);
  const bool native16 = Native16(spec);
  const std::size_t pixels = static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height);
  const std::size_t samples = pixels * static_cast<std::size_t>(channelCount);

  std::vector<float> data(samples);
  bool ok = false;
  if (native8) {
    std::vector<std::uint8_t> raw(samples);
    ok = in.read_image(subimage, 0, 0, channelCount, OIIO::TypeDesc::UINT8, raw.data());
    for (std::size_t i = 0; ok && i < samples; ++i) data[i] = static_cast<float>(raw[i]) / 255.0f;
  } else if (native16) {
    std::vector<std::uint16_t> raw(samples);
    ok = in.read_image(subimage, 0, 0, channelCount, OIIO::TypeDesc::UINT16, raw.data());
    for (std::size_t i = 0; ok && i < samples; ++i) data[i] = static_cast<float>(raw[i]) / 65535.0f;
  } else {
    ok = in.read_image(subimage, 0, 0, channelCount, OIIO::TypeDesc::FLOAT, data.data());
  }
  if (!ok) ReadFailure(path, in.geterror());

  std::vector<std::vector<float>> planes(static_cast<std::size_t>(channelCount), std::vector<float>(pixels));
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < planes.size(); ++c) planes[c][i] = data[i * planes.size() + c];
  }
  return planes;
}

// `plane` covers `from`; the result covers `to`, 0 where `from` does not reach.
std::vector<float> MovePlane(const std::vector<float>& plane, const PixelArea& from, const PixelArea& to) {
  // Starts as all zeros, so just the overlap has to be copied. Both areas use the file's
  // coordinates and may have negative origins.
  std::vector<float> moved(static_cast<std::size_t>(to.width) * static_cast<std::size_t>(to.height), 0.0f);
  const PixelArea both = Intersect(from, to);
  const std::size_t fromWidth = static_cast<std::size_t>(from.width);
  const std::size_t toWidth = static_cast<std::size_t>(to.width);
  // A plane whose size does not match its area gives zeros, since the row offsets below would
  // otherwise run outside it.
  if (plane.size() != fromWidth * static_cast<std::size_t>(from.height)) return moved;
  for (std::int64_t y = both.y; y < std::int64_t{both.y} + both.height; ++y) {
    // Each offset is taken from its own area's corner. Moving a 100 x 50 area at (10, 5) onto a
    // 200 x 100 area at (0, 0), the first row is copied from index 0 to 5 * 200 + 10 = 1010.
    const std::size_t src =
        static_cast<std::size_t>(y - from.y) * fromWidth + static_cast<std::size_t>(both.x - from.x);
    const std::size_t dst = static_cast<std::size_t>(y - to.y) * toWidth + static_cast<std::size_t>(both.x - to.x);
    std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(src), both.width,
                moved.begin() + static_cast<std::ptrdiff_t>(dst));
  }
  return moved;
}

std::vector<ChannelInfo> ChannelsOf(const OIIO::ImageSpec& spec) {
  std::vector<ChannelInfo> channels;
  for (int c = 0; c < spec.nchannels; ++c) {
    // Gives the channel's own type when the types differ and the common one otherwise. A channel
    // without a name in the spec gets an empty name, so the result has one entry for each channel.
    const OIIO::TypeDesc type = spec.channelformat(c);
    std::string name =
        c < static_cast<int>(spec.channelnames.size()) ? spec.channelnames[static_cast<std::size_t>(c)] : std::string();
    channels.push_back(ChannelInfo{std::move(name), FormatOf(type), type.c_str()});
  }
  return channels;
}

// A damaged header must not make us walk an endless chain of subimages.
constexpr int MaxParts = 1024;

// An entry's position is its subimage number, which FindPart and later seeks depend on, so no part
// may be left out. The input is left at wherever the last seek put it, and a caller must seek
// again before reading.
std::vector<ImagePart> ListParts(OIIO::ImageInput& in) {
  std::vector<ImagePart> parts;
  for (int s = 0; s < MaxParts && in.seek_subimage(s, 0); ++s) {
    const OIIO::ImageSpec& spec = in.spec();
    ImagePart part;
    part.name = spec.get_string_attribute("oiio:subimagename");
    // A part without a display size is listed with the size of its data window.
    part.width = spec.full_width > 0 ? spec.full_width : spec.width;
    part.height = spec.full_height > 0 ? spec.full_height : spec.height;
    // A part with an unusable channel count stays in the list with no channels, which keeps the
    // numbering intact without allocating for a count taken from a bad header.
    if (spec.nchannels > 0 && spec.nchannels <= MaxImageSamples) part.channels = ChannelsOf(spec);
    parts.push_back(std::move(part));
  }
  return parts;
}

// The subimage a part selector names, or the file's one-line reason.
int FindPart(const std::vector<ImagePart>& parts, const std::string& path, const std::string& selector) {
  const int part = SelectPart(parts, selector);
  if (part < 0) ReadFailure(path, NoSuchPart(parts, selector));
  return part;
}

// The formats read through their own libraries first, then the others
// OpenImageIO reads, by content.
constexpr const char* kFormatsRead =
    "OpenEXR, PNG, JPEG, TIFF, DPX, Cineon, Radiance HDR, PSD, WebP, BMP, GIF, PNM, SGI, JPEG 2000, IFF, DDS, Targa";

FileFacts InspectChecked(const std::string& path) {
  try {
    return InspectFile(path);
  } catch (const std::runtime_error& e) {
    ReadFailure(path, e.what());
  }
}

// OpenImageIO's reader for the file: the one its content names.
std::string OiioFormatFor(const std::string& path) {
  const FileFacts facts = InspectChecked(path);
  switch (facts.format) {
    case MagicFormat::Exr:
      return "openexr";
    case MagicFormat::Png:
      return "png";
    case MagicFormat::Jpeg:
      return "jpeg";
    case MagicFormat::Tiff:
      return "tiff";
    case MagicFormat::Other:
      break;
  }
  if (facts.otherFormat.empty()) ReadFailure(path, Concat("not an image format velund reads (", kFormatsRead, ")"));
  return facts.otherFormat;
}

// The format's own reader, or null when OpenImageIO reads the file.
std::unique_ptr<FormatReader> OpenNative(const std::string& path) {
  const FileFacts facts = InspectChecked(path);
  try {
    return OpenFormatReader(path, facts);
  } catch (const std::bad_alloc&) {
    ReadFailure(path, "out of memory");
  } catch (const std::exception& e) {
    ReadFailure(path, e.what());
  }
}

// The native readers' reasons, with the file named.
template <typename Read>
auto NativeRead(const std::string& path, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::invalid_argument&) {
    throw;
  } catch (const std::bad_alloc&) {
    ReadFailure(path, "out of memory");
  } catch (const std::exception& e) {
    ReadFailure(path, e.what());
  }
}

std::unique_ptr<OIIO::ImageInput> OpenChecked(const std::string& path) {
  ConfigureLibrary();
  CheckReadable(path);

  // Straight colour stays straight: without this hint the reader premultiplies
  // PNG and unassociated TIFF data.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  // Only the reader the file's content names, never the library's
  // try-every-reader fallback.
  const std::string format = OiioFormatFor(path);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(format, false, &config);
  OIIO::ImageSpec opened;
  if (!in || !in->open(path, opened, config)) ReadFailure(path, in ? in->geterror() : OIIO::geterror());
  return in;
}

// The TIFF kinds OpenImageIO reads are decoded once through libtiff first:
// the library's whole read takes a strip cut short for a whole one.
void CheckTiffDecodes(FileKind kind, const std::string& path, int page) {
  if (kind != FileKind::Tiff) return;
  const std::string fault = TiffDecodeFault(path, page);
  if (!fault.empty()) ReadFailure(path, fault);
}

ImageData LoadChecked(const std::string& path, const std::string& partSelector, ReadArea read, bool withPixels) {
  std::unique_ptr<OIIO::ImageInput> in = OpenChecked(path);
  std::vector<ImagePart> parts = ListParts(*in);
  if (parts.empty()) ReadFailure(path, "no image in the file");
  const int part = FindPart(parts, path, partSelector);
  if (!in->seek_subimage(part, 0)) ReadFailure(path, in->geterror());

  const OIIO::ImageSpec spec = in->spec();
  if (spec.deep) ReadFailure(path, "deep images are not supported");
  if (spec.depth > 1) ReadFailure(path, "volume images are not supported");
  const PixelArea dataWindow{spec.x, spec.y, spec.width, spec.height};
  const PixelArea displayWindow = spec.full_width > 0 && spec.full_height > 0
                                      ? PixelArea{spec.full_x, spec.full_y, spec.full_width, spec.full_height}
                                      : dataWindow;
  const PixelArea target = read == ReadArea::DataWindow ? dataWindow : displayWindow;
  const std::string fault = WindowsFault(dataWindow, displayWindow, target);
  if (!fault.empty()) ReadFailure(path, fault);
  if (spec.nchannels <= 0) ReadFailure(path, "image has no channels");

  const std::string formatName = in->format_name();
  ImageData image = DescribedImage(path, formatName, KindOfFormatName(formatName), ChannelsOf(spec), std::move(parts),
                                   part, dataWindow, displayWindow);

  std::vector<std::vector<float>> planes;
  if (withPixels) {
    CheckTiffDecodes(image.kind, path, part);
    planes = ReadPlanes(*in, part, path, target);
  } else {
    CheckReadSize(spec, path, target, in->format_name());
    planes.resize(static_cast<std::size_t>(spec.nchannels));
  }
  in->close();
  image.pixelsRead = withPixels;

  // The readers mark straight colour.
  return AssembleImage(std::move(image), std::move(planes), spec.alpha_channel,
                       spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0,
                       spec.get_string_attribute("oiio:ColorSpace"), target);
}

std::string LowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // Changes ASCII letters alone and so does not depend on the locale: "shot.0001.EXR" gives
  // ".exr". A name that is nothing but ".exr" has no extension by the path rules and gives an
  // empty string.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

std::size_t BytesPerSample(SampleFormat format) {
  switch (format) {
    case SampleFormat::UInt8:
      return 1;
    case SampleFormat::UInt16:
      return 2;
    case SampleFormat::Float:
      return 4;
    default:
      return 0;
  }
}

// The writers' reasons, with the file named.
template <typename Encode>
SampleBytes NativeWrite(const std::string& path, Encode&& encode) {
  try {
    return encode();
  } catch (const std::bad_alloc&) {
    WriteFailure(path, "out of memory");
  } catch (const std::exception& e) {
    WriteFailure(path, e.what());
  }
}

SampleBytes EncodeChecked(const std::string& path, const EncodedImage& image,
                                         const OutputSettings& settings) {
  const FileKind kind = OutputKindForPath(path);
  const bool exr = kind == FileKind::Exr;
  const bool fits = exr ? image.format == SampleFormat::Float
                        : image.format == SampleFormat::UInt8 || image.format == SampleFormat::UInt16 ||
                              (kind == FileKind::Tiff && image.format == SampleFormat::Float);
  if (!fits) {
    throw std::invalid_argument(Concat("cannot write '", path, "': ", SampleFormatName(image.format),
                                       " samples do not fit a ", FileKindName(kind), " file"));
  }
  if (kind == FileKind::Png && image.premultiplied) {
    throw std::invalid_argument(Concat("cannot write '", path, "': PNG holds straight colour only"));
  }
  const std::size_t expected = static_cast<std::size_t>(std::max(image.width, 0)) *
                               static_cast<std::size_t>(std::max(image.height, 0)) * 4 * BytesPerSample(image.format);
  if (image.width <= 0 || image.height <= 0 || image.data.size() != expected) {
    throw std::invalid_argument(Concat("cannot write '", path, "': image data does not match its size"));
  }

  // Each format through its own library, encoded in memory for
  // WriteWholeFile: a file of ours appears only when every byte is on disk.
  return NativeWrite(path, [&] {
    if (kind == FileKind::Png) return EncodePng(image, settings);
    if (kind == FileKind::Tiff) return EncodeTiff(image, settings);
    const float* samples = reinterpret_cast<const float*>(image.data.data());
    const bool half = settings.exrType == ExrSampleType::Half;
    std::vector<ExrChannelSource> channels;
    for (std::size_t k = 0; k < 4; ++k) channels.push_back(ExrChannelSource{std::string(1, "RGBA"[k]), half, samples + k, 4});
    SampleBytes bytes = EncodeExr(image.width, image.height, channels, settings);
    // A block whose compression could not allocate is left out by the
    // library's pool with no error: such a file must not reach the disk.
    const std::string fault = ExrBlocksFault(bytes);
    if (!fault.empty()) throw std::runtime_error(Concat("the encoder left the file incomplete (", fault, ")"));
    return bytes;
  });
}

void WriteExrChecked(const std::string& path, int width, int height, const std::vector<ImagePlane>& planes) {
  if (OutputKindForPath(path) != FileKind::Exr) {
    throw std::invalid_argument(Concat("cannot write '", path, "': named channels need an .exr file"));
  }
  const std::size_t count =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  if (width <= 0 || height <= 0 || planes.empty()) {
    throw std::invalid_argument(Concat("cannot write '", path, "': no pixels or no channels"));
  }
  std::vector<ExrChannelSource> channels;
  for (const ImagePlane& plane : planes) {
    if (plane.values.size() != count) {
      throw std::invalid_argument(Concat("cannot write '", path, "': channel '", plane.name, "' does not match the size"));
    }
    channels.push_back(ExrChannelSource{plane.name, plane.format == SampleFormat::Half, plane.values.data(), 1});
  }
  WriteWholeFile(path, NativeWrite(path, [&] { return EncodeExr(width, height, channels, OutputSettings{}); }));
}

}  // namespace

namespace {

// Every failure of a read becomes one line naming the file.
template <typename Read>
auto WithReadErrors(const std::string& path, Read&& read) -> decltype(read()) {
  // The order of the handlers matters: runtime_error has to pass before the general handler, or
  // messages that already name the file would be wrapped again. A runtime_error thrown by the
  // caller's band function also passes unchanged.
  try {
    return read();
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::bad_alloc&) {
    ReadFailure(path, "out of memory");
  } catch (const std::exception& e) {
    ReadFailure(path, e.what());
  }
}

}  // namespace

ImageData LoadImageFile(const std::string& path, const std::string& part, ReadArea read, ReadPixels pixels) {
  return WithReadErrors(path, [&] {
    if (std::unique_ptr<FormatReader> native = OpenNative(path)) {
      return NativeRead(path, [&] { return LoadNativeImage(*native, path, part, read, pixels == ReadPixels::Yes); });
    }
    return LoadChecked(path, part, read, pixels == ReadPixels::Yes);
  });
}

ImageData LoadImageFileThroughOpenImageIO(const std::string& path, const std::string& part, ReadArea read,
                                          ReadPixels pixels) {
  return WithReadErrors(path, [&] { return LoadChecked(path, part, read, pixels == ReadPixels::Yes); });
}

namespace {

// Rows [y0, y1) of the image: each pixel's R, G, B, A as LoadImageFile (and
// a channel choice) would put them in its planes, interleaved, and its
// auxiliary planes' samples, interleaved in their order.
void PixelsOfRows(const ImageData& image, const OIIO::ImageSpec& spec, int firstChannel, int channelCount,
                  const std::vector<float>& stored, int storedTop, int y0, int y1, float* rgba, float* aux) {
  // Widened so that the row offsets below are computed in 64 bits.
  const std::int64_t width = image.width;
  const std::size_t auxCount = image.aux.size();
  // A chunk is a number of whole rows, at least one even when a row is wider than kPixelsPerChunk.
  // Each row's output position follows from r alone, so chunks write to separate parts of the
  // buffers and can run in any order.
  ForEachChunk(y1 - y0, std::max<std::int64_t>(kPixelsPerChunk / std::max<std::int64_t>(width, 1), 1),
               [&](std::int64_t first, std::int64_t end) {
                 for (std::int64_t r = first; r < end; ++r) {
                   const std::int64_t y = y0 + r;  // image row
                   const std::int64_t fileY = image.area.y + y;
                   const bool rowInData = fileY >= spec.y && fileY < std::int64_t{spec.y} + spec.height;
                   float* out = rgba + r * width * 4;
                   float* auxOut = aux + static_cast<std::size_t>(r * width) * auxCount;
                   for (std::int64_t x = 0; x < width; ++x, out += 4) {
                     const std::int64_t fileX = image.area.x + x;
                     const bool inData = rowInData && fileX >= spec.x && fileX < std::int64_t{spec.x} + spec.width;
                     // stored starts at file row storedTop, not at the top of the data window, and
                     // its rows are as wide as the data window. With storedTop 100, spec.x 10,
                     // width 1920 and 3 channels, the pixel at row 102, column 15 starts at (2 *
                     // 1920 + 5) * 3 = 11535. Outside the data the pointer is null and is not
                     // followed.
                     const float* px =
                         inData ? stored.data() + ((fileY - storedTop) * spec.width + (fileX - spec.x)) * channelCount
                                : nullptr;
                     for (std::size_t k = 0; k < 4; ++k) {
                       // File channel numbers are shifted by firstChannel because stored begins
                       // with that channel.
                       const int c = image.rgbaSource[k];
                       // Outside the data window every sample is 0; a missing
                       // alpha is 1 inside it, a missing colour 0.
                       out[k] = !inData ? 0.0f : c >= 0 ? px[c - firstChannel] : k == 3 ? 1.0f : 0.0f;
                     }
                     for (std::size_t j = 0; j < auxCount; ++j)
                       *auxOut++ = inData ? px[image.aux[j].channel - firstChannel] : 0.0f;
                   }
                 }
               });
}

void ReadImageRowsChecked(const ImageData& image, const std::function<void(int, int, const float*, const float*)>& band,
                          std::int64_t bandPixels) {
  const std::string& path = image.path;
  std::unique_ptr<OIIO::ImageInput> in = OpenChecked(path);
  if (!in->seek_subimage(image.part, 0)) ReadFailure(path, in->geterror());
  const OIIO::ImageSpec spec = in->spec();
  if (PixelArea{spec.x, spec.y, spec.width, spec.height} != image.dataWindow ||
      spec.nchannels != static_cast<int>(image.channels.size()) || spec.deep || spec.depth > 1) {
    ReadFailure(path, "the file changed while it was read");
  }
  CheckReadSize(spec, path, image.area, in->format_name());
  CheckTiffDecodes(image.kind, path, image.part);
  std::vector<int> taken(image.rgbaSource.begin(), image.rgbaSource.end());
  for (const ImagePlane& plane : image.aux) {
    if (plane.channel < 0) throw std::invalid_argument("an auxiliary plane that is no channel of the file");
    taken.push_back(plane.channel);
  }
  for (const int c : taken) {
    if (c >= spec.nchannels) ReadFailure(path, "the file changed while it was read");
  }
  // Every channel, as the whole read reads them: the library's reads of a
  // few channels of a damaged file give other samples than its reads of all.
  const int first = 0, last = spec.nchannels - 1;
  const int count = last - first + 1;
  const bool native8 = Native8(spec);
  const bool native16 = Native16(spec);
  const OIIO::TypeDesc type = native8    ? OIIO::TypeDesc::UINT8
                              : native16 ? OIIO::TypeDesc::UINT16
                                         : OIIO::TypeDesc::FLOAT;
  // The file is read whole, once, as LoadImageFile reads it, and handed over
  // in bands: the library's band reads have given other samples than its
  // whole read (of a few channels, of fewer bits than a byte a sample) and,
  // in its SGI reader, written past the band on a damaged file. Only the
  // rarer formats come here; the common ones are read a band at a time by
  // their own libraries.
  const std::int64_t bandRows = std::clamp<std::int64_t>(bandPixels / std::max(image.width, 1), 1, image.height);
  const std::size_t samples =
      static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height) * static_cast<std::size_t>(count);
  std::vector<float> stored(samples);
  {
    std::vector<unsigned char> native(type == OIIO::TypeDesc::FLOAT ? 0 : samples * type.size());
    void* into = native.empty() ? static_cast<void*>(stored.data()) : static_cast<void*>(native.data());
    if (!in->read_image(image.part, 0, first, last + 1, type, into)) ReadFailure(path, in->geterror());
    if (native8) {
      for (std::size_t i = 0; i < samples; ++i) stored[i] = static_cast<float>(native[i]) / 255.0f;
    } else if (native16) {
      for (std::size_t i = 0; i < samples; ++i) {
        std::uint16_t v;
        std::memcpy(&v, native.data() + i * 2, 2);
        stored[i] = static_cast<float>(v) / 65535.0f;
      }
    }
  }
  const std::size_t bandSize = static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(image.width);
  std::vector<float> rgba(bandSize * 4);
  std::vector<float> aux(bandSize * image.aux.size());
  for (std::int64_t y0 = 0; y0 < image.height; y0 += bandRows) {
    const std::int64_t y1 = std::min<std::int64_t>(y0 + bandRows, image.height);
    PixelsOfRows(image, spec, first, count, stored, spec.y, static_cast<int>(y0), static_cast<int>(y1), rgba.data(),
                 aux.data());
    band(static_cast<int>(y0), static_cast<int>(y1), rgba.data(), image.aux.empty() ? nullptr : aux.data());
  }
  in->close();
}

}  // namespace

void ReadImageRows(const ImageData& image,
                   const std::function<void(int y0, int y1, const float* rgba, const float* aux)>& band,
                   std::int64_t bandPixels) {
  WithReadErrors(image.path, [&] {
    if (std::unique_ptr<FormatReader> native = OpenNative(image.path)) {
      NativeRead(image.path, [&] { ReadNativeRows(*native, image, band, bandPixels); });
    } else {
      ReadImageRowsChecked(image, band, bandPixels);
    }
  });
}

ImageData PlaceImage(ImageData image, const PixelArea& area) {
  const PixelArea from = image.area;
  if (area == from) return image;
  // Without pixels just the geometry changes; the empty planes stay empty instead of being filled
  // with zeros.
  if (image.pixelsRead) {
    for (std::vector<float>& plane : image.rgba) plane = MovePlane(plane, from, area);
    for (ImagePlane& plane : image.aux) plane.values = MovePlane(plane.values, from, area);
  }
  // The old cover is turned into file coordinates, cut to the new area, then made relative to it.
  // Placing a fully covered 100 x 50 area at (10, 5) onto 200 x 100 at (0, 0) gives left 10, top
  // 5, right 110, bottom 55. Data cropped by one placement stays lost in the next, and the cover
  // shows that.
  const PixelArea cover = Intersect(PixelArea{from.x + image.coverLeft, from.y + image.coverTop,
                                              image.coverRight - image.coverLeft, image.coverBottom - image.coverTop},
                                    area);
  // With no overlap all four edges become 0, which gives one form for an empty cover.
  const bool covered = cover.width > 0 && cover.height > 0;
  image.coverLeft = covered ? cover.x - area.x : 0;
  image.coverTop = covered ? cover.y - area.y : 0;
  image.coverRight = covered ? image.coverLeft + cover.width : 0;
  image.coverBottom = covered ? image.coverTop + cover.height : 0;
  image.area = area;
  image.width = area.width;
  image.height = area.height;
  return image;
}

std::vector<ImagePart> ReadImageParts(const std::string& path) {
  return WithReadErrors(path, [&] {
    if (std::unique_ptr<FormatReader> native = OpenNative(path)) return NativeParts(*native);
    std::unique_ptr<OIIO::ImageInput> in = OpenChecked(path);
    return ListParts(*in);
  });
}

int SelectPart(const std::vector<ImagePart>& parts, const std::string& selector) {
  if (selector.empty()) return 0;
  const bool digits = selector.size() <= 6 && std::all_of(selector.begin(), selector.end(),
                                                          [](char c) { return c >= '0' && c <= '9'; });
  for (std::size_t s = 0; s < parts.size(); ++s) {
    if (digits ? std::to_string(s) == selector : parts[s].name == selector) return static_cast<int>(s);
  }
  return -1;
}

std::string NoSuchPart(const std::vector<ImagePart>& parts, const std::string& selector) {
  const bool digits = selector.size() <= 6 && std::all_of(selector.begin(), selector.end(),
                                                          [](char c) { return c >= '0' && c <= '9'; });
  // Parts count from 0: a file of one part has part 0 only.
  const std::string has = parts.size() == 1 ? Concat("one part, part ", DescribeParts(parts))
                                            : Concat(std::to_string(parts.size()), " parts: ", DescribeParts(parts));
  return Concat("no part ", digits ? selector : Concat("\"", selector, "\""), " (the file has ", has, ")");
}

std::string DescribeParts(const std::vector<ImagePart>& parts) {
  std::string text;
  for (std::size_t s = 0; s < parts.size(); ++s) {
    // Two parts, the second without a name, give: 0 "beauty", 1.
    text += Concat(s ? ", " : "", std::to_string(s), parts[s].name.empty() ? "" : Concat(" \"", parts[s].name, "\""));
  }
  return text;
}

FileKind OutputKindForPath(const std::string& path) {
  // Decides by the name alone and touches no file. JPEG is recognised when reading but is not
  // among the output formats.
  const std::string ext = LowerExtension(path);
  if (ext == ".exr") return FileKind::Exr;
  if (ext == ".png") return FileKind::Png;
  if (ext == ".tif" || ext == ".tiff") return FileKind::Tiff;
  throw std::invalid_argument(Concat("cannot write '", path, "': ",
                                     ext.empty() ? std::string("no file extension")
                                                 : Concat("unknown output format '", ext, "'"),
                                     " (use .exr, .png, .tif or .tiff)"));
}

namespace {

// Our own errors pass as they are; anything else becomes a write failure naming the file.
template <typename Write>
void WithWriteErrors(const std::string& path, Write&& write) {
  // Unlike the read wrapper, this one also lets invalid_argument through, so a caller can tell a
  // request that cannot be met from a write that failed.
  try {
    write();
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::invalid_argument&) {
    throw;
  } catch (const std::bad_alloc&) {
    WriteFailure(path, "out of memory");
  } catch (const std::exception& e) {
    WriteFailure(path, e.what());
  }
}

}  // namespace

void WriteExrPlanes(const std::string& path, int width, int height, const std::vector<ImagePlane>& planes) {
  WithWriteErrors(path, [&] { WriteExrChecked(path, width, height, planes); });
}

// Nothing reaches the disk here: the path selects the format and is kept with the bytes for
// WriteEncodedFile. The two steps can therefore be run apart, and an encoding error leaves any
// existing file as it was.
EncodedFile EncodeImageFile(const std::string& path, const EncodedImage& image, const OutputSettings& settings) {
  EncodedFile file;
  file.path = path;
  WithWriteErrors(path, [&] { file.bytes = EncodeChecked(path, image, settings); });
  return file;
}

void WriteEncodedFile(const EncodedFile& file) {
  WithWriteErrors(file.path, [&] { WriteWholeFile(file.path, file.bytes); });
}

// Encoding finishes before the write begins, so the whole encoded file is in memory at that point.
void WriteImageFile(const std::string& path, const EncodedImage& image, const OutputSettings& settings) {
  WriteEncodedFile(EncodeImageFile(path, image, settings));
}
