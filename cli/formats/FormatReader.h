// The readers of the formats the tool reads through their own libraries
// (OpenEXR, libpng, libjpeg-turbo, libtiff), behind one description of a file
// and one way of reading its rows, so that the image loading above them does
// not depend on the format.
//
// A reader describes every part (subimage) of its file as OpenImageIO would:
// the same channel order and names, sample formats, windows, alpha channel,
// alpha association and colour-space tag, so that a file reads the same
// whichever library reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/PixelArea.h"
#include "cli/PixelFormats.h"

struct SourcePart {
  std::string name;  // the part's name; empty when it has none
  PixelArea dataWindow;
  PixelArea displayWindow;
  std::vector<ChannelInfo> channels;  // in the order OpenImageIO lists them
  bool tiled = false;
  bool deep = false;
  int alphaChannel = -1;           // index into channels; -1: none
  bool unassociatedAlpha = false;  // straight colour (PNG, TIFF unassociated alpha)
  std::string colourTag;
};

class FormatReader {
 public:
  virtual ~FormatReader() = default;
  virtual const char* FormatName() const = 0;  // as OpenImageIO names it: "openexr", "png", ...
  virtual FileKind Kind() const = 0;
  const std::vector<SourcePart>& Parts() const { return parts_; }

  // Rows [top, bottom) of the part's data window (file coordinates, inside
  // it), channels [first, end), interleaved into `out` (width * rows *
  // (end - first) floats). 8- and 16-bit samples are normalised (v / 255,
  // v / 65535 in single precision), 32-bit unsigned ones v / 4294967295.
  // Throws std::runtime_error with the reason (no path) on any damage.
  virtual void ReadRows(int part, int top, int bottom, int first, int end, float* out) = 0;

  // The rows a read should cover at least to keep the decoder's threads
  // busy (OpenEXR: two chunks a thread); 0: any.
  virtual int PreferredRows(int /*part*/) const { return 0; }

 protected:
  std::vector<SourcePart> parts_;
};

// The format a file's first bytes name.
enum class MagicFormat { Exr, Png, Jpeg, Tiff, Other };
MagicFormat FormatByMagic(const unsigned char* bytes, std::size_t size);
// OpenImageIO's reader for the other formats users hand over as textures,
// by signature (DPX, Cineon, Radiance HDR, PSD, WebP, BMP, GIF, PNM, SGI,
// JPEG 2000, IFF, DDS) or, for Targa, which has none, by extension; empty
// for anything else.
std::string OtherFormatByMagic(const unsigned char* bytes, std::size_t size, const std::string& path);

// Refuses what cannot be read as an image file before any reader sees it:
// missing, unreadable, a directory, not a regular file (a FIFO, a device),
// empty. Returns the file's size and its format by its first bytes. Throws
// std::runtime_error with the reason (no path).
struct FileFacts {
  std::uint64_t size = 0;
  MagicFormat format = MagicFormat::Other;
  // For Other: OpenImageIO's name for the reader the bytes (or, for formats
  // without a signature, the extension) name; empty when none does.
  std::string otherFormat;
};
FileFacts InspectFile(const std::string& path);

// The reader for a file of one of the formats above (Other gives null).
// Opening reads the headers only. Throws std::runtime_error with the reason.
std::unique_ptr<FormatReader> OpenFormatReader(const std::string& path, const FileFacts& facts);

std::unique_ptr<FormatReader> OpenExrReader(const std::string& path, const FileFacts& facts);
std::unique_ptr<FormatReader> OpenPngReader(const std::string& path, const FileFacts& facts);
std::unique_ptr<FormatReader> OpenJpegReader(const std::string& path, const FileFacts& facts);
std::unique_ptr<FormatReader> OpenTiffReader(const std::string& path, const FileFacts& facts);
// Empty when every strip or tile of the TIFF's page decodes whole through
// libtiff, else the reason: the kinds left to OpenImageIO are held to it too,
// since that library's whole reads pass over a strip cut short.
std::string TiffDecodeFault(const std::string& path, int page);

// The thread count the OpenEXR reader and writer decode and encode chunks on
// (0: every core, the default).
void SetFormatThreads(int threads);
// For test programs: files whose first bytes are `magic` go to the
// OpenImageIO reader named `oiioFormat` (declared by the program). Before any read.
void AddFormatByMagicForTesting(const std::string& magic, const std::string& oiioFormat);
int FormatThreads();
// Sets OpenEXR's pool to FormatThreads() and returns that count.
int UseExrThreads();
