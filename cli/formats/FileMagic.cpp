/*
 * Sorts a file by its first 1024 bytes and turns away what cannot be read as an image. InspectFile
 * comes first: it checks the path, reads the head and asks FormatByMagic; only on Other does it go
 * on to OtherFormatByMagic and then DeclaredSize. The FileFacts it returns steer OpenFormatReader
 * to one of four openers, or to null. Two pieces of state outlive a call: the list of added test
 * signatures, which has no lock, and the atomic thread count.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/formats/FormatReader.h"

#include "cli/ParallelRows.h"

namespace {

// The size is tested first, so memcmp stays inside the bytes read. The length comes from the
// string_view: a signature holding a zero byte needs the sv suffix, as a plain literal would end
// at that zero.
bool Starts(const unsigned char* bytes, std::size_t size, std::string_view magic, std::size_t at = 0) {
  return size >= at + magic.size() && std::memcmp(bytes + at, magic.data(), magic.size()) == 0;
}

// A dot before the last slash belongs to a directory: "shots.v2/plate" has no extension, "a/B.TGA"
// gives "tga". Only A to Z are lowered, whatever the locale.
std::string LowerExtensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// 0 means not set, and FormatThreads then falls back to ToolThreads.
std::atomic<int> threadCount{0};

}  // namespace

MagicFormat FormatByMagic(const unsigned char* bytes, std::size_t size) {
  using namespace std::literals;
  if (Starts(bytes, size, "\x76\x2f\x31\x01"sv)) return MagicFormat::Exr;
  if (Starts(bytes, size, "\x89PNG\r\n\x1a\n"sv)) return MagicFormat::Png;
  if (Starts(bytes, size, "\xff\xd8\xff"sv)) return MagicFormat::Jpeg;
  // Both byte orders, each with '*' (42, classic TIFF) or '+' (43, BigTIFF) as the version. Cut at
  // its zero, "MM\0*" would match anything that starts with "MM".
  if (Starts(bytes, size, "II*\0"sv) || Starts(bytes, size, "MM\0*"sv) || Starts(bytes, size, "II+\0"sv) ||
      Starts(bytes, size, "MM\0+"sv)) {
    return MagicFormat::Tiff;
  }
  return MagicFormat::Other;
}

// Formats a test program adds: the first bytes and OpenImageIO's reader name.
std::vector<std::pair<std::string, std::string>>& TestFormats() {
  // Built on the first call, so it is ready even for a caller that runs during static
  // initialisation. Adding an entry while another thread walks the list would invalidate that
  // walk.
  static std::vector<std::pair<std::string, std::string>> formats;
  return formats;
}

std::string OtherFormatByMagic(const unsigned char* bytes, std::size_t size, const std::string& path) {
  using namespace std::literals;
  // Added signatures are tried first, so they win over the built-in ones below.
  for (const auto& [magic, format] : TestFormats()) {
    if (Starts(bytes, size, magic)) return format;
  }
  if (Starts(bytes, size, "SDPX") || Starts(bytes, size, "XPDS")) return "dpx";
  if (Starts(bytes, size, "\x80\x2a\x5f\xd7"sv) || Starts(bytes, size, "\xd7\x5f\x2a\x80"sv)) return "cineon";
  if (Starts(bytes, size, "#?RADIANCE") || Starts(bytes, size, "#?RGBE")) return "hdr";
  if (Starts(bytes, size, "8BPS")) return "psd";
  // RIFF is a general container; its type follows the four-byte length, at offset 8.
  if (Starts(bytes, size, "RIFF") && Starts(bytes, size, "WEBP", 8)) return "webp";
  if (Starts(bytes, size, "BM")) return "bmp";
  if (Starts(bytes, size, "GIF87a") || Starts(bytes, size, "GIF89a")) return "gif";
  // "P6\n" passes, "P7\n" and "PF\n" do not. The blank after the digit keeps out text that merely
  // begins with P and a digit.
  if (size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
      (bytes[2] == ' ' || bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == '\t')) {
    return "pnm";
  }
  if (Starts(bytes, size, "\x01\xda"sv)) return "sgi";
  // The first signature starts with zeros: without sv it would be empty and match every file.
  if (Starts(bytes, size, "\x00\x00\x00\x0cjP  "sv) || Starts(bytes, size, "\xff\x4f\xff\x51"sv)) return "jpeg2000";
  // Maya's IFF, as OpenImageIO reads and writes it: FOR4 ... CIMG.
  if ((Starts(bytes, size, "FOR4") && Starts(bytes, size, "CIMG", 8)) ||
      (Starts(bytes, size, "FORM") && Starts(bytes, size, "TBMP", 8))) {
    return "iff";
  }
  if (Starts(bytes, size, "DDS ")) return "dds";
  // Reached only when no signature matched, so a BMP named x.tga is still "bmp".
  const std::string ext = LowerExtensionOf(path);
  if (ext == "tga" || ext == "tpic") return "targa";
  return {};
}

namespace {

// Put together byte by byte, so neither alignment nor the host's byte order matters: 34 12 is
// 0x1234 here and 0x3412 in Be16. Widening to unsigned first keeps the shifts out of signed
// overflow.
std::uint32_t Le16(const unsigned char* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t Be16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }
std::uint32_t Be32(const unsigned char* p) { return Be16(p) << 16 | Be16(p + 2); }

// The size the header of a format read through OpenImageIO declares, where
// it sits at a fixed place (0 x 0 when unknown): OpenImageIO's readers
// allocate it before they find the file too short.
std::pair<std::uint64_t, std::uint64_t> DeclaredSize(const std::string& format, const unsigned char* b, std::size_t n) {
  // `end` is one past the last byte a branch reads; a head too short for its format falls through
  // to 0 x 0.
  const auto at = [&](std::size_t end) { return n >= end; };
  if (format == "gif" && at(10)) return {Le16(b + 6), Le16(b + 8)};
  if (format == "bmp" && at(26)) {
    // BMP sizes are signed, a negative height meaning rows stored top down: -1080 counts as 1080.
    // Negating in 64 bits also holds for -2147483648, which has no positive 32-bit counterpart.
    const std::int32_t w = static_cast<std::int32_t>(Le32(b + 18)), h = static_cast<std::int32_t>(Le32(b + 22));
    return {static_cast<std::uint64_t>(w < 0 ? -std::int64_t{w} : w), static_cast<std::uint64_t>(h < 0 ? -std::int64_t{h} : h)};
  }
  // PSD stores the height before the width, as DDS does below, hence the swapped offsets.
  if (format == "psd" && at(22)) return {Be32(b + 18), Be32(b + 14)};
  if (format == "sgi" && at(10)) return {Be16(b + 6), Be16(b + 8)};
  if (format == "dds" && at(20)) return {Le32(b + 16), Le32(b + 12)};
  if (format == "targa" && at(16)) return {Le16(b + 12), Le16(b + 14)};
  if (format == "dpx" && at(780)) {
    // "SDPX" is the big-endian signature, "XPDS" the same bytes reversed; the first byte tells
    // them apart.
    const bool big = b[0] == 'S';
    return {big ? Be32(b + 772) : Le32(b + 772), big ? Be32(b + 776) : Le32(b + 776)};
  }
  if (format == "cineon" && at(208)) {
    const bool big = b[0] == 0x80;
    return {big ? Be32(b + 200) : Le32(b + 200), big ? Be32(b + 204) : Le32(b + 204)};
  }
  return {0, 0};
}

}  // namespace

FileFacts InspectFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error(errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("is a directory");
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  if (::access(path.c_str(), R_OK) != 0) throw std::runtime_error(std::strerror(errno));
  if (st.st_size <= 0) throw std::runtime_error("empty file");
  FileFacts facts;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  unsigned char head[1024] = {};
  // O_NONBLOCK: the file was regular a moment ago; should it have been
  // swapped for a FIFO since, opening must still not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct stat opened {};
  // Asked of the open descriptor, not the path, so the file checked is the one read.
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  const ssize_t got = regular ? ::read(fd, head, sizeof head) : -1;
  ::close(fd);
  if (!regular) throw std::runtime_error("not a regular file");
  if (got < 0) throw std::runtime_error(std::strerror(errno));
  // A small file fills less than the buffer; every test below goes by n, not by the buffer's size.
  const std::size_t n = static_cast<std::size_t>(got);
  facts.format = FormatByMagic(head, n);
  if (facts.format == MagicFormat::Other) {
    facts.otherFormat = OtherFormatByMagic(head, n, path);
    const auto [width, height] = DeclaredSize(facts.otherFormat, head, n);
    // Each side is below 2^32, so the product cannot wrap in 64 bits. An unknown size, 0 x 0,
    // passes.
    if (width * height > static_cast<std::uint64_t>(MaxImagePixels)) {
      throw std::runtime_error("the header declares " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels, over the limit of " + std::to_string(MaxImagePixels) + " pixels");
    }
  }
  return facts;
}

// Null has two sources: the Other format, and an opener that declines a file, as OpenJpegReader
// does for CMYK. Callers must test for it in both cases.
std::unique_ptr<FormatReader> OpenFormatReader(const std::string& path, const FileFacts& facts) {
  switch (facts.format) {
    case MagicFormat::Exr:
      return OpenExrReader(path, facts);
    case MagicFormat::Png:
      return OpenPngReader(path, facts);
    case MagicFormat::Jpeg:
      return OpenJpegReader(path, facts);
    case MagicFormat::Tiff:
      return OpenTiffReader(path, facts);
    case MagicFormat::Other:
      break;
  }
  return nullptr;
}

void SetFormatThreads(int threads) { threadCount = threads > 0 ? threads : 0; }

int FormatThreads() {
  // Unset: the run's own count (--threads), which every stage follows.
  const int set = threadCount.load();
  // Tested and returned from one load, so a change made by another thread in between cannot let a
  // 0 out.
  return set > 0 ? set : ToolThreads();
}

void AddFormatByMagicForTesting(const std::string& magic, const std::string& oiioFormat) {
  TestFormats().emplace_back(magic, oiioFormat);
}
