/*
 * Walks a PNG file chunk by chunk, reading head, data and stored CRC in file order, and returns a
 * finished message at the first fault. The checks on a chunk by itself (type, length,
 * completeness, CRC) come before those on its place in the sequence, which rest on flags set by
 * earlier chunks. Of the data, only the IHDR's is interpreted; the rest just feeds the CRC, and
 * nothing is decompressed. The walk stops at IEND, so bytes behind it are not looked at.
 */
#include "cli/PngCheck.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "cli/Text.h"

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// libpng's default limits on the image size (png_set_user_limits).
constexpr std::uint32_t kMaxSide = 1000000;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

// The chunk CRC is zlib's CRC-32, without its pre- and post-inversion (the
// callers keep the PNG form: start at 0xFFFFFFFF, invert at the end).
std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  // zlib inverts its value on entry and exit. Undoing that here and after the loop lets calls be
  // chained: the caller's start of 0xFFFFFFFF becomes zlib's start of 0.
  uLong value = crc ^ 0xFFFFFFFFu;
  while (size > 0) {
    // zlib takes the size as a uInt, which may be narrower than size_t, so a larger buffer goes
    // through in pieces of at most 1 GiB.
    const uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    value = ::crc32(value, data, n);
    data += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(value) ^ 0xFFFFFFFFu;
}

std::uint32_t BigEndian32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool ValidDepthForColourType(unsigned depth, unsigned colourType) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// The fault of an IHDR's 13 bytes, or empty.
std::string IhdrFault(const unsigned char* d) {
  // The bytes in order: width (0-3), height (4-7), bit depth (8), colour type (9), compression
  // (10), filter (11), interlace (12).
  const std::uint32_t width = BigEndian32(d);
  const std::uint32_t height = BigEndian32(d + 4);
  if (width == 0 || height == 0) return "image has no pixels";
  if (width > kMaxSide || height > kMaxSide) {
    return Concat(std::to_string(width), " x ", std::to_string(height), " is over the limit of ",
                  std::to_string(kMaxSide), " pixels a side");
  }
  if (!ValidDepthForColourType(d[8], d[9])) return "damaged PNG: bad bit depth or colour type";
  if (d[10] != 0 || d[11] != 0 || d[12] > 1) return "damaged PNG: unknown compression, filter or interlace method";
  return {};
}

}  // namespace

std::string PngStructureFault(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char sig[8];
  // A file that cannot be opened or is shorter than the signature also counts as no PNG here and
  // gives no fault.
  if (!in.read(reinterpret_cast<char*>(sig), sizeof sig) || std::memcmp(sig, kSignature, sizeof sig) != 0) return {};

  bool first = true;
  bool palette = false;
  bool seenPlte = false;
  bool seenIdat = false;
  // Chunk data passes through this one 64 KiB buffer, so a length field claiming 2 GiB costs no
  // memory.
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return "damaged PNG: the file ends before its IEND chunk";
    const std::uint32_t length = BigEndian32(head);
    const unsigned char* type = head + 4;
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
      return "damaged PNG: bad chunk type";
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (length > kMaxChunkLength) return Concat("damaged PNG: bad length of the ", name, " chunk");

    // The IHDR's data is kept for its checks; other chunks only pass through the CRC.
    unsigned char ihdr[13] = {};
    // The CRC covers the type and the data but not the length field.
    std::uint32_t crc = CrcUpdate(0xFFFFFFFFu, type, 4);
    for (std::uint32_t left = length; left > 0;) {
      const std::size_t n = left < block.size() ? left : block.size();
      if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n)))
        return Concat("damaged PNG: the file ends inside the ", name, " chunk");
      // Thirteen bytes fit in the first block, so one copy has them all. An IHDR of another length
      // leaves the zeros and is refused by the length test below.
      if (name == "IHDR" && length == 13) std::memcpy(ihdr, block.data(), 13);
      crc = CrcUpdate(crc, block.data(), n);
      left -= static_cast<std::uint32_t>(n);
    }
    unsigned char stored[4];
    if (!in.read(reinterpret_cast<char*>(stored), sizeof stored))
      return Concat("damaged PNG: the file ends inside the ", name, " chunk");
    // Bit 5 of the first letter is its case: 'I' (0x49) has it clear and is critical, 't' (0x74)
    // has it set and is ancillary.
    const bool critical = (type[0] & 0x20) == 0;
    // libpng passes over an ancillary chunk with a bad CRC; a critical one stops it.
    if (critical && (crc ^ 0xFFFFFFFFu) != BigEndian32(stored)) return Concat("damaged PNG: CRC error in the ", name, " chunk");

    if (first) {
      if (name != "IHDR" || length != 13) return "damaged PNG: it does not start with an IHDR chunk";
      const std::string fault = IhdrFault(ihdr);
      if (!fault.empty()) return fault;
      palette = ihdr[9] == 3;
      first = false;
      continue;
    }
    if (name == "IHDR") return "damaged PNG: a second IHDR chunk";
    if (name == "PLTE") {
      if (seenIdat) return "damaged PNG: PLTE after the image data";
      // An entry is three bytes and a palette has at most 256 of them, hence 768. For other colour
      // types the PLTE's length is not judged.
      if (palette && (length == 0 || length > 768 || length % 3 != 0)) return "damaged PNG: bad PLTE chunk";
      seenPlte = true;
    } else if (name == "IDAT") {
      if (palette && !seenPlte) return "damaged PNG: no PLTE before the image data";
      seenIdat = true;
    } else if (name == "IEND") {
      if (!seenIdat) return "damaged PNG: no image data";
      return {};
    } else if (critical) {
      return Concat("damaged PNG: unknown critical chunk ", name);
    }
  }
}
