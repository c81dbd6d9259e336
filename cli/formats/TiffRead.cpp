// TIFF files through libtiff: grey or RGB (with extra channels), 8- and
// 16-bit unsigned, 32-bit unsigned or float samples, in strips or tiles,
// contiguous or planar, any codec libtiff decodes. Every strip or tile must
// lie inside the file and decode whole: a cut file is an error, never rows
// of black. Other kinds (palettes, CMYK, YCbCr, bit depths under 8, signed
// samples, multi-page files) are left to OpenImageIO's TIFF reader.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Text.h"
#include "cli/formats/FormatReader.h"
#include "cli/formats/TiffMessages.h"

namespace {


// T must be exactly the type libtiff stores for the tag, such as uint16 for SamplesPerPixel and
// uint32 for RowsPerStrip: the pointer goes through a variadic call, so the compiler cannot catch
// a mismatch.
template <typename T>
T Field(TIFF* tif, ttag_t tag, T fallback) {
  T value = fallback;
  if (!TIFFGetFieldDefaulted(tif, tag, &value)) return fallback;
  return value;
}

// Filled by Describe and then read by CheckChunks, Decode and ReadRows. The tile sizes are set
// only for tiled files and rowsPerStrip only for stripped ones, all after CheckChunks has run,
// which therefore asks libtiff for the strip height itself.
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t channels = 1, bits = 8, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  std::uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
};

// Opens a TIFF for reading with libtiff's first error kept in `error` and
// its warnings dropped; null when libtiff cannot open it.
TIFF* OpenTiff(const std::string& path, std::string& error) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::bad_alloc();
  // The handler keeps the address of `error`, so that string must stay in place and outlive the
  // returned handle.
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropTiffWarning, nullptr);
  // The "m" turns memory mapping off, so libtiff reads the file through ordinary reads.
  TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// Open reads only the header and checks it. The first ReadRows decodes the whole image into
// samples_, and later calls convert from that buffer. The buffer is filled without a lock, so the
// first call must finish before another starts on the same reader.
class TiffReader final : public FormatReader {
 public:
  const char* FormatName() const override { return "tiff"; }
  FileKind Kind() const override { return FileKind::Tiff; }

  // Null when the file is of a kind this reader leaves to OpenImageIO.
  static std::unique_ptr<TiffReader> Open(const std::string& path, const FileFacts& facts) {
    // The reader exists before the file is opened because libtiff's error handler writes into its
    // error_ member. The constructor is private, which rules out make_unique.
    std::unique_ptr<TiffReader> reader(new TiffReader);
    reader->tif_ = OpenTiff(path, reader->error_);
    if (!reader->tif_) reader->FailInLibrary("not a TIFF file");
    if (!reader->Describe(facts.size)) return nullptr;
    // Messages about tags libtiff read over are no damage of the pixels.
    reader->error_.clear();
    return reader;
  }

  ~TiffReader() override {
    if (tif_) TIFFClose(tif_);
  }

