/*
 * Checks that a single-part scan-line OpenEXR file in memory holds every block its offset table
 * points to. The header is walked for the data window and the compression, which together give the
 * number of blocks, and each offset is then followed to the block's own row and size. An empty
 * result means no fault was found or the layout is not judged here.
 */
#include "cli/ExrCheck.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "cli/Text.h"
#include "cli/formats/ExrLayout.h"

namespace {

// A cursor over little-endian bytes. Unsigned does not test bounds, so each read needs a Has
// first.
struct Reader {
  std::span<const unsigned char> bytes;
  std::size_t at = 0;

  // Subtracts instead of adding at + n, which could wrap for a huge n taken from the file.
  bool Has(std::size_t n) const { return n <= bytes.size() && at <= bytes.size() - n; }
  std::uint64_t Unsigned(std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v |= std::uint64_t{bytes[at + k]} << (8 * k);
    at += n;
    return v;
  }
  // A null-terminated string, empty when there is none.
  std::string_view Text() {
    const auto* start = reinterpret_cast<const char*>(bytes.data()) + at;
    const std::size_t left = bytes.size() - at;
    const void* end = std::memchr(start, 0, left);
    if (!end) {
      at = bytes.size();
      return {};
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - start);
    at += length + 1;
    return {start, length};
  }
};

}  // namespace

std::string ExrBlocksFault(std::span<const unsigned char> bytes) {
  Reader r{bytes};
  if (!r.Has(8) || r.Unsigned(4) != 20000630u) return "no OpenEXR header";
  const std::uint64_t version = r.Unsigned(4);
  constexpr std::uint64_t tiled = 0x200, deep = 0x800, multipart = 0x1000;
  if ((version & (tiled | deep | multipart)) != 0) return {};
  bool haveWindow = false, haveCompression = false;
  std::int64_t yMin = 0, yMax = -1;
  unsigned compression = 0;
  for (;;) {
    if (!r.Has(1)) return "the header ends early";
    const std::string_view name = r.Text();
    // An empty name is the lone null byte that ends the header.
    if (name.empty()) break;
    const std::string_view type = r.Text();
    if (!r.Has(4)) return "the header ends early";
    const std::uint64_t size = r.Unsigned(4);
    if (!r.Has(size)) return "the header ends early";
    const std::size_t value = r.at;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      // The box holds xMin, yMin, xMax, yMax in 4 bytes each, so the rows are at 4 and 12. The
      // 32-bit cast restores negative values.
      r.at = value + 4;
      yMin = static_cast<std::int32_t>(r.Unsigned(4));
      r.at = value + 12;
      yMax = static_cast<std::int32_t>(r.Unsigned(4));
      haveWindow = true;
    } else if (name == "compression" && type == "compression" && size == 1) {
      compression = static_cast<unsigned>(r.Unsigned(1));
      haveCompression = true;
    }
    // Steps over the whole value, whether it was read or not.
    r.at = value + size;
  }
  if (!haveWindow || !haveCompression || yMax < yMin) return "the header lacks its data window";
  const int lines = ExrLinesPerChunk(static_cast<int>(compression));
  if (lines == 0) return {};  // a codec newer than these: its blocks are not known here
  // Counts a last, partly filled block too: rows 0 to 1079 at 16 lines give 1079 / 16 + 1 = 68.
  const std::int64_t blocks = (yMax - yMin) / lines + 1;
  if (!r.Has(static_cast<std::size_t>(blocks) * 8)) return "the offset table ends early";
  const std::size_t tableEnd = r.at + static_cast<std::size_t>(blocks) * 8;
  for (std::int64_t k = 0; k < blocks; ++k) {
    const std::uint64_t offset = r.Unsigned(8);
    const std::int64_t y = yMin + k * lines;
    Reader block{bytes, static_cast<std::size_t>(offset)};
    // The offset comes from the file, so nothing is read through it until it lies behind the table
    // and leaves room for the 8-byte block head.
    bool whole = offset >= tableEnd && offset <= bytes.size() && block.Has(8);
    if (whole) {
      const auto blockY = static_cast<std::int32_t>(block.Unsigned(4));
      const std::uint64_t size = block.Unsigned(4);
      whole = blockY == y && size > 0 && block.Has(size);
    }
    if (!whole) return Concat("scan lines from ", std::to_string(y), " are missing");
  }
  return {};
}
