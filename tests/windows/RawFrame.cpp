/*
 * Converts frames to and from their file form and measures how two frames differ. Writing encodes
 * the whole frame in memory first; reading loads the whole file and leaves all checks to
 * DecodeRawFrame. Decoding and comparing share the same size calculation, so they agree on how
 * many bytes a frame must have. Comparison first looks for equal bytes and turns them into numbers
 * only where they differ.
 */
#include "tests/windows/RawFrame.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'R', 'F'};
constexpr size_t kHeaderBytes = 16;
constexpr int kMaxSide = 1 << 15;

// Writes the low byte first whatever the machine's own order: 0x0102 becomes 02 01 00 00.
void PutU32(std::vector<unsigned char>& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<unsigned char>(v >> s));
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A depth other than 16 or 32 counts as one byte; DecodeRawFrame admits just 8 besides those two.
int BytesPerChannel(int depth) { return depth == 32 ? 4 : depth == 16 ? 2 : 1; }

// Sides already checked: at most 2^15 each, so this fits easily.
size_t PixelBytes(int depth, int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 4u *
         static_cast<size_t>(BytesPerChannel(depth));
}

double ValueDifference(int depth, const unsigned char* a, const unsigned char* b) {
  if (depth == 8) return std::abs(static_cast<double>(*a) - static_cast<double>(*b));
  if (depth == 16) {
    const int va = a[0] | a[1] << 8, vb = b[0] | b[1] << 8;
    return std::abs(static_cast<double>(va) - static_cast<double>(vb));
  }
  // Copied out because a channel's bytes need not be aligned for a float.
  float fa, fb;
  std::memcpy(&fa, a, 4);
  std::memcpy(&fb, b, 4);
  // A NaN difference would compare false with everything and never become the largest, so it is
  // turned into infinity.
  if (std::isnan(fa) || std::isnan(fb)) return std::numeric_limits<double>::infinity();
  return std::abs(static_cast<double>(fa) - static_cast<double>(fb));
}

}  // namespace

// The pixel bytes are appended without comparing their number with the sides; a mismatch is
// refused on decoding.
std::vector<unsigned char> EncodeRawFrame(const RawFrame& frame) {
  std::vector<unsigned char> out(kMagic, kMagic + 4);
  PutU32(out, static_cast<uint32_t>(frame.depth));
  PutU32(out, static_cast<uint32_t>(frame.width));
  PutU32(out, static_cast<uint32_t>(frame.height));
  out.insert(out.end(), frame.pixels.begin(), frame.pixels.end());
  return out;
}

// The frame is meaningful only after true: when the length is wrong, its depth and sides have
// already been replaced while the old pixels remain.
bool DecodeRawFrame(const std::vector<unsigned char>& bytes, RawFrame& frame, std::string& error) {
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    error = "not a raw frame file";
    return false;
  }
  const uint32_t depth = GetU32(&bytes[4]), width = GetU32(&bytes[8]), height = GetU32(&bytes[12]);
  if (depth != 8 && depth != 16 && depth != 32) {
    error = "depth " + std::to_string(depth) + " is not 8, 16 or 32";
    return false;
  }
  // Tested while still unsigned, so a huge value can't turn into a negative int, and before the
  // sizes are multiplied.
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    error = "size " + std::to_string(width) + " x " + std::to_string(height) + " out of range";
    return false;
  }
  frame.depth = static_cast<int>(depth);
  frame.width = static_cast<int>(width);
  frame.height = static_cast<int>(height);
  const size_t expected = PixelBytes(frame.depth, frame.width, frame.height);
  // Both missing and surplus bytes are refused. A 5 x 4 float frame needs exactly 5 * 4 * 4 * 4 =
  // 320 after the header.
  if (bytes.size() - kHeaderBytes != expected) {
    error = std::to_string(bytes.size() - kHeaderBytes) + " pixel bytes where the header says " +
            std::to_string(expected);
    return false;
  }
  frame.pixels.assign(bytes.begin() + kHeaderBytes, bytes.end());
  return true;
}

bool WriteRawFrame(const std::string& path, const RawFrame& frame, std::string& error) {
  const std::vector<unsigned char> bytes = EncodeRawFrame(frame);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the one test after it covers a failed open, write or flush.
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadRawFrame(const std::string& path, RawFrame& frame, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!DecodeRawFrame(bytes, frame, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

FrameDifference CompareRawFrames(const RawFrame& expected, const RawFrame& actual) {
  FrameDifference d;
  // Negative sides are ruled out before PixelBytes converts them to unsigned.
  if (expected.depth != actual.depth || expected.width != actual.width ||
      expected.height != actual.height || expected.width < 0 || expected.height < 0 ||
      expected.pixels.size() != PixelBytes(expected.depth, expected.width, expected.height) ||
      actual.pixels.size() != expected.pixels.size()) {
    return d;
  }
  d.comparable = true;
  d.identical = expected.pixels == actual.pixels;
  // Frames with a zero side have no pixels and leave here, before the division by the width.
  if (d.identical) return d;
  const size_t step = static_cast<size_t>(BytesPerChannel(expected.depth));
  for (size_t at = 0; at < expected.pixels.size(); at += step) {
    // Compares bits, so equal NaNs are skipped while 0.0 and -0.0 count as differing.
    if (std::memcmp(&expected.pixels[at], &actual.pixels[at], step) == 0) continue;
    ++d.valuesDiffering;
    const double diff = ValueDifference(expected.depth, &expected.pixels[at], &actual.pixels[at]);
    // The second test places the first differing value even when its difference is 0, as with 0.0
    // and -0.0. Among equal differences the first one stays.
    if (diff > d.largest || d.channel < 0) {
      // At width 3, byte 23 of an 8-bit frame is value 23: channel 3 of pixel 5, so x = 2 and y =
      // 1.
      const size_t value = at / step;
      d.largest = diff;
      d.channel = static_cast<int>(value % 4);
      d.x = static_cast<int>((value / 4) % static_cast<size_t>(expected.width));
      d.y = static_cast<int>((value / 4) / static_cast<size_t>(expected.width));
    }
  }
  return d;
}

double AcceptedDifference(int depth) { return depth == 32 ? 1e-6 : 1.0; }