  // Writes rows top to bottom - 1 and channels first to end - 1 to `out`, interleaved and without
  // padding: width * (end - first) floats a row. Integer samples are scaled to 0..1; float samples
  // pass unchanged, including values outside that range. The row and channel ranges are the
  // caller's to keep within the image.
  void ReadRows(int part, int top, int bottom, int first, int end, float* out) override {
    const SourcePart& info = parts_.at(static_cast<std::size_t>(part));
    // Width and height are never 0 here, so an empty buffer can only mean that nothing has been
    // decoded yet.
    if (samples_.empty()) Decode();
    const std::size_t width = layout_.width, channels = layout_.channels;
    const std::size_t bytes = layout_.bits / 8;
    const std::size_t n = static_cast<std::size_t>(end - first);
    for (int y = top; y < bottom; ++y) {
      const unsigned char* row = samples_.data() + static_cast<std::size_t>(y - info.dataWindow.y) * width * channels * bytes;
      float* o = out + static_cast<std::size_t>(y - top) * width * n;
      for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < n; ++c) {
          // For three 16-bit channels, x = 5, first = 1 and c = 0 give byte (5 * 3 + 1) * 2 = 32
          // of the row.
          const unsigned char* s = row + (x * channels + static_cast<std::size_t>(first) + c) * bytes;
          float v = 0.0f;
          if (bytes == 1) {
            v = static_cast<float>(*s) / 255.0f;
          } else if (bytes == 2) {
            // The buffer holds plain bytes, so samples are copied out instead of read through a
            // cast pointer. libtiff has already put them in the machine's byte order.
            std::uint16_t u;
            std::memcpy(&u, s, 2);
            v = static_cast<float>(u) / 65535.0f;
          } else if (layout_.format == SAMPLEFORMAT_IEEEFP) {
            std::memcpy(&v, s, 4);
          } else {
            std::uint32_t u;
            std::memcpy(&u, s, 4);
            // As a float 4294967295 rounds to 2^32, so the factor is 2^-32. The largest sample
            // rounds up the same way and gives exactly 1.0; 2147483648 gives 0.5.
            v = static_cast<float>(u) * (1.0f / 4294967295.0f);
          }
          o[x * n + c] = v;
        }
      }
    }
  }

 private:
  TiffReader() = default;

  [[noreturn]] void Fail(const std::string& reason) { throw std::runtime_error(reason); }
  // A failure inside libtiff: its own first message says more.
  [[noreturn]] void FailInLibrary(const std::string& reason) {
    throw std::runtime_error(error_.empty() ? reason : error_);
  }

  // Fills layout_ and the single part. False leaves the file to the other reader, while damage
  // throws. On true the first directory is current again, which Decode relies on.
  bool Describe(std::uint64_t fileSize) {
    TiffLayout& l = layout_;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &l.height)) {
      Fail("no image size");
    }
    l.channels = Field<std::uint16_t>(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Without the tag libtiff takes one bit a sample, as the standard says,
    // and OpenImageIO's reader eight: the two would decode different pixels,
    // neither of them the picture.
    if (!TIFFGetField(tif_, TIFFTAG_BITSPERSAMPLE, &l.bits)) Fail("damaged TIFF: no BitsPerSample tag");
    l.format = Field<std::uint16_t>(tif_, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    l.planar = Field<std::uint16_t>(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    l.compression = Field<std::uint16_t>(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The upper limit keeps both sizes valid as the ints of PixelArea.
    if (l.width == 0 || l.height == 0 || l.width > INT32_MAX || l.height > INT32_MAX) Fail("bad image size");
    l.tiled = TIFFIsTiled(tif_) != 0;
    // Whichever reader decodes it, a file must hold what its header declares.
    CheckChunks(fileSize);
    std::uint16_t photometric = 0;
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    const bool sampleKind = (l.format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16 || l.bits == 32)) ||
                            (l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32);
    const bool colourKind = (photometric == PHOTOMETRIC_MINISBLACK && l.channels >= 1) ||
                            (photometric == PHOTOMETRIC_RGB && l.channels >= 3);
    if (!sampleKind || !colourKind) return false;
    // Further pages that are not reduced-resolution copies make a multi-page file.
    if (TIFFNumberOfDirectories(tif_) > 1) {
      // Directory 0 is the image itself, so the search starts at 1; the cap bounds the work on a
      // long chain of directories.
      for (tdir_t d = 1; d < TIFFNumberOfDirectories(tif_) && d < 1024; ++d) {
        if (!TIFFSetDirectory(tif_, d)) FailInLibrary("a damaged directory");
        // A directory without the tag counts as a full page. Returning with this directory still
        // current does no harm, since Open then drops the reader and closes the handle.
        if ((Field<std::uint32_t>(tif_, TIFFTAG_SUBFILETYPE, 0) & FILETYPE_REDUCEDIMAGE) == 0) return false;
      }
      if (!TIFFSetDirectory(tif_, 0)) Fail("a damaged directory");
    }
    // Asked only once the kind is known to be ours, so a file of another kind is handed over
    // whatever its codec.
    if (!TIFFIsCODECConfigured(l.compression)) Fail(Concat("compression ", std::to_string(l.compression), " is not supported"));
    if (l.tiled) {
      l.tileWidth = Field<std::uint32_t>(tif_, TIFFTAG_TILEWIDTH, 0);
      l.tileHeight = Field<std::uint32_t>(tif_, TIFFTAG_TILELENGTH, 0);
      if (l.tileWidth == 0 || l.tileHeight == 0) Fail("bad tile size");
    } else {
      // Without the tag libtiff reports a huge default, which the clamp turns into one strip of
      // the full height. The result must not be 0, or the row loop in Decode would never advance.
      l.rowsPerStrip = std::min(Field<std::uint32_t>(tif_, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
      if (l.rowsPerStrip == 0) l.rowsPerStrip = l.height;
    }

    SourcePart part;
    part.dataWindow = part.displayWindow = PixelArea{0, 0, static_cast<int>(l.width), static_cast<int>(l.height)};
    part.tiled = l.tiled;
    const SampleFormat format = l.bits == 8    ? SampleFormat::UInt8
                                : l.bits == 16 ? SampleFormat::UInt16
                                : l.format == SAMPLEFORMAT_IEEEFP ? SampleFormat::Float
                                                                  : SampleFormat::Other;
    const char* type = l.bits == 8 ? "uint8" : l.bits == 16 ? "uint16" : l.format == SAMPLEFORMAT_IEEEFP ? "float" : "uint";
    std::uint16_t extraCount = 0;
    std::uint16_t* extras = nullptr;
    // The array belongs to libtiff and lasts only while this directory is current, so it has to be
    // used before the EXIF directory is read below.
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
    const int colour = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    for (int c = 0; c < l.channels; ++c) {
      // Five RGB channels become R, G, B, A and channel4; three grey ones become Y, A and
      // channel2. The name A goes by position alone, whatever the extra samples tag says.
      std::string name = c < colour ? (colour == 1 ? "Y" : std::string(1, "RGB"[c])) : c == colour && c < 4 ? "A" : Concat("channel", std::to_string(c));
      part.channels.push_back(ChannelInfo{std::move(name), format, type});
    }
    // The first extra sample marked as alpha wins. For RGB with an unspecified extra followed by
    // an unassociated one, alphaChannel is 3 + 1 = 4.
    for (int e = 0; extras && e < extraCount && colour + e < l.channels; ++e) {
      if (extras[e] == EXTRASAMPLE_ASSOCALPHA || extras[e] == EXTRASAMPLE_UNASSALPHA) {
        part.alphaChannel = colour + e;
        part.unassociatedAlpha = extras[e] == EXTRASAMPLE_UNASSALPHA;
        break;
      }
    }
    // A grey or RGB image with one channel more and no alpha named.
    if (part.alphaChannel < 0 && l.channels == colour + 1) part.alphaChannel = colour;
    std::uint64_t exif = 0;
    if (TIFFGetField(tif_, TIFFTAG_EXIFIFD, &exif)) {
      // This makes the EXIF block libtiff's current directory, so the image's own must be selected
      // again afterwards, whether or not the read succeeded.
      if (TIFFReadEXIFDirectory(tif_, static_cast<toff_t>(exif))) {
        std::uint16_t space = 0;
        if (TIFFGetField(tif_, EXIFTAG_COLORSPACE, &space) && space == 1) part.colourTag = "sRGB";
      }
      error_.clear();  // a damaged EXIF block is no damage of the image
      if (!TIFFSetDirectory(tif_, 0)) Fail("a damaged directory");
    }
    parts_.push_back(std::move(part));
    return true;
  }

  // Every strip or tile inside the file, an uncompressed one whole, and a
  // compressed one no larger than its codec could pack into its bytes.
  void CheckChunks(std::uint64_t fileSize) {
    const TiffLayout& l = layout_;
    const ttag_t offsetsTag = l.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const ttag_t countsTag = l.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif_, offsetsTag, &offsets) || !TIFFGetField(tif_, countsTag, &counts) || !offsets || !counts) {
      Fail("no strip or tile offsets");
    }
    // For planar files these counts cover the chunks of every plane.
    const std::uint32_t chunks = l.tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    const std::uint64_t chunkBytes = static_cast<std::uint64_t>(l.tiled ? TIFFTileSize64(tif_) : TIFFStripSize64(tif_));
    if (chunkBytes == 0) Fail("bad strip or tile size");
    std::uint64_t packed = 0;
    for (std::uint32_t i = 0; i < chunks; ++i) {
      // Written as a subtraction because offset + count could wrap around. In a file of 1000
      // bytes, a chunk at 900 with 200 bytes fails, as 200 > 100.
      if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i]) {
        Fail(Concat(l.tiled ? "tile " : "strip ", std::to_string(i), " lies past the end of the file"));
      }
      packed += counts[i];
      if (l.compression == COMPRESSION_NONE && !l.tiled) {
        // An uncompressed strip holds its rows whole (the last one its remaining rows).
        const std::uint64_t rowsPerStrip = std::min<std::uint64_t>(Field<std::uint32_t>(tif_, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
        // Rounds up: 100 rows in strips of 32 make (100 + 31) / 32 = 4 strips a plane. In a planar
        // file strip 5 is then strip 1 of the second plane and starts at row 32, while strip 3
        // starts at row 96 and needs only 4 rows.
        const std::uint64_t stripsPerPlane = (l.height + std::max<std::uint64_t>(rowsPerStrip, 1) - 1) / std::max<std::uint64_t>(rowsPerStrip, 1);
        const std::uint64_t first = (i % std::max<std::uint64_t>(stripsPerPlane, 1)) * rowsPerStrip;
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, l.height - std::min<std::uint64_t>(first, l.height));
        const std::uint64_t bytes = rows ? static_cast<std::uint64_t>(TIFFVStripSize64(tif_, static_cast<std::uint32_t>(rows))) : 0;
        if (counts[i] < bytes) Fail(Concat("strip ", std::to_string(i), " is shorter than its rows"));
      } else if (l.compression == COMPRESSION_NONE && counts[i] < chunkBytes) {
        // Tiles at the right and bottom edges are stored padded to full size, so unlike strips
        // they get no allowance for a short last one.
        Fail(Concat("tile ", std::to_string(i), " is shorter than its pixels"));
      }
    }
    // At most a whole strip or tile for each (the last ones may be shorter).
    const double wanted = static_cast<double>(chunkBytes) * static_cast<double>(chunks);
    double ratio = 0.0;  // 0: no bound known
    switch (l.compression) {
      case COMPRESSION_NONE:
        // Checked chunk by chunk below: the last strip may be short.
        break;
      // A PackBits run turns two bytes into at most 128, hence 64.
      case COMPRESSION_PACKBITS:
        ratio = 64.0;
        break;
      case COMPRESSION_LZW:
      case COMPRESSION_DEFLATE:
      case COMPRESSION_ADOBE_DEFLATE:
        ratio = 2048.0;
        break;
      default:
        break;
    }
    // 1000 packed bytes of deflate allow 1000 * 2048 + 65536 = 2113536 bytes of pixels, so a
    // header declaring 30000 x 30000 RGB is refused here, before Decode allocates its buffer.
    // Codecs without a bound skip the test.
    if (ratio > 0.0 && wanted > static_cast<double>(packed) * ratio + (ratio > 1.0 ? 65536.0 : 0.0)) {
      Fail(Concat("the header declares ", std::to_string(l.width), " x ", std::to_string(l.height),
                  " pixels, more than the file's ", std::to_string(fileSize), " bytes hold"));
    }
  }

  // The whole image, contiguous, every strip or tile decoded whole.
  void Decode() {
    const TiffLayout& l = layout_;
    const std::size_t bytes = l.bits / 8;
    const std::size_t pixelBytes = bytes * l.channels;
    const std::size_t rowBytes = static_cast<std::size_t>(l.width) * pixelBytes;
    std::vector<unsigned char> image(rowBytes * l.height);
    // Planar files store each channel in its own run of chunks, so a chunk pixel is one sample
    // there and a whole pixel otherwise.
    const std::size_t planes = l.planar == PLANARCONFIG_CONTIG ? 1 : l.channels;
    const std::size_t chunkPixelBytes = l.planar == PLANARCONFIG_CONTIG ? pixelBytes : bytes;
    const tmsize_t chunkSize = l.tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
    if (chunkSize <= 0) Fail("bad strip or tile size");
    std::vector<unsigned char> chunk(static_cast<std::size_t>(chunkSize));
    // A strip is treated as a tile of the full image width, so for strips the column loop runs
    // once.
    const std::uint32_t cw = l.tiled ? l.tileWidth : l.width;
    const std::uint32_t ch = l.tiled ? l.tileHeight : l.rowsPerStrip;
    for (std::size_t p = 0; p < planes; ++p) {
      for (std::uint32_t y0 = 0; y0 < l.height; y0 += ch) {
        for (std::uint32_t x0 = 0; x0 < l.width; x0 += cw) {
          const std::uint32_t rows = std::min(ch, l.height - y0);
          const std::uint32_t cols = std::min(cw, l.width - x0);
          tmsize_t got = 0;
          std::size_t expected = 0;
          if (l.tiled) {
            const ttile_t index = TIFFComputeTile(tif_, x0, y0, 0, static_cast<tsample_t>(p));
            got = TIFFReadEncodedTile(tif_, index, chunk.data(), chunkSize);
            // libtiff returns a tile whole with its padding, but the last strip only with the rows
            // it has: 4 rows of 10 RGB 8-bit pixels are 120 bytes.
            expected = static_cast<std::size_t>(chunkSize);
          } else {
            const tstrip_t index = TIFFComputeStrip(tif_, y0, static_cast<tsample_t>(p));
            got = TIFFReadEncodedStrip(tif_, index, chunk.data(), chunkSize);
            expected = static_cast<std::size_t>(rows) * cw * chunkPixelBytes;
          }
          // A codec can report an error and still return the full byte count, so a kept message
          // alone is a failure. This works because Open cleared the messages left from reading the
          // header.
          if (got < 0 || static_cast<std::size_t>(got) < expected || !error_.empty()) {
            FailInLibrary(Concat("cannot decode ", l.tiled ? "the tile" : "the strip", " at row ", std::to_string(y0)));
          }
          for (std::uint32_t r = 0; r < rows; ++r) {
            // Steps by the chunk's width, not by the columns copied. With a width of 100 and tiles
            // of 64, the second tile gives 36 pixels a row but its rows lie 64 apart.
            const unsigned char* src = chunk.data() + static_cast<std::size_t>(r) * cw * chunkPixelBytes;
            unsigned char* dst = image.data() + static_cast<std::size_t>(y0 + r) * rowBytes + static_cast<std::size_t>(x0) * pixelBytes;
            if (planes == 1) {
              std::memcpy(dst, src, static_cast<std::size_t>(cols) * pixelBytes);
            } else {
              // Spreads one plane into the interleaved image: for 16-bit RGB, pixel 2 of plane 1
              // goes from byte 4 of the source row to byte 2 * 6 + 2 = 14.
              for (std::uint32_t x = 0; x < cols; ++x) std::memcpy(dst + x * pixelBytes + p * bytes, src + x * bytes, bytes);
            }
          }
        }
      }
    }
    // Stored only after every chunk has decoded, so a throw leaves samples_ empty and no partial
    // image can be served.
    samples_ = std::move(image);
  }

  // Owned, and closed in the destructor's body, while error_ still exists for any message libtiff
  // sends on closing.
  TIFF* tif_ = nullptr;
  std::string error_;
  TiffLayout layout_;
  std::vector<unsigned char> samples_;
};

}  // namespace

