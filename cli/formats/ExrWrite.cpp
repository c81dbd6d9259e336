// OpenEXR files through OpenEXR's own writer into memory, the chunks
// compressed on the run's thread count. Header attributes carried from the
// UV pass arrive as OpenImageIO described them (its names and type codes) and
// are stored under OpenEXR's names and types, as OpenImageIO's writer stores
// them, so that a reader sees the same header either way.
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfKeyCodeAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenEXR/ImfVersion.h>

#include <Imath/half.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

#include "cli/ParallelRows.h"
#include "cli/formats/Writers.h"
#include "cli/formats/ExrLayout.h"
#include "cli/formats/ExrZip.h"
#include "cli/formats/FormatReader.h"

namespace {

// An OStream over a growing buffer: OpenEXR seeks back to fill in its
// chunk offset table.
class MemoryOStream final : public Imf::OStream {
 public:
  explicit MemoryOStream(SampleBytes& bytes) : Imf::OStream("memory"), bytes_(bytes) {}
  // The position PutBytesAt returns is kept as the next write's start, so a run of writes is
  // contiguous until seekp moves it.
  void write(const char c[], int n) override { position_ = PutBytesAt(bytes_, position_, c, static_cast<std::size_t>(n)); }
  uint64_t tellp() override { return position_; }
  // Only moves the position; the buffer does not change until the next write.
  void seekp(uint64_t pos) override { position_ = static_cast<std::size_t>(pos); }

