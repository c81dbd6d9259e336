// TIFF files through libtiff into memory: RGBA in contiguous strips of 32
// rows, deflated with a predictor, 8-, 16-bit or float samples; the alpha
// marked associated or not; the common string attributes as TIFF tags.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "cli/formats/TiffMessages.h"
#include "cli/formats/Writers.h"

namespace {

// The file libtiff writes to, passed to each callback as its handle. The position may lie past the
// end after a seek: a read there gives nothing, and a write fills the gap with zeros.
struct MemoryFile {
  SampleBytes bytes;
  std::size_t position = 0;
  std::string error;
};

tmsize_t OnRead(thandle_t h, void* data, tmsize_t size) {
  MemoryFile* f = static_cast<MemoryFile*>(h);
  // Reads stop at the end: with 100 bytes, position 90 and size 20 give 10. The inner min keeps
  // the unsigned subtraction from wrapping when the position is past the end.
  const std::size_t n = std::min(static_cast<std::size_t>(size), f->bytes.size() - std::min(f->position, f->bytes.size()));
  if (n) std::memcpy(data, f->bytes.data() + f->position, n);
  f->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t OnWrite(thandle_t h, void* data, tmsize_t size) {
  MemoryFile* f = static_cast<MemoryFile*>(h);
  // Overwrites bytes already there and grows the buffer only beyond them, so libtiff can seek back
  // and patch what it wrote earlier.
  f->position = PutBytesAt(f->bytes, f->position, data, static_cast<std::size_t>(size));
  return size;
}

toff_t OnSeek(thandle_t h, toff_t offset, int whence) {
  MemoryFile* f = static_cast<MemoryFile*>(h);
  // The offset is unsigned, so a step back arrives as a wrapped value and the sum wraps back: base
  // 100 with an offset of -20 gives 80.
  const std::uint64_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes.size() : 0;
  f->position = static_cast<std::size_t>(base + offset);
  return f->position;
}

// Nothing to release: EncodeTiff owns the MemoryFile and takes its bytes after the close.
int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Zero tells libtiff that mapping is not available, so it goes through OnRead.
int OnMap(thandle_t, void**, toff_t*) { return 0; }
void OnUnmap(thandle_t, void*, toff_t) {}


// Closes the handle when EncodeTiff throws. It must be declared after the MemoryFile, since
// closing can still call back into it.
struct TiffCloser {
  TIFF* tif = nullptr;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

}  // namespace

SampleBytes EncodeTiff(const EncodedImage& image, const OutputSettings& settings) {
  MemoryFile file;
  // Bytes per sample; any format other than UInt8 and UInt16 is taken as 4 bytes wide.
  const std::size_t sample = image.format == SampleFormat::UInt8 ? 1 : image.format == SampleFormat::UInt16 ? 2 : 4;
  file.bytes.reserve(image.data.size() / 2 + 4096);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &file.error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropTiffWarning, nullptr);
  TiffCloser closer;
  closer.tif = TIFFClientOpenExt("memory", "w", &file, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap, options);
  TIFFOpenOptionsFree(options);
  TIFF* tif = closer.tif;
  if (!tif) throw std::runtime_error(file.error.empty() ? "cannot start the TIFF encoder" : file.error);
  const std::uint32_t rowsPerStrip = 32;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<int>(sample * 8));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, image.format == SampleFormat::Float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Must follow the compression tag, because libtiff knows the predictor tag only once a codec
  // that has it is set.
  TIFFSetField(tif, TIFFTAG_PREDICTOR, image.format == SampleFormat::Float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  const std::uint16_t extra = image.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  const float aspect = settings.layout.set ? settings.layout.pixelAspect : 1.0f;
  // Pixel width over height is written as YResolution over XResolution, so an aspect of 2 gives 1
  // and 2 with no unit. An aspect that is not a number fails the range tests and writes no tags.
  if (aspect != 1.0f && aspect > 1e-4f && aspect < 1e4f) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, aspect);
  }
  for (const HeaderAttribute& a : settings.attributes) {
    // Attributes that are arrays or do not hold exactly one string are skipped without an error.
    if (a.baseType != 13 || a.strings.size() != 1 || a.arrayLength != 0) continue;
    static const std::pair<const char*, ttag_t> tags[] = {
        {"ImageDescription", TIFFTAG_IMAGEDESCRIPTION}, {"Artist", TIFFTAG_ARTIST},
        {"Copyright", TIFFTAG_COPYRIGHT},               {"DateTime", TIFFTAG_DATETIME},
        {"DocumentName", TIFFTAG_DOCUMENTNAME},         {"Make", TIFFTAG_MAKE},
        {"Model", TIFFTAG_MODEL},                       {"PageName", TIFFTAG_PAGENAME}};
    for (const auto& [name, tag] : tags) {
      // Names must match exactly, case included. When a name comes twice, the later value replaces
      // the earlier.
      if (a.name == name) TIFFSetField(tif, tag, a.strings[0].c_str());
    }
  }
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4 * sample;
  // libtiff's predictor works in place: each strip goes through a copy.
  std::vector<unsigned char> strip(rowBytes * rowsPerStrip);
  for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(image.height); y += rowsPerStrip) {
    const std::uint32_t rows = std::min<std::uint32_t>(rowsPerStrip, static_cast<std::uint32_t>(image.height) - y);
    // The last strip is cut to the rows left: for 100 rows it starts at y = 96 with 4 rows, which
    // at 10 UInt16 pixels a row is 4 * 80 = 320 bytes. The image data must be packed, with no
    // padding between rows.
    const std::size_t size = rows * rowBytes;
    std::memcpy(strip.data(), image.data.data() + y * rowBytes, size);
    if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(), static_cast<tmsize_t>(size)) < 0) {
      throw std::runtime_error(file.error.empty() ? "cannot encode a strip" : file.error);
    }
  }
  if (!TIFFWriteDirectory(tif)) throw std::runtime_error(file.error.empty() ? "cannot write the directory" : file.error);
  TIFFClose(tif);
  // Keeps the closer from closing the handle a second time.
  closer.tif = nullptr;
  // TIFFClose returns no status, so a failure while it flushes shows only here. Messages from the
  // unchecked TIFFSetField calls end up here too.
  if (!file.error.empty()) throw std::runtime_error(file.error);
  // The move is needed because a member of a local is not moved on return by itself and would be
  // copied.
  return std::move(file.bytes);
}
