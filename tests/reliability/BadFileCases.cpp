/*
 * Builds a set of damaged, misnamed, oddly sized and unusable EXR and PNG files, pairs each with
 * the outcome expected of a render, and checks what the tool did with it. The small helpers edit
 * raw bytes, so that a file can carry one chosen kind of damage while its other lengths and
 * checksums still agree. MakeBadFileCases writes the files into the caller's directory and returns
 * cases that hold only paths, so the directory must outlive the runs. For each case BadFileArgs
 * gives the command line, and CheckBadFileRun judges the exit code, the error text, the output
 * image and the directory listing. That listing has to be taken after the files are made and
 * before the run.
 */
#include "tests/reliability/BadFileCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "cli/ImageFile.h"

namespace badfiles {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, which the fixed offsets used on them depend on. A file
// that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CRC-32 that PNG chunks carry, worked out bit by bit over `count` bytes starting at `from`.
// The range must lie inside `bytes`, as nothing here checks it.
std::uint32_t Crc(const std::string& bytes, std::size_t from, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < from + count; ++i) {
    // The cast stops a char of 0x80 or more from being sign-extended into the upper 24 bits.
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Overwrites four existing bytes, so the caller makes room first. The shifts run 24, 16, 8, 0:
// 0x01020304 is stored as 01 02 03 04.
void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFFu);
}

// The stream is a temporary, flushed and closed when the statement ends, so a read or copy right
// after it sees the whole file.
void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps the leading part, rounded down: half of 1001 bytes is 500. `fraction` is meant to lie
// between 0 and 1.
void Truncate(const std::string& from, const std::string& to, double fraction) {
  const std::string bytes = FileText(from);
  WriteText(to, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction)));
}

// Every pixel gets the same four codes, so wherever a UV points in the texture the expected colour
// is the same.
void WritePng(const std::string& path, int w, int h, const unsigned rgba[4]) {
  std::vector<unsigned> samples;
  for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), rgba, rgba + 4);
  clitest::WriteIntegerImage(path, w, h, samples, false);
}