 private:
  // Held by reference, so the buffer must outlive the stream. The finished file is read from the
  // buffer itself, not from the stream.
  SampleBytes& bytes_;
  std::size_t position_ = 0;
};

// The one table behind both KnownExrCompression and EncodeExr, so the two accept the same names.
// Lookup is by exact, lower-case spelling: "ZIP" is not found.
const std::map<std::string, Imf::Compression>& Codecs() {
  static const std::map<std::string, Imf::Compression> codecs{
      {"none", Imf::NO_COMPRESSION}, {"rle", Imf::RLE_COMPRESSION},     {"zips", Imf::ZIPS_COMPRESSION},
      {"zip", Imf::ZIP_COMPRESSION}, {"piz", Imf::PIZ_COMPRESSION},     {"pxr24", Imf::PXR24_COMPRESSION},
      {"b44", Imf::B44_COMPRESSION}, {"b44a", Imf::B44A_COMPRESSION},   {"dwaa", Imf::DWAA_COMPRESSION},
      {"dwab", Imf::DWAB_COMPRESSION}};
  return codecs;
}

// OpenImageIO's names for the standard attributes, back to OpenEXR's.
std::string ExrName(const std::string& name) {
  static const std::map<std::string, std::string> names{
      {"worldtocamera", "worldToCamera"}, {"worldtoscreen", "worldToNDC"},   {"DateTime", "capDate"},
      {"ImageDescription", "comments"},   {"Copyright", "owner"},            {"XResolution", "xDensity"},
      {"ExposureTime", "expTime"},        {"FNumber", "aperture"},           {"smpte:TimeCode", "timeCode"},
      {"smpte:KeyCode", "keyCode"}};
  // A name without an entry here passes through unchanged, so an attribute with its own name keeps
  // it.
  const auto it = names.find(name);
  return it == names.end() ? name : it->second;
}

// OpenImageIO's type codes (its TypeDesc's base types and semantics).
enum : int { kUInt32 = 6, kInt32 = 7, kFloat = 11, kDouble = 12, kString = 13 };
// Values per element: an aggregate of 2 with an array length of 2 is four numbers, which
// AddAttribute reads as a box's two corners.
enum : int { kScalar = 1, kVec2 = 2, kVec3 = 3, kMatrix33 = 9, kMatrix44 = 16 };
enum : int { kTimeCode = 5, kKeyCode = 6, kRational = 7 };

template <typename T>
T At(const HeaderAttribute& a, std::size_t i) {
  // Copied out rather than cast, since the bytes need not be aligned for T. The index counts
  // values of T, not bytes, and nothing is checked here: callers compare the attribute's total
  // size first.
  T v;
  std::memcpy(&v, a.bytes.data() + i * sizeof(T), sizeof(T));
  return v;
}

// Stores one carried attribute; types OpenEXR has no attribute for are left out.
void AddAttribute(Imf::Header& header, const HeaderAttribute& a) {
  const std::string name = ExrName(a.name);
  // Header::insert throws on an empty name, so such an attribute is dropped before it gets there.
  if (name.empty() || name == "YResolution" || name == "ResolutionUnit") return;
  const int n = a.arrayLength > 0 ? a.arrayLength : 1;
  const std::size_t size = a.bytes.size();
  const auto fits = [&](std::size_t bytes) { return size == bytes; };
  // A string's text is in `strings`, not in `bytes`, so it is handled before the size tests below.
  // An array of strings is left out.
  if (a.baseType == kString) {
    if (a.strings.size() == 1 && a.aggregate == kScalar && a.arrayLength == 0) {
      header.insert(name, Imf::StringAttribute(a.strings[0]));
    }
    return;
  }
  // Each branch checks the exact byte count before At reads, so a short or overlong value falls
  // through and is left out. The order matters: a rational and a plain pair of ints are both
  // kInt32, kVec2 and 8 bytes, so the test on semantics has to come before the V2i one, or every
  // rational would be stored as a V2i.
  if (a.baseType == kFloat && a.aggregate == kScalar && a.arrayLength == 0 && fits(4)) {
    header.insert(name, Imf::FloatAttribute(At<float>(a, 0)));
  } else if (a.baseType == kDouble && a.aggregate == kScalar && a.arrayLength == 0 && fits(8)) {
    header.insert(name, Imf::DoubleAttribute(At<double>(a, 0)));
  } else if ((a.baseType == kInt32 || a.baseType == kUInt32) && a.aggregate == kScalar && a.arrayLength == 0 &&
             a.semantics == 0 && fits(4)) {
    header.insert(name, Imf::IntAttribute(At<int>(a, 0)));
  } else if (a.baseType == kUInt32 && a.semantics == kTimeCode && fits(8)) {
    // Two 32-bit words: the packed time and flags, then the user data.
    header.insert(name, Imf::TimeCodeAttribute(Imf::TimeCode(At<unsigned>(a, 0), At<unsigned>(a, 1))));
  } else if (a.baseType == kInt32 && a.semantics == kKeyCode && fits(28)) {
    header.insert(name, Imf::KeyCodeAttribute(Imf::KeyCode(At<int>(a, 0), At<int>(a, 1), At<int>(a, 2), At<int>(a, 3),
                                                             At<int>(a, 4), At<int>(a, 5), At<int>(a, 6))));
  } else if (a.baseType == kInt32 && a.aggregate == kVec2 && a.semantics == kRational && fits(8)) {
    header.insert(name, Imf::RationalAttribute(Imf::Rational(At<int>(a, 0), static_cast<unsigned>(At<int>(a, 1)))));
  } else if (a.baseType == kInt32 && a.aggregate == kVec2 && a.arrayLength == 2 && fits(16)) {
    // The corners come as min x, min y, max x, max y: 2 corners of 2 ints of 4 bytes make the 16
    // bytes tested.
    header.insert(name, Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(At<int>(a, 0), At<int>(a, 1)),
                                                         Imath::V2i(At<int>(a, 2), At<int>(a, 3)))));
  } else if (a.baseType == kFloat && a.aggregate == kVec2 && a.arrayLength == 2 && fits(16)) {
    header.insert(name, Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(At<float>(a, 0), At<float>(a, 1)),
                                                         Imath::V2f(At<float>(a, 2), At<float>(a, 3)))));
  } else if (a.arrayLength == 0 && a.aggregate == kVec2 && a.baseType == kInt32 && fits(8)) {
    header.insert(name, Imf::V2iAttribute(Imath::V2i(At<int>(a, 0), At<int>(a, 1))));
  } else if (a.arrayLength == 0 && a.aggregate == kVec2 && a.baseType == kFloat && fits(8)) {
    header.insert(name, Imf::V2fAttribute(Imath::V2f(At<float>(a, 0), At<float>(a, 1))));
  } else if (a.arrayLength == 0 && a.aggregate == kVec2 && a.baseType == kDouble && fits(16)) {
    header.insert(name, Imf::V2dAttribute(Imath::V2d(At<double>(a, 0), At<double>(a, 1))));
  } else if (a.arrayLength == 0 && a.aggregate == kVec3 && a.baseType == kInt32 && fits(12)) {
    header.insert(name, Imf::V3iAttribute(Imath::V3i(At<int>(a, 0), At<int>(a, 1), At<int>(a, 2))));
  } else if (a.arrayLength == 0 && a.aggregate == kVec3 && a.baseType == kFloat && fits(12)) {
    header.insert(name, Imf::V3fAttribute(Imath::V3f(At<float>(a, 0), At<float>(a, 1), At<float>(a, 2))));
  } else if (a.arrayLength == 0 && a.aggregate == kVec3 && a.baseType == kDouble && fits(24)) {
    header.insert(name, Imf::V3dAttribute(Imath::V3d(At<double>(a, 0), At<double>(a, 1), At<double>(a, 2))));
  } else if (a.arrayLength == 0 && a.aggregate == kMatrix33 && a.baseType == kFloat && fits(36)) {
    Imath::M33f m;
    // The values come row by row: number 5 goes to row 5 / 3 = 1, column 5 % 3 = 2. The other
    // three matrix branches do the same with their own size and type.
    for (std::size_t i = 0; i < 9; ++i) m[i / 3][i % 3] = At<float>(a, i);
    header.insert(name, Imf::M33fAttribute(m));
  } else if (a.arrayLength == 0 && a.aggregate == kMatrix44 && a.baseType == kFloat && fits(64)) {
    Imath::M44f m;
    for (std::size_t i = 0; i < 16; ++i) m[i / 4][i % 4] = At<float>(a, i);
    header.insert(name, Imf::M44fAttribute(m));
  } else if (a.arrayLength == 0 && a.aggregate == kMatrix33 && a.baseType == kDouble && fits(72)) {
    Imath::M33d m;
    for (std::size_t i = 0; i < 9; ++i) m[i / 3][i % 3] = At<double>(a, i);
    header.insert(name, Imf::M33dAttribute(m));
  } else if (a.arrayLength == 0 && a.aggregate == kMatrix44 && a.baseType == kDouble && fits(128)) {
    Imath::M44d m;
    for (std::size_t i = 0; i < 16; ++i) m[i / 4][i % 4] = At<double>(a, i);
    header.insert(name, Imf::M44dAttribute(m));
  } else if (a.baseType == kFloat && a.aggregate == kScalar && a.arrayLength > 0 &&
             fits(static_cast<std::size_t>(n) * 4)) {
    // An array of single floats of whatever length. The test above made `size` equal n * 4, so the
    // copy fills the vector exactly.
    std::vector<float> values(static_cast<std::size_t>(n));
    std::memcpy(values.data(), a.bytes.data(), size);
    header.insert(name, Imf::FloatVectorAttribute(values));
  }
}

