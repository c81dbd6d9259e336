/*
 * Maps sample formats and file kinds to display names, and a bit count to a render depth.
 */
#include "cli/PixelFormats.h"

const char* SampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::UInt8:
      return "uint8";
    case SampleFormat::UInt16:
      return "uint16";
    case SampleFormat::Half:
      return "half";
    case SampleFormat::Float:
      return "float";
    case SampleFormat::Other:
      break;
  }
  // Reached for Other and for a value outside the enum. With no default case, compilers can warn
  // when a new enumerator lacks a name.
  return "other";
}

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Exr:
      return "OpenEXR";
    case FileKind::Png:
      return "PNG";
    case FileKind::Tiff:
      return "TIFF";
    case FileKind::Jpeg:
      return "JPEG";
    case FileKind::Other:
      break;
  }
  return "other";
}

std::optional<RenderDepth> RenderDepthFromBits(int bits) {
  switch (bits) {
    case 8:
      return RenderDepth::Bits8;
    case 16:
      return RenderDepth::Bits16;
    case 32:
      return RenderDepth::Float32;
    // A plain cast to RenderDepth would let a count such as 24 through as a depth no code handles.
    default:
      return std::nullopt;
  }
}