// A UV pass in channels R, G, B: value(x, y, c).
void WriteUv(const std::string& path, int w, int h, const std::function<float(int, int, int)>& value,
             const char* const names[3] = nullptr) {
  // `names` follows the order of `c`: the plane called names[0] holds value(x, y, 0), whatever its
  // name. Null stands for R, G, B.
  static const char* const rgb[3] = {"R", "G", "B"};
  if (!names) names = rgb;
  std::vector<ImagePlane> planes;
  for (int c = 0; c < 3; ++c) {
    ImagePlane p{names[c], SampleFormat::Float, std::vector<float>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.values[static_cast<std::size_t>(y) * w + x] = value(x, y, c);
    planes.push_back(std::move(p));
  }
  WriteExrPlanes(path, w, h, planes);
}

// U and V at pixel centres, with full coverage as the third channel. At 16 x 8, U runs from 0.5 /
// 16 = 0.03125 to 0.96875 and V starts at 0.0625, so neither reaches 0 or 1.
float Ramp(int w, int h, int x, int y, int c) {
  return c == 0 ? (x + 0.5f) / w : c == 1 ? (y + 0.5f) / h : 1.0f;
}

// The length of the PNG chunk at `at`.
std::uint32_t ChunkLength(const std::string& png, std::size_t at) {
  // Big-endian, the counterpart of PutBigEndian. The caller has checked that four bytes are there.
  std::uint32_t length = 0;
  for (std::size_t k = 0; k < 4; ++k) length = (length << 8) | static_cast<unsigned char>(png[at + k]);
  return length;
}

// A PNG's image data: its IDAT chunks' data joined.
std::string PngImageData(const std::string& png) {
  std::string data;
  // Chunks start after the 8-byte signature. Each has 12 bytes around its data (length, type,
  // CRC), hence the step of 12 + length and the data at `at` + 8. The lengths must be those of an
  // intact PNG.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = ChunkLength(png, at);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// The PNG with `data` as its image data in one IDAT chunk, every CRC sound.
std::string WithPngImageData(const std::string& png, const std::string& data) {
  std::string out = png.substr(0, 8);
  // The new chunk takes the place of the first IDAT and later ones are dropped, so the image data
  // is not there twice. The other chunks are copied with their own CRCs.
  bool written = false;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = ChunkLength(png, at);
    if (png.compare(at + 4, 4, "IDAT") != 0) {
      out += png.substr(at, 12 + length);
    } else if (!written) {
      // The length goes in first and the last four bytes are held free for the CRC. The CRC covers
      // type and data but not the length, hence it starts at 4 and spans data.size() + 4 bytes.
      std::string chunk(4, '\0');
      PutBigEndian(chunk, 0, static_cast<std::uint32_t>(data.size()));
      chunk += "IDAT" + data + std::string(4, '\0');
      PutBigEndian(chunk, chunk.size() - 4, Crc(chunk, 4, data.size() + 4));
      out += chunk;
      written = true;
    }
    at += 12 + length;
  }
  return out;
}

// A zlib stream that stores `raw` uncompressed, with its checksum.
std::string StoredZlib(const std::string& raw) {
  std::string z = "\x78\x01";
  z += '\x01';  // the last block, stored
  // A stored block gives its length in 16 bits, low byte first, then the complement of it. `raw`
  // must therefore stay within 65535 bytes; the largest used here is 64 x 257 = 16448 = 0x4040,
  // written 40 40 BF BF.
  const auto size = static_cast<std::uint16_t>(raw.size());
  z += static_cast<char>(size & 0xFF);
  z += static_cast<char>(size >> 8);
  z += static_cast<char>(~size & 0xFF);
  z += static_cast<char>((~size >> 8) & 0xFF);
  z += raw;
  // Adler-32 over the uncompressed bytes. For the single byte 9, a = 1 + 9 = 10 and b = 0 + 10 =
  // 10, stored big-endian as 00 0A 00 0A.
  std::uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  std::string adler(4, '\0');
  PutBigEndian(adler, 0, (b << 16) | a);
  return z + adler;
}

// Sets an OpenEXR box attribute (dataWindow, displayWindow) to an empty box.
void EmptyExrWindows(std::string& bytes) {
  for (const char* name : {"dataWindow", "displayWindow"}) {
    // In the header an attribute is its name and its type, each ended by a zero byte, then a
    // 4-byte size and the value. Matching name and type together avoids a chance hit on the name
    // alone.
    const std::string key = std::string(name) + '\0' + "box2i" + '\0';
    const std::size_t at = bytes.find(key);
    // A failed ASSERT leaves only this function; the caller goes on with the bytes as they are.
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t box = at + key.size() + 4;  // after the attribute's size
    std::int32_t xMin = 0;
    std::memcpy(&xMin, &bytes[box], 4);
    // The box is xMin, yMin, xMax, yMax, four bytes each, so xMax is at offset 8. Bounds are
    // inclusive: with xMin 0, xMax becomes -1 and the width -1 - 0 + 1 = 0.
    const std::int32_t xMax = xMin - 1;
    std::memcpy(&bytes[box + 8], &xMax, 4);
  }
}

constexpr unsigned kColour[4] = {200, 100, 50, 255};

// A NaN in any channel makes its comparison false, so such a pixel never passes as near.
bool Near(const float* p, float r, float g, float b, float a) {
  return std::fabs(p[0] - r) < 1e-6f && std::fabs(p[1] - g) < 1e-6f && std::fabs(p[2] - b) < 1e-6f &&
         std::fabs(p[3] - a) < 1e-6f;
}

}  // namespace