// Shifting puts the lowest byte first whatever the host's byte order: 0x01020304 is stored as 04
// 03 02 01.
void PutLittle32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLittle64(unsigned char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// As OpenEXR's writer marks a header with names of 32 bytes or more.
bool UsesLongNames(const Imf::Header& header) {
  for (auto i = header.begin(); i != header.end(); ++i) {
    if (std::strlen(i.name()) >= 32 || std::strlen(i.attribute().typeName()) >= 32) return true;
  }
  // Channel names are stored inside the value of the channel list attribute, so the loop over
  // attribute names does not see them.
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    if (std::strlen(c.name()) >= 32) return true;
  }
  return false;
}

// A scanline file of ZIP or ZIPS chunks: the header written by OpenEXR, then
// the chunk table and the chunks as the format lays them out (increasing y),
// each chunk packed and deflated on one of the run's threads straight into
// its place in the file's buffer. `sources` are in the header's channel order.
SampleBytes EncodeZipScanlines(const Imf::Header& header, int width, int height, int lines,
                               const std::vector<const ExrChannelSource*>& sources) {
  static_assert(std::endian::native == std::endian::little, "samples are stored as they are in memory");
  // Throws on a header OpenEXR does not accept, before anything is written. A width or height of 0
  // puts the data window's max below its min and stops here, so the code below has at least one
  // line and one chunk.
  header.sanityCheck();
  SampleBytes bytes;
  MemoryOStream stream(bytes);
  unsigned char start[8];
  PutLittle32(start, static_cast<std::uint32_t>(Imf::MAGIC));
  PutLittle32(start + 4, static_cast<std::uint32_t>(Imf::EXR_VERSION | (UsesLongNames(header) ? Imf::LONG_NAMES_FLAG : 0)));
  stream.write(reinterpret_cast<const char*>(start), 8);
  header.writeTo(stream);
  // writeTo ends the header with its closing zero byte, so the chunk table starts at the buffer's
  // present end.
  const std::size_t table = bytes.size();

  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t pixelBytes = 0;
  for (const ExrChannelSource* c : sources) pixelBytes += c->half ? 2 : 4;
  const std::size_t lineBytes = w * pixelBytes;
  // A chunk's size is stored in 32 bits.
  if (lineBytes * static_cast<std::size_t>(lines) > static_cast<std::size_t>(INT32_MAX)) {
    throw std::runtime_error("a chunk of the image would hold more than 2 GB");
  }
  // Rounded up: 1080 lines at 16 a chunk make 68 chunks, and linesOf gives the last one 1080 - 67
  // * 16 = 8 lines.
  const std::size_t chunks = (static_cast<std::size_t>(height) + static_cast<std::size_t>(lines) - 1) /
                             static_cast<std::size_t>(lines);
  const auto linesOf = [&](std::size_t k) {
    return std::min<std::size_t>(static_cast<std::size_t>(lines),
                                 static_cast<std::size_t>(height) - k * static_cast<std::size_t>(lines));
  };
  // Each chunk's place: its y and size, then room for its samples as they are.
  std::vector<std::size_t> slot(chunks + 1);
  // The table takes 8 bytes a chunk, and the first chunk follows it directly. The extra last entry
  // of `slot` is the end of the buffer before the chunks are closed up.
  slot[0] = table + chunks * 8;
  for (std::size_t k = 0; k < chunks; ++k) slot[k + 1] = slot[k] + 8 + linesOf(k) * lineBytes;
  // The buffer gets its full size before the threads start: they write through its data pointer,
  // so it must not grow while they run. Slots do not overlap and each chunk has its own entry in
  // `packed`, so no lock is needed.
  bytes.resize(slot[chunks]);
  std::vector<std::size_t> packed(chunks);
  const int y0 = header.dataWindow().min.y;

  ForEachChunk(static_cast<std::int64_t>(chunks), 1, [&](std::int64_t begin, std::int64_t end) {
    // Local to each range of chunks, so threads do not share them, and reused from one chunk to
    // the next within the range.
    std::vector<unsigned char> samples, work;
    for (std::int64_t i = begin; i < end; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const std::size_t n = linesOf(k), size = n * lineBytes;
      samples.resize(size);
      work.resize(2 * size);
      // Each line's channels in turn, each channel's samples across the line.
      unsigned char* to = samples.data();
      for (std::size_t line = 0; line < n; ++line) {
        const std::size_t first = (k * static_cast<std::size_t>(lines) + line) * w;
        for (const ExrChannelSource* c : sources) {
          // The stride counts floats, not bytes: with interleaved RGBA it is 4, and pixel 10 of a
          // channel is at data + 40.
          const float* from = c->data + first * c->stride;
          if (c->half) {
            for (std::size_t x = 0; x < w; ++x, to += 2) {
              const std::uint16_t h = half(from[x * c->stride]).bits();
              std::memcpy(to, &h, 2);
            }
          } else {
            for (std::size_t x = 0; x < w; ++x, to += 4) std::memcpy(to, from + x * c->stride, 4);
          }
        }
      }
      unsigned char* at = bytes.data() + slot[k];
      // The packed data goes straight behind the chunk's 8-byte head, where there is room for
      // `size` bytes and no more. A longer result would run into the next chunk's slot, which
      // another thread may be filling.
      packed[k] = DeflateExrZipChunk(samples.data(), size, work.data(), at + 8);
      // The y stored is in data window coordinates: with a window starting at -8 and 16 lines a
      // chunk, chunk 2 states 24.
      PutLittle32(at, static_cast<std::uint32_t>(y0 + static_cast<int>(k * static_cast<std::size_t>(lines))));
      PutLittle32(at + 4, static_cast<std::uint32_t>(packed[k]));
    }
  });

  // The chunks closed up in order (each only moves towards the front), and
  // the table of where each begins.
  std::size_t to = slot[0];
  // Must run front to back, after every chunk is packed. With slot[0] at 500 and two chunks of
  // 1000 raw bytes packed to 400 and 300, the second moves from 1508 to 908 and the file ends at
  // 1216. Old and new places may overlap, hence memmove.
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::size_t size = 8 + packed[k];
    if (to != slot[k]) std::memmove(bytes.data() + to, bytes.data() + slot[k], size);
    PutLittle64(bytes.data() + table + k * 8, to);
    to += size;
  }
  bytes.resize(to);
  return bytes;
}

}  // namespace

