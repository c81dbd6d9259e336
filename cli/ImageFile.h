// Image files in and out: OpenEXR, PNG, JPEG and TIFF files through their own
// libraries (cli/formats/), the other formats through OpenImageIO.
//
// Reading takes one subimage (the first unless a part is named) at full
// resolution; every subimage of the file is listed. The image covers the
// file's display window (a texture: its picture) or its data window (a
// screen-space pass: the overscan beyond the display window and a crop render
// inside it are what was rendered); samples outside the data window read as 0
// in every channel (alpha included). Integer samples are normalised here, v / 255 or
// v / 65535 in single precision, and every channel remembers its stored format
// so that conversions can recover the exact file value.
//
// Pixels: R, G, B and A become the layer's pixels. For OpenEXR files they are
// the channels of exactly those names; a missing colour channel reads 0 and a
// missing alpha 1. Other formats map by position: one channel is grey, two are
// grey and alpha, three or more are R, G, B and the file's alpha channel (or
// the fourth channel). Auxiliary channels: every channel of an OpenEXR file,
// under its own name ("uv.R", and plain "R" too); other formats give none.
//
// Errors are std::runtime_error with one line that names the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/OutputSettings.h"
#include "cli/PixelArea.h"
#include "cli/PixelFormats.h"

struct ChannelInfo {
  std::string name;
  SampleFormat format = SampleFormat::Float;
  std::string typeName;  // the file's own type name, e.g. "half"
};

// One subimage of a file (an OpenEXR part), as its header describes it.
struct ImagePart {
  std::string name;  // the part's name; empty when it has none
  int width = 0;
  int height = 0;
  std::vector<ChannelInfo> channels;
};

struct ImagePlane {
  std::string name;
  SampleFormat format = SampleFormat::Float;
  std::vector<float> values;  // width * height, row 0 at the top
  int channel = -1;           // the file's channel it holds; -1 when made otherwise
};

struct ImageData {
  std::string path;
  FileKind kind = FileKind::Other;
  std::string formatName;  // the reader's name, e.g. "openexr"
  int width = 0;
  int height = 0;
  std::vector<ChannelInfo> channels;  // every channel of the file, in file order

  // The layer's pixels as four planes R, G, B, A; rgbaFormat says where each
  // came from (a missing channel carries the format of the first channel).
  std::array<std::vector<float>, 4> rgba;
  std::array<SampleFormat, 4> rgbaFormat{};
  std::array<int, 4> rgbaSource{-1, -1, -1, -1};  // channel index, -1 when missing
  // Colour is stored premultiplied by alpha (OpenEXR, TIFF with associated
  // alpha). Only colour layers are un-premultiplied, on conversion.
  bool alphaAssociated = false;
  // The colour space the file names for its pixels, as the reader reports it
  // (empty: none). For PNG and JPEG files without a tag the reader reports
  // "sRGB", for OpenEXR files "Linear".
  std::string colourTag;

  std::vector<ImagePlane> aux;  // OpenEXR only
  // False for an image read without its pixels (ReadPixels::No): every plane
  // is empty, and ReadImageRows reads them.
  bool pixelsRead = true;

  std::vector<ImagePart> parts;  // every subimage of the file, in file order
  int part = 0;                  // the one read
  // Where the data window covers the image (left, top inclusive; right,
  // bottom exclusive), in image coordinates: a missing alpha reads 1 there only.
  int coverLeft = 0, coverTop = 0, coverRight = 0, coverBottom = 0;

  // Where the image's pixels sit in the file's coordinates (its size is
  // width x height), and the file's two windows. PNG and TIFF files have one
  // window, 0, 0 and their size.
  PixelArea area;
  PixelArea displayWindow;
  PixelArea dataWindow;
};

// Which pixels of a file a read covers.
enum class ReadArea { DisplayWindow, DataWindow };

// Largest image accepted, in pixels (16384 x 16384): a corrupt header must not
// make the tool allocate without bound.
inline constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 28;
// Samples (pixels times channels) a file may make us hold: a header that
// declares a few pixels but many channels must not allocate gigabytes.
inline constexpr std::int64_t MaxImageSamples = std::int64_t{1} << 29;

enum class ReadPixels { Yes, No };

// `part` names the subimage: its index ("1") or its name; empty is the first.
// A part the file does not have is an error naming the parts it has.
// ReadPixels::No reads the description only (every check but the pixels').
ImageData LoadImageFile(const std::string& path, const std::string& part = {},
                        ReadArea read = ReadArea::DisplayWindow, ReadPixels pixels = ReadPixels::Yes);