// The paths in the cases point into `dir`. Intermediate files are deleted once their damaged
// copies exist.
std::vector<BadFileCase> MakeBadFileCases(const clitest::TempDir& dir) {
  const std::string uv = dir / "uv.exr", tex = dir / "tex.png";
  WriteUv(uv, 16, 8, [](int x, int y, int c) { return Ramp(16, 8, x, y, c); });
  WritePng(tex, 16, 8, kColour);

  // Damaged copies.
  {
    WriteUv(dir / "big.exr", 64, 64, [](int x, int y, int c) { return Ramp(64, 64, x, y, c); });
    Truncate(dir / "big.exr", dir / "truncated.exr", 0.5);
    fs::remove(dir / "big.exr");
    unsigned noise[4] = {1, 2, 3, 255};
    WritePng(dir / "noise.png", 64, 64, noise);
    Truncate(dir / "noise.png", dir / "truncated.png", 0.5);
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 12 + 13 bytes of data.
    WriteText(dir / "header-only.png", FileText(dir / "noise.png").substr(0, 33));
    fs::copy_file(dir / "truncated.png", dir / "truncated-png.exr");
    std::string flipped = FileText(dir / "noise.png");
    // The closing IEND chunk takes the last 12 bytes and the CRC before it 4 more, so 20 from the
    // end is still image data. The CRC is left as it was and no longer matches.
    flipped[flipped.size() - 20] = static_cast<char>(flipped[flipped.size() - 20] ^ 0x55);  // inside IDAT
    WriteText(dir / "bad-crc.png", flipped);
    // Damage inside the compressed image data, every CRC sound: libpng would
    // print its own line about it before the read fails.
    const std::string noisePng = FileText(dir / "noise.png");
    std::string stream = PngImageData(noisePng);
    EXPECT_GT(stream.size(), 8u);
    // Starts after the 2-byte zlib header and spares the 4-byte checksum at the end, so the damage
    // falls on the compressed data itself. A stream of 20 bytes would be changed at 2, 5, 8, 11
    // and 14.
    for (std::size_t k = 2; k + 4 < stream.size(); k += 3) stream[k] = static_cast<char>(stream[k] ^ 0x5A);
    WriteText(dir / "bad-deflate.png", WithPngImageData(noisePng, stream));
    // A row is one filter byte and 64 RGBA pixels, 257 bytes. The zlib stream is complete and its
    // checksum right; only the header's 64 rows are not reached.
    WriteText(dir / "short-data.png",
              WithPngImageData(noisePng, StoredZlib(std::string(32 * (1 + 64 * 4), '\0'))));  // 32 of 64 rows
    // All 64 rows are there, but each starts with filter byte 9, and PNG defines only 0 to 4.
    WriteText(dir / "bad-filter.png", WithPngImageData(noisePng, StoredZlib(std::string(64 * (1 + 64 * 4), '\x09'))));
    // The sound counterpart of the files above: filter 0 and opaque black pixels, stored the same
    // way. It must render, which shows that the rebuilt chunk and stored stream are not what makes
    // the others fail.
    std::string blackRows;
    for (int y = 0; y < 64; ++y) {
      blackRows += '\0';
      // The explicit length 4 is needed, as the string would otherwise end at its first zero byte.
      for (int x = 0; x < 64; ++x) blackRows += std::string("\0\0\0\xff", 4);
    }
    WriteText(dir / "stored.png", WithPngImageData(noisePng, StoredZlib(blackRows)));
    fs::remove(dir / "noise.png");
    WriteText(dir / "empty.exr", "");
    WriteText(dir / "empty.png", "");
    WriteText(dir / "garbage.png", std::string("\x89PNG\r\n\x1a\n", 8) + "this is not a PNG");
  }
  // Wrong names, empty and odd sizes.
  fs::copy_file(tex, dir / "png-named.exr");
  // Both misnamed copies are expected to render in the normal colour, so the format has to be
  // found from the content, not the extension.
  fs::copy_file(uv, dir / "exr-named.png");
  {
    WritePng(dir / "one.png", 1, 1, kColour);
    std::string zero = FileText(dir / "one.png");
    EXPECT_EQ(zero.substr(12, 4), "IHDR");
    PutBigEndian(zero, 16, 0);  // width 0
    PutBigEndian(zero, 20, 0);  // height 0
    // IHDR's type is at 12, its 13 data bytes at 16 and its CRC at 29. The CRC is redone over 4 +
    // 13 = 17 bytes, leaving the zero size as the only thing wrong.
    PutBigEndian(zero, 29, Crc(zero, 12, 17));
    WriteText(dir / "zero.png", zero);
    WriteUv(dir / "one.exr", 1, 1, [](int, int, int c) { return c == 2 ? 1.0f : 0.5f; });
    std::string zeroExr = FileText(dir / "one.exr");
    EmptyExrWindows(zeroExr);
    WriteText(dir / "zero.exr", zeroExr);
    // The 100000-pixel files lie beyond the host's 32768 a side and must be refused; the
    // 30000-pixel ones lie within it and must render.
    WriteUv(dir / "wide.exr", 100000, 1, [](int x, int y, int c) { return Ramp(100000, 1, x, y, c); });
    WritePng(dir / "wide.png", 100000, 1, kColour);
    WriteUv(dir / "long.exr", 30000, 1, [](int x, int y, int c) { return Ramp(30000, 1, x, y, c); });
    WritePng(dir / "long.png", 30000, 1, kColour);
    WritePng(dir / "huge-texture.png", 1024, 1024, kColour);
    WriteUv(dir / "small.exr", 4, 4, [](int x, int y, int c) { return Ramp(4, 4, x, y, c); });
  }
  // Unusable contents.
  {
    static const char* const noRgb[3] = {"Y", "uv.U", "uv.V"};
    // The horizontal ramp lands in Y. Its lowest value is 0.03125, which is why the case using
    // this file as a texture can demand a grey above zero.
    WriteUv(dir / "no-rgb.exr", 16, 8, [](int x, int y, int c) { return Ramp(16, 8, x, y, c); }, noRgb);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN fills the coverage too, so the expected warning is about the mask. The next two files
    // split the causes: infinite U and V with coverage 1, then a good UV with infinite coverage.
    WriteUv(dir / "nan.exr", 16, 8, [nan](int, int, int) { return nan; });
    WriteUv(dir / "inf.exr", 16, 8, [inf](int, int, int c) { return c == 0 ? inf : c == 1 ? -inf : 1.0f; });
    WriteUv(dir / "inf-cover.exr", 16, 8, [inf](int x, int y, int c) { return c == 2 ? inf : Ramp(16, 8, x, y, c); });
  }

  const float r = 200.0f / 255, g = 100.0f / 255, b = 50.0f / 255;
  // Captures by value, since the cases keep this function after the locals here are gone.
  const auto colour = [=](const float* p) { return Near(p, r, g, b, 1.0f); };
  const auto transparent = [](const float* p) { return Near(p, 0, 0, 0, 0); };
  const std::vector<std::string> pixels{"--uv-source", "pixels"};
  // Only the start of the line: the check compares a prefix, so the reason after the colon is free
  // unless a case appends it.
  const auto Unreadable = [](const std::string& path) { return "velund: cannot read '" + path + "': "; };
  // The host holds layers of up to 32768 pixels a side.
  const auto TooLarge = [](const std::string& path) { return "velund: '" + path + "': 100000 x 1 is larger than"; };
  // Error cases stop at the message, as the check reads no size or pixel for them. A Render case
  // with an empty message demands an empty error output.
  return {
      {"truncated EXR as the UV pass", dir / "truncated.exr", tex, {}, Outcome::Error, Unreadable(dir / "truncated.exr")},
      {"truncated EXR as the texture", uv, dir / "truncated.exr", {}, Outcome::Error, Unreadable(dir / "truncated.exr")},
      {"zero-length EXR", dir / "empty.exr", tex, {}, Outcome::Error, Unreadable(dir / "empty.exr")},
      {"truncated PNG", uv, dir / "truncated.png", {}, Outcome::Error, Unreadable(dir / "truncated.png")},
      {"PNG cut after its header chunk", uv, dir / "header-only.png", {}, Outcome::Error, Unreadable(dir / "header-only.png")},
      {"PNG with a damaged image chunk", uv, dir / "bad-crc.png", {}, Outcome::Error, Unreadable(dir / "bad-crc.png")},
      {"PNG with a damaged zlib stream", uv, dir / "bad-deflate.png", {}, Outcome::Error,
       Unreadable(dir / "bad-deflate.png") + "damaged PNG: bad compressed image data ("},
      {"PNG whose image data ends early", uv, dir / "short-data.png", {}, Outcome::Error,
       Unreadable(dir / "short-data.png") + "damaged PNG: the image data ends before its last row"},
      {"PNG with an unknown row filter", uv, dir / "bad-filter.png", {}, Outcome::Error,
       Unreadable(dir / "bad-filter.png") + "damaged PNG: bad row filter"},
      {"PNG stored without compression", uv, dir / "stored.png", {}, Outcome::Render, "", 16, 8,
       [](const float* p) { return Near(p, 0, 0, 0, 1); }},
      {"PNG signature and garbage", uv, dir / "garbage.png", {}, Outcome::Error, Unreadable(dir / "garbage.png")},
      {"zero-length PNG", uv, dir / "empty.png", {}, Outcome::Error, Unreadable(dir / "empty.png")},
      {"truncated PNG named .exr", uv, dir / "truncated-png.exr", {}, Outcome::Error, Unreadable(dir / "truncated-png.exr")},
      {"PNG named .exr", uv, dir / "png-named.exr", {}, Outcome::Render, "", 16, 8, colour},
      {"EXR named .png", dir / "exr-named.png", tex, {}, Outcome::Render, "", 16, 8, colour},
      {"0 x 0 PNG", uv, dir / "zero.png", {}, Outcome::Error, Unreadable(dir / "zero.png")},
      {"0 x 0 EXR", dir / "zero.exr", tex, {}, Outcome::Error, Unreadable(dir / "zero.exr")},
      {"1 x 1 UV pass and texture", dir / "one.exr", dir / "one.png", {}, Outcome::Render, "", 1, 1, colour},
      {"100000 x 1 UV pass", dir / "wide.exr", tex, {}, Outcome::Error, TooLarge(dir / "wide.exr")},
      {"100000 x 1 texture", uv, dir / "wide.png", {"--filter", "mipmap"}, Outcome::Error, TooLarge(dir / "wide.png")},
      {"100000 x 1 PNG as the UV pass", dir / "wide.png", tex, pixels, Outcome::Error, TooLarge(dir / "wide.png")},
      {"30000 x 1 UV pass", dir / "long.exr", tex, {}, Outcome::Render, "", 30000, 1, colour},
      {"30000 x 1 texture", uv, dir / "long.png", {"--filter", "mipmap"}, Outcome::Render, "", 16, 8, colour},
      // No R, G and B channels: the UV is unavailable, and the output transparent,
      // which the tool says and names as blank at the end.
      {"EXR without R, G, B as the UV pass", dir / "no-rgb.exr", tex, {}, Outcome::Render,
       "velund: warning: '" + dir / "no-rgb.exr" + "': EXR route unusable", 16, 8, transparent,
       "velund: warning: the output is blank (all transparent): the EXR route is unusable"},
      // As layer pixels: three channels of zeros, so no coverage anywhere.
      {"EXR without R, G, B as layer pixels", dir / "no-rgb.exr", tex, pixels, Outcome::Render,
       "velund: warning: the output is blank (all transparent): no usable mask", 16, 8, transparent},
      // A texture without colour channels but a Y is grey.
      {"EXR without R, G, B as the texture", uv, dir / "no-rgb.exr", {}, Outcome::Render, "", 16, 8,
       [](const float* p) { return p[0] > 0.0f && p[0] == p[1] && p[1] == p[2] && p[3] == 1.0f; }},
      {"NaN-filled UV pass", dir / "nan.exr", tex, {}, Outcome::Render,
       "velund: warning: the output is blank (all transparent): no usable mask", 16, 8, transparent},
      {"infinite U and V", dir / "inf.exr", tex, {}, Outcome::Render,
       "velund: warning: the output is blank (all transparent): no usable UV", 16, 8, transparent},
      {"infinite coverage", dir / "inf-cover.exr", tex, {}, Outcome::Render,
       "velund: warning: the output is blank (all transparent): no usable mask", 16, 8, transparent},
      {"texture much larger than the frame", dir / "small.exr", dir / "huge-texture.png",
       {"--filter", "mipmap", "--samples", "4x4"}, Outcome::Render, "", 4, 4, colour},
  };
}