bool KnownExrCompression(const std::string& name) { return Codecs().count(name) != 0; }

SampleBytes EncodeExr(int width, int height, const std::vector<ExrChannelSource>& channels,
                      const OutputSettings& settings) {
  const auto codec = Codecs().find(settings.exrCompression);
  if (codec == Codecs().end()) throw std::runtime_error("unknown EXR compression '" + settings.exrCompression + "'");
  const OutputLayout& layout = settings.layout;
  const int x = layout.set ? layout.x : 0, y = layout.set ? layout.y : 0;
  // Imath boxes include their max corner, hence the - 1: 1920 pixels from x = 0 end at 1919.
  const Imath::Box2i data(Imath::V2i(x, y), Imath::V2i(x + width - 1, y + height - 1));
  // Without a display window of positive size, the data window serves as both.
  const bool display = layout.set && layout.display.width > 0 && layout.display.height > 0;
  const Imath::Box2i shown = display ? Imath::Box2i(Imath::V2i(layout.display.x, layout.display.y),
                                                    Imath::V2i(layout.display.x + layout.display.width - 1,
                                                               layout.display.y + layout.display.height - 1))
                                     : data;
  Imf::Header header(shown, data, layout.set ? layout.pixelAspect : 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f,
                     Imf::INCREASING_Y, codec->second);
  // Inserting a name the header already has replaces the value if the types match and throws if
  // they differ, so the carried attributes must not name what the constructor just set.
  for (const HeaderAttribute& a : settings.attributes) AddAttribute(header, a);
  for (const ExrChannelSource& c : channels) header.channels().insert(c.name, Imf::Channel(c.half ? Imf::HALF : Imf::FLOAT));
  if (codec->second == Imf::ZIP_COMPRESSION || codec->second == Imf::ZIPS_COMPRESSION) {
    // The header's order (by name); a name given twice is its last source, as
    // OpenEXR's frame buffer takes it.
    std::vector<const ExrChannelSource*> sources;
    // Inserting a channel again also replaced its type, so the last source's `half` flag is the
    // one that agrees with the header. Each header channel came from `channels`, so `last` is
    // found.
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
      const ExrChannelSource* last = nullptr;
      for (const ExrChannelSource& source : channels) {
        if (source.name == c.name()) last = &source;
      }
      sources.push_back(last);
    }
    // 16 lines a chunk for ZIP, 1 for ZIPS. The other codecs go on to OpenEXR's own writer below.
    return EncodeZipScanlines(header, width, height, ExrLinesPerChunk(codec->second), sources);
  }
  Imf::FrameBuffer frame;
  const std::size_t rowPixels = static_cast<std::size_t>(width);
  // OpenEXR's writer takes each channel in its own type: half ones are
  // rounded here (to nearest, ties to even, as every half conversion does).
  const std::size_t pixels = rowPixels * static_cast<std::size_t>(height);
  // The frame buffer holds only pointers, so these planes and the callers' float data must stay
  // alive until writePixels returns.
  std::vector<std::vector<half>> halves;
  halves.reserve(channels.size());
  for (const ExrChannelSource& c : channels) {
    if (c.half) {
      std::vector<half>& plane = halves.emplace_back(pixels);
      ForEachChunk(static_cast<std::int64_t>(pixels), kPixelsPerChunk, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
          plane[static_cast<std::size_t>(i)] = half(c.data[static_cast<std::size_t>(i) * c.stride]);
        }
      });
      // Make takes the address of the data window's first pixel and works out the base itself, so
      // a window away from 0, 0 needs no offset here.
      frame.insert(c.name, Imf::Slice::Make(Imf::HALF, plane.data(), data, sizeof(half), sizeof(half) * rowPixels));
    } else {
      // Float channels are read in place, without a copy. The strides are in bytes: a stride of 4
      // floats is 16 bytes a pixel, and 30720 a row at 1920 pixels.
      frame.insert(c.name, Imf::Slice::Make(Imf::FLOAT, c.data, data, c.stride * sizeof(float),
                                            c.stride * sizeof(float) * rowPixels));
    }
  }
  // Sizes OpenEXR's shared pool, which only this path uses. A result of 0 means that chunks are
  // compressed on the calling thread.
  const int threads = UseExrThreads();
  SampleBytes bytes;
  // Room for the samples as they are: the encoder's writes then never move
  // what it has written.
  bytes.reserve(std::min<std::size_t>(rowPixels * static_cast<std::size_t>(height) * channels.size() * 4, std::size_t{1} << 30) +
                (std::size_t{1} << 16));
  {
    // The block ends before `bytes` is returned because OutputFile's destructor seeks back and
    // writes the chunk offset table. The stream is declared first so that it is still there when
    // that happens.
    MemoryOStream stream(bytes);
    Imf::OutputFile file(stream, header, threads);
    file.setFrameBuffer(frame);
    file.writePixels(height);
  }
  return bytes;
}
