// Rendered frames as small raw files, so that a frame rendered on one platform
// can be compared with the same frame rendered on another, byte for byte.
//
// A file is a 16-byte header, "QVRF" then depth (8, 16 or 32), width and
// height as little-endian 32-bit values, then the rows top to bottom, each
// width ARGB pixels at the depth exactly as the effect wrote them (bytes,
// 16-bit values or floats, little-endian), with no padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RawFrame {
  int depth = 8;
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // height rows of width * 4 channels
};

// Encodes and decodes a whole file. Decode refuses a wrong magic, a depth
// other than 8/16/32, sides outside 1 .. 1 << 15, or a length that does not
// match the header; false with a one-line reason.
std::vector<unsigned char> EncodeRawFrame(const RawFrame& frame);
bool DecodeRawFrame(const std::vector<unsigned char>& bytes, RawFrame& frame, std::string& error);

bool WriteRawFrame(const std::string& path, const RawFrame& frame, std::string& error);
bool ReadRawFrame(const std::string& path, RawFrame& frame, std::string& error);

// How two frames of the same scene differ. For 8/16-bit, difference is in code
// steps; for float, the absolute difference (NaN against anything but the
// same bytes counts as infinite). Frames of different depth or size are not
// comparable.
struct FrameDifference {
  bool comparable = false;
  bool identical = false;   // byte for byte
  int64_t valuesDiffering = 0;
  double largest = 0.0;
  int x = -1, y = -1, channel = -1;  // where the largest is (channel 0 = A)
};
FrameDifference CompareRawFrames(const RawFrame& expected, const RawFrame& actual);

// The largest difference still accepted between platforms: one code step at
// 8 and 16 bits, 1e-6 in float.
double AcceptedDifference(int depth);