std::vector<std::string> BadFileArgs(const BadFileCase& c, const std::string& out) {
  // Nearest filtering with one sample keeps the output at plain texel values, which the tight
  // tolerance of Near needs.
  std::vector<std::string> args{"render", "--uv", c.uv, "--texture", c.texture, "-o", out, "--quiet",
                                "--filter", "nearest", "--samples", "1", "--threads", "2",
                                // the expected colours are the files' own codes
                                "--texture-colorspace", "data", "--module", VELUND_MODULE_PATH};
  // The case's own options come last, so a "--filter mipmap" follows the default "--filter
  // nearest".
  args.insert(args.end(), c.options.begin(), c.options.end());
  return args;
}

// `err` is the text the run wrote, `out` the path of its image. `filesBefore` must not include
// `out`, which is removed before the final comparison.
void CheckBadFileRun(const BadFileCase& c, int code, const std::string& err, const std::string& out,
                     const clitest::TempDir& dir, const std::vector<std::string>& filesBefore) {
  if (c.outcome == Outcome::Error) {
    EXPECT_EQ(code, 1) << err;
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    // The first newline must also be the last character. For an empty text both sides are npos and
    // agree, so it is the prefix check above that catches a silent failure.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(dir.Files(), filesBefore) << "a file was left behind";
    return;
  }
  // Returns on failure, so no output is loaded after a failed run.
  ASSERT_EQ(code, 0) << err;
  if (c.message.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    const std::size_t firstEnd = err.find('\n');
    if (c.secondLine.empty()) {
      EXPECT_EQ(firstEnd, err.size() - 1) << "one line: " << err;
    } else {
      // The second line has to start right after the first newline: if that is at 40, the match
      // must be at 41.
      EXPECT_EQ(err.rfind(c.secondLine, firstEnd + 1), firstEnd + 1) << err;
      EXPECT_EQ(err.find('\n', firstEnd + 1), err.size() - 1) << "two lines: " << err;
    }
  }
  const ImageData image = LoadImageFile(out);
  EXPECT_EQ(image.width, c.width);
  EXPECT_EQ(image.height, c.height);
  // A case without a pixel test is checked for its size alone.
  if (c.pixel) {
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // Counts instead of failing per pixel, as one case has 30000 of them.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const float p[4] = {image.rgba[0][i], image.rgba[1][i], image.rgba[2][i], image.rgba[3][i]};
      if (!c.pixel(p)) ++wrong;
    }
    // The values shown are those of pixel 0, whether or not it is a wrong one. They are read only
    // on failure, when at least one pixel exists.
    EXPECT_EQ(wrong, 0u) << "of " << count << " pixels, first (" << image.rgba[0][0] << ", " << image.rgba[1][0]
                         << ", " << image.rgba[2][0] << ", " << image.rgba[3][0] << ")";
  }
  // The output goes first, so that the listing matches the one from before the run and anything
  // else left over shows up.
  fs::remove(out);
  EXPECT_EQ(dir.Files(), filesBefore) << "a file other than the output was left behind";
}

}  // namespace badfiles