// Decodes every strip or tile of one page, counted from 0, and throws the pixels away. Returns an
// empty string when all decode whole, otherwise the reason. It opens the file itself and shares no
// state with a TiffReader.
std::string TiffDecodeFault(const std::string& path, int page) {
  std::string error;
  TIFF* tif = OpenTiff(path, error);
  if (!tif) return error.empty() ? "not a TIFF file" : error;
  // Declared after `error`, so the handle closes before the string its handler writes to is
  // destroyed.
  const std::unique_ptr<TIFF, void (*)(TIFF*)> hold(tif, &TIFFClose);
  if (page < 0 || !TIFFSetDirectory(tif, static_cast<tdir_t>(page))) return "a damaged directory";
  error.clear();  // messages about tags read over
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const tmsize_t chunkSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (chunkSize <= 0) return "bad strip or tile size";
  std::uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // At least 1, even for a height of 0, because the next line divides by it.
  const std::uint32_t rowsPerStrip = std::max<std::uint32_t>(std::min(Field<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, height), height), 1);
  const std::uint32_t stripsPerPlane = height == 0 ? 1 : (height + rowsPerStrip - 1) / rowsPerStrip;
  std::vector<unsigned char> chunk(static_cast<std::size_t>(chunkSize));
  for (std::uint32_t i = 0; i < chunks; ++i) {
    tmsize_t expected = chunkSize;
    if (!tiled) {
      const std::uint32_t first = (i % stripsPerPlane) * rowsPerStrip;
      // The last strip of a plane is held only to its remaining rows: for 70 rows in strips of 32,
      // strip 2 starts at row 64 and needs 6.
      expected = TIFFVStripSize(tif, std::min(rowsPerStrip, height - std::min(first, height)));
    }
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, chunk.data(), chunkSize)
                               : TIFFReadEncodedStrip(tif, i, chunk.data(), chunkSize);
    // A failed read returns -1, which is below any expected size.
    if (got < expected || !error.empty()) {
      return error.empty() ? Concat(tiled ? "tile " : "strip ", std::to_string(i), " does not decode whole") : error;
    }
  }
  return {};
}

std::unique_ptr<FormatReader> OpenTiffReader(const std::string& path, const FileFacts& facts) {
  return TiffReader::Open(path, facts);
}
