// Sample formats of image files and the render depths of the host's worlds.
#pragma once

#include <optional>
#include <string_view>

// How a file stores its samples. Other covers every type the tool reads only
// through OpenImageIO's float conversion (int16, uint32, double...).
enum class SampleFormat { UInt8, UInt16, Half, Float, Other };

// The depth of every world of a render: 8-bit (255 is full), 16-bit (32768 is
// full) or 32-bit float (1.0 is full).
enum class RenderDepth { Bits8 = 8, Bits16 = 16, Float32 = 32 };

enum class FileKind { Exr, Png, Tiff, Jpeg, Other };

const char* SampleFormatName(SampleFormat format);
const char* FileKindName(FileKind kind);

// 8, 16 or 32; anything else gives nothing.
std::optional<RenderDepth> RenderDepthFromBits(int bits);
