// PNG files through libpng into memory: 8- or 16-bit RGBA, straight colour,
// zlib's default level as OpenImageIO's writer uses it; string attributes as
// text chunks under PNG's keywords, the date as the tIME chunk, a pixel
// aspect other than 1 as pHYs.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "cli/formats/Writers.h"

namespace {

// Shared by the callbacks and WriteAll through libpng's error and io pointers. `bytes` belongs to
// EncodePng and must outlive the write.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  SampleBytes* bytes = nullptr;
  char message[200] = {};
};

// The destructor sits here and not in the base, so both structures are freed on return and on each
// throw in EncodePng, while WriteAll sees plain data. `info` may still be null if its creation
// failed.
struct PngWriteHandles : PngWriteState {
  PngWriteHandles() = default;
  PngWriteHandles(const PngWriteHandles&) = delete;
  PngWriteHandles& operator=(const PngWriteHandles&) = delete;
  ~PngWriteHandles() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// libpng requires that an error handler does not return: this one keeps the message and jumps back
// to the setjmp in WriteAll.
void OnError(png_structp png, png_const_charp message) {
  PngWriteState* s = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
  PngWriteState* s = static_cast<PngWriteState*>(png_get_io_ptr(png));
  s->bytes->insert(s->bytes->end(), data, data + size);
}
// Memory needs no flush, but without a function of ours libpng would use its default, which treats
// the io pointer as a FILE.
void OnFlush(png_structp) {}

// The chunks hold bare pointers into strings owned by EncodePng. A zero xPerUnit means no pHYs
// chunk.
struct PngText {
  std::vector<png_text> chunks;
  bool hasTime = false;
  png_time time{};
  png_uint_32 xPerUnit = 0, yPerUnit = 0;
};

// Plain data only past setjmp: a long jump skips destructors.
bool WriteAll(PngWriteState* s, const EncodedImage* image, PngText* text, png_bytepp rows) {
  // Returns zero at first, and nonzero when OnError jumps here, with the message already stored.
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, OnWrite, OnFlush);
  const int depth = image->format == SampleFormat::UInt16 ? 16 : 8;
  png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), depth,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s->png, 6);
  if (!text->chunks.empty()) png_set_text(s->png, s->info, text->chunks.data(), static_cast<int>(text->chunks.size()));
  if (text->hasTime) png_set_tIME(s->png, s->info, &text->time);
  if (text->xPerUnit > 0) png_set_pHYs(s->png, s->info, text->xPerUnit, text->yPerUnit, PNG_RESOLUTION_UNKNOWN);
  // Text, time and aspect have to be set before this call to be written ahead of the image.
  png_write_info(s->png, s->info);
  if (depth == 16) png_set_swap(s->png);  // samples in native (little-endian) order
  png_write_image(s->png, rows);
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

SampleBytes EncodePng(const EncodedImage& image, const OutputSettings& settings) {
  PngText text;
  std::vector<std::string> keys, values;
  for (const HeaderAttribute& a : settings.attributes) {
    // Only attributes with exactly one string and no array length go on; the others are skipped
    // without an error.
    if (a.baseType != 13 || a.strings.size() != 1 || a.arrayLength != 0) continue;
    std::string key = a.name;
    if (key == "DateTime") {
      int year, month, day, hour, minute, second;
      // All six numbers are needed; a date that gives fewer is dropped and does not become text
      // either.
      if (std::sscanf(a.strings[0].c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) == 6) {
        text.hasTime = true;
        text.time.year = static_cast<png_uint_16>(year);
        text.time.month = static_cast<png_byte>(month);
        text.time.day = static_cast<png_byte>(day);
        text.time.hour = static_cast<png_byte>(hour);
        text.time.minute = static_cast<png_byte>(minute);
        text.time.second = static_cast<png_byte>(second);
      }
      continue;
    }
    if (key == "Artist") key = "Author";
    if (key == "DocumentName") key = "Title";
    if (key == "ImageDescription") key = "Description";
    // Tested after the renaming, so the length is that of the keyword written.
    if (key.empty() || key.size() > 79) continue;  // PNG's keyword limit
    keys.push_back(std::move(key));
    values.push_back(a.strings[0]);
  }
  // A separate pass, since the pointers taken here would dangle if `keys` or `values` still grew
  // and moved their strings.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = keys[i].data();
    t.text = values[i].data();
    t.text_length = values[i].size();
    text.chunks.push_back(t);
  }
  const float aspect = settings.layout.set ? settings.layout.pixelAspect : 1.0f;
  // Zero, negative and NaN aspects fail these tests and write nothing. The bounds keep yPerUnit
  // between about 10 and 1000000000, nonzero and within 32 bits.
  if (aspect != 1.0f && aspect > 1e-4f && aspect < 1e4f) {
    text.xPerUnit = 100000;
    // Pixels twice as wide as tall, aspect 2, get 100000 across and 200000 down per unit.
    text.yPerUnit = static_cast<png_uint_32>(std::lround(100000.0 * static_cast<double>(aspect)));
  }

  const std::size_t sample = image.format == SampleFormat::UInt16 ? 2 : 1;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4 * sample;
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  // The rows point straight into the image's data without a copy; the cast is there because
  // png_write_image takes non-const rows.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(image.data.data() + y * rowBytes);
  SampleBytes bytes;
  // Only a starting guess to save regrowth; OnWrite can go past it.
  bytes.reserve(image.data.size() / 2 + 4096);
  PngWriteHandles s;
  s.bytes = &bytes;
  // Cast to the base first, because OnError turns the void pointer back into a PngWriteState.
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<PngWriteState*>(&s), OnError, OnWarning);
  if (!s.png) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (!s.info) throw std::bad_alloc();
  if (!WriteAll(&s, &image, &text, rows.data())) throw std::runtime_error(s.message);
  return bytes;
}