// The same read through OpenImageIO's reader for the file's format, whatever
// the format: the reference the formats' own readers are tested against.
ImageData LoadImageFileThroughOpenImageIO(const std::string& path, const std::string& part = {},
                                          ReadArea read = ReadArea::DisplayWindow,
                                          ReadPixels pixels = ReadPixels::Yes);

// The samples of an image read without its pixels, as its planes would hold
// them (rgbaSource and each auxiliary plane's channel say where they come
// from), read from its file a band of rows at a time without holding the
// whole file's samples: band(y0, y1, rgba, aux) gets rows [y0, y1) as
// interleaved R, G, B, A, and its auxiliary planes' samples interleaved in
// their order (aux null when it has none). Errors as LoadImageFile's; a file
// whose header no longer matches is one.
// Bands of about this many pixels keep the decoder's threads busy.
inline constexpr std::int64_t kReadBandPixels = std::int64_t{1} << 19;
void ReadImageRows(const ImageData& image,
                   const std::function<void(int y0, int y1, const float* rgba, const float* aux)>& band,
                   std::int64_t bandPixels = kReadBandPixels);

// The image moved onto `area` (same coordinates): pixels outside the image's
// own area read 0 in every plane, the data window's cover is clipped to it.
ImageData PlaceImage(ImageData image, const PixelArea& area);

// The subimages of a file from its headers, without reading pixels.
std::vector<ImagePart> ReadImageParts(const std::string& path);

// "0 \"beauty\", 1 \"uv\"": the parts as messages name them.
std::string DescribeParts(const std::vector<ImagePart>& parts);

// The part a selector names ("" the first, digits an index, else a name), or -1.
int SelectPart(const std::vector<ImagePart>& parts, const std::string& selector);
// Why a selector names no part: "no part 3 (the file has one part, part 0)".
std::string NoSuchPart(const std::vector<ImagePart>& parts, const std::string& selector);

// An allocator whose value-less construct leaves a byte unset, so that
// resize() makes no zeroing pass over a fresh buffer: a frame's samples are
// then first written, and its fresh pages first touched, by the conversion's
// threads rather than zeroed on one. Whoever resizes writes every byte. (The
// core has its own for its arrays; the tool does not include the core.)
template <typename T>
struct SampleAllocator : std::allocator<T> {
  using value_type = T;
  SampleAllocator() = default;
  template <typename U>
  SampleAllocator(const SampleAllocator<U>&) noexcept {}
  template <typename U>
  struct rebind {
    using other = SampleAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using SampleBytes = std::vector<unsigned char, SampleAllocator<unsigned char>>;

// Interleaved RGBA samples ready for a file, in the file's sample type.
struct EncodedImage {
  int width = 0;
  int height = 0;
  SampleFormat format = SampleFormat::Float;  // UInt8, UInt16 or Float
  bool premultiplied = false;                 // colour stored as rgb * a
  SampleBytes data;                           // width * height * 4 samples, native byte order
};

// The file kind an output path asks for, by its extension (case-insensitive):
// .exr, .png, .tif, .tiff. Anything else throws std::invalid_argument naming the file.
FileKind OutputKindForPath(const std::string& path);

// Writes by extension, each format through its own library (OpenEXR,
// libpng, libtiff): OpenEXR takes Float samples (stored as the settings'
// sample type, with their codec), PNG UInt8 or UInt16, TIFF those or Float
// (PNG and TIFF straight colour, marked so). The file is encoded in memory and
// written whole as WriteWholeFile does: on any failure no file is left and the
// target is untouched.
void WriteImageFile(const std::string& path, const EncodedImage& image, const OutputSettings& settings = {});

// The same in two steps, so that a sequence can encode one frame while the
// file of the frame before goes to the disk: the file's bytes encoded in
// memory (every check of the image and the settings is here), then written
// whole. Both throw as WriteImageFile does.
struct EncodedFile {
  std::string path;
  SampleBytes bytes;
};
EncodedFile EncodeImageFile(const std::string& path, const EncodedImage& image, const OutputSettings& settings = {});
void WriteEncodedFile(const EncodedFile& file);

// Writes named planes (each width * height) as an OpenEXR file, half or float
// as each plane's format says (anything else as float), written whole the
// same way. Channel names are kept as given.
void WriteExrPlanes(const std::string& path, int width, int height, const std::vector<ImagePlane>& planes);
