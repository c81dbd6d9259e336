// OpenEXR files through OpenEXR's own API: every part, scanline or tiled
// (mip-mapped ones at their full resolution), described through the C++ API
// and read a band of rows at a time, through the core API (cli/formats/ExrChunks.h)
// where it has the part's codec, with the run's thread count; deep parts are listed and refused on reading;
// a luminance/chroma image (Y, RY, BY) reads as R, G, B (and A) as OpenEXR's
// RGBA interface converts it.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Text.h"
#include "cli/ThreadRoom.h"
#include "cli/formats/ExrChunks.h"
#include "cli/formats/ExrLayout.h"
#include "cli/formats/FormatReader.h"

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw std::runtime_error(reason); }

// An unknown codec is OpenEXR's to refuse; until then it counts a line a chunk.
int LinesOf(int compression) { return std::max(ExrLinesPerChunk(compression), 1); }

std::int32_t Int32At(const unsigned char* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

// What a part's header says of its chunks: the offset table alone takes 8
// bytes a chunk, so a header declaring more chunks than the file could list
// is damaged, whatever it compresses (and OpenEXR would allocate the table).
struct ChunkLayout {
  // Unset, OpenEXR's defaults: a 64 x 64 data window, ZIP.
  bool window = false, tiled = false, deep = false;
  std::int64_t width = 64, height = 64;
  int compression = 3;
  std::int64_t tileWidth = 0, tileHeight = 0;
  int levelMode = 0;           // 0: one level
  std::int64_t chunkCount = -1;  // as a multi-part header states it
  double bytesPerPixel = 0.0;    // of the channels the header lists, sub-sampling counted

  // The channel list: name, type, linear flag, three reserved bytes, x and
  // y sampling, ended by an empty name. OpenEXR reads it to that end,
  // whatever size the attribute states: a list that ends elsewhere would
  // put the rest of the header out of step between this walk and OpenEXR.
  void NoteChannels(const unsigned char* v, std::size_t size) {
    bytesPerPixel = 0.0;
    std::size_t at = 0;
    while (at < size && v[at] != 0) {
      while (at < size && v[at] != 0) ++at;  // the name
      if (size - std::min(at, size) < 1 + 16) Fail("a damaged channel list");
      const std::int32_t type = Int32At(v + at + 1);
      const std::int32_t xs = Int32At(v + at + 9), ys = Int32At(v + at + 13);
      if (xs > 0 && ys > 0) bytesPerPixel += (type == 1 ? 2.0 : 4.0) / (static_cast<double>(xs) * ys);
      at += 1 + 16;
    }
    if (at + 1 != size) Fail("a damaged channel list");
  }

  // How many bytes a chunk's codec can make of one at most; 0: no bound.
  double MaxRatio() const {
    switch (compression) {
      case 0:  // none
        return 1.0;
      case 1:  // RLE: a count byte and a value for up to 128 bytes
        return 64.0;
      case 2:  // ZIPS
      case 3:  // ZIP: deflate's 1032 to 1
        return 1100.0;
      case 4:  // PIZ: Huffman codes with runs, about 400 to 1 on a flat image
        return 4096.0;
      case 5:  // PXR24: deflate over 24 of a float's 32 bits
        return 1500.0;
      case 6:  // B44
      case 7:  // B44A: a flat block of 32 bytes in 3
        return 12.0;
      case 8:  // DWAA
      case 9:  // DWAB: a black 4096 x 4096 float frame packs 27000 to 1, and the
               // per-block codes it keeps grow with the frame; 2^18 leaves room
        return 262144.0;
      default:
        return 0.0;
    }
  }

  void Note(const std::string& name, const std::string& type, const unsigned char* v, std::size_t size) {
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      window = true;
      width = std::int64_t{Int32At(v + 8)} - Int32At(v) + 1;
      height = std::int64_t{Int32At(v + 12)} - Int32At(v + 4) + 1;
    } else if (name == "compression" && type == "compression" && size == 1) {
      compression = v[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
      tiled = true;
      tileWidth = static_cast<std::uint32_t>(Int32At(v));
      tileHeight = static_cast<std::uint32_t>(Int32At(v + 4));
      levelMode = v[8] & 0x0f;
    } else if (name == "chunkCount" && type == "int" && size == 4) {
      chunkCount = Int32At(v);
    } else if (name == "type" && type == "string") {
      const std::string text(reinterpret_cast<const char*>(v), size);
      deep = text.rfind("deep", 0) == 0;
    }
  }

  // The length of the part's offset table where it is certain; -1 otherwise
  // (mip- and rip-mapped single parts, deep parts).
  std::int64_t TableLength() const {
    if (chunkCount >= 0) return deep ? -1 : chunkCount;
    if (deep || width <= 0 || height <= 0 || (tiled && levelMode != 0)) return -1;
    if (tiled) {
      const std::int64_t tw = std::max<std::int64_t>(tileWidth, 1), th = std::max<std::int64_t>(tileHeight, 1);
      return ((width + tw - 1) / tw) * ((height + th - 1) / th);
    }
    const std::int64_t lines = LinesOf(compression);
    return (height + lines - 1) / lines;
  }

  void Check(std::uint64_t fileSize) const {
    if (!window || deep || width <= 0 || height <= 0) return;  // OpenEXR's own checks
    std::uint64_t chunks = 0;
    if (tiled) {
      const std::uint64_t tw = static_cast<std::uint64_t>(std::max<std::int64_t>(tileWidth, 1));
      const std::uint64_t th = static_cast<std::uint64_t>(std::max<std::int64_t>(tileHeight, 1));
      chunks = ((static_cast<std::uint64_t>(width) + tw - 1) / tw) * ((static_cast<std::uint64_t>(height) + th - 1) / th);
    } else {
      const std::uint64_t lines = static_cast<std::uint64_t>(LinesOf(compression));
      chunks = (static_cast<std::uint64_t>(height) + lines - 1) / lines;
    }
    if (chunks > fileSize / 8) {
      Fail(Concat("the header declares ", std::to_string(width), " x ", std::to_string(height),
                  " pixels, more than the file's ", std::to_string(fileSize), " bytes can hold"));
    }
  }
};

// OpenEXR allocates what a header's attribute declares before it finds the
// file too short: walk the headers first and refuse any attribute (or part
// count) the file cannot hold.
void CheckHeaderSizes(const std::string& path, std::uint64_t fileSize) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) Fail("cannot open the file");
  unsigned char start[8];
  if (std::fread(start, 1, 8, f.get()) != 8) Fail("the file ends inside its header");
  const bool multiPart = (start[5] & 0x10) != 0;
  std::uint64_t at = 8;
  const auto readName = [&](std::string& name) {
    name.clear();
    for (;;) {
      const int c = std::fgetc(f.get());
      if (c == EOF) Fail("the file ends inside its header");
      ++at;
      if (c == 0) return;
      if (name.size() >= 255) Fail("a header attribute's name is too long");
      name.push_back(static_cast<char>(c));
    }
  };
  int parts = 0;
  ChunkLayout layout;
  std::vector<ChunkLayout> layouts;
  // After the headers: each part's offset table, in part order. A chunk
  // whose stated size runs past the end of the file would make OpenEXR
  // allocate that size before it finds the file short.
  const auto checkChunks = [&] {
    for (const ChunkLayout& part : layouts) {
      const std::int64_t count = part.TableLength();
      if (count < 0 || static_cast<std::uint64_t>(count) > (fileSize - std::min(at, fileSize)) / 8) return;
      std::vector<unsigned char> table(static_cast<std::size_t>(count) * 8);
      if (std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0 ||
          std::fread(table.data(), 1, table.size(), f.get()) != table.size()) {
        return;  // OpenEXR's own checks
      }
      const std::uint64_t tableEnd = at + table.size();
      at = tableEnd;
      const std::size_t head = (multiPart ? 4 : 0) + (part.tiled ? 16 : 4);
      // The size a chunk at `offset` states; false when it cannot be read.
      const auto statedSize = [&](std::uint64_t offset, std::int64_t index, std::uint64_t& size) {
        unsigned char bytes[4];
        if (offset >= fileSize || fileSize - offset < head + 4 ||
            std::fseek(f.get(), static_cast<long>(offset + head), SEEK_SET) != 0 || std::fread(bytes, 1, 4, f.get()) != 4) {
          return false;
        }
        const std::int32_t stated = Int32At(bytes);
        if (stated < 0 || static_cast<std::uint64_t>(stated) > fileSize - offset - head - 4) {
          Fail(Concat("chunk ", std::to_string(index), " declares ", std::to_string(stated), " bytes, more than the file holds"));
        }
        size = static_cast<std::uint64_t>(stated);
        return true;
      };
      bool valid = true;
      double packed = 0.0;
      for (std::int64_t i = 0; i < count; ++i) {
        std::uint64_t offset = 0;
        for (int b = 7; b >= 0; --b) offset = offset << 8 | table[static_cast<std::size_t>(i) * 8 + static_cast<std::size_t>(b)];
        std::uint64_t size = 0;
        if (offset < tableEnd || !statedSize(offset, i, size)) valid = false;
        packed += static_cast<double>(size);
      }
      // The chunks' data must be able to hold the pixels the header declares
      // (a read allocates its samples before it meets a chunk); where the
      // table is damaged, the file's size bounds the chunks' data.
      const double ratio = part.MaxRatio();
      const double unpacked = static_cast<double>(part.width) * static_cast<double>(part.height) * part.bytesPerPixel;
      if (!valid) packed = static_cast<double>(fileSize);
      if (ratio > 0.0 && unpacked > packed * ratio + 65536.0) {
        Fail(Concat("the header declares ", std::to_string(part.width), " x ", std::to_string(part.height),
                    " pixels, more than the file's ", std::to_string(fileSize), " bytes hold"));
      }
      if (!valid && layouts.size() == 1) {
        // OpenEXR rebuilds a damaged table by walking the chunks from the
        // table's end, allocating each stated size as it goes: walk them first.
        std::uint64_t offset = tableEnd;
        std::uint64_t size = 0;
        for (std::int64_t i = 0; i < count && statedSize(offset, i, size); ++i) offset += head + 4 + size;
      }
    }
  };
  for (;;) {
    std::string name, type;
    int attributes = 0;
    readName(name);
    if (name.empty()) {
      // An empty header ends a multi-part file's list; a single part's header
      // cannot be empty.
      if (!multiPart || parts == 0) Fail("a header without attributes");
      checkChunks();
      return;
    }
    ++parts;
    if (parts > 1024) Fail("over 1024 parts");
    while (!name.empty()) {
      if (++attributes > 100000) Fail("too many header attributes");
      readName(type);
      unsigned char sizeBytes[4];
      if (std::fread(sizeBytes, 1, 4, f.get()) != 4) Fail("the file ends inside its header");
      at += 4;
      const std::int32_t size = static_cast<std::int32_t>(std::uint32_t{sizeBytes[0]} | std::uint32_t{sizeBytes[1]} << 8 |
                                                          std::uint32_t{sizeBytes[2]} << 16 |
                                                          std::uint32_t{sizeBytes[3]} << 24);
      if (size < 0 || static_cast<std::uint64_t>(size) > fileSize - std::min(at, fileSize)) {
        Fail(Concat("header attribute '", name, "' declares ", std::to_string(size), " bytes, more than the file holds"));
      }
      if (size <= 64) {
        unsigned char value[64];
        if (std::fread(value, 1, static_cast<std::size_t>(size), f.get()) != static_cast<std::size_t>(size)) {
          Fail("the file ends inside its header");
        }
        layout.Note(name, type, value, static_cast<std::size_t>(size));
        if (name == "channels" && type == "chlist") layout.NoteChannels(value, static_cast<std::size_t>(size));
      } else if (name == "channels" && type == "chlist") {
        std::vector<unsigned char> value(static_cast<std::size_t>(size));
        if (std::fread(value.data(), 1, value.size(), f.get()) != value.size()) Fail("the file ends inside its header");
        layout.NoteChannels(value.data(), value.size());
      } else if (std::fseek(f.get(), size, SEEK_CUR) != 0) {
        Fail("cannot read the header");
      }
      at += static_cast<std::uint64_t>(size);
      readName(name);
    }
    layout.Check(fileSize);
    layouts.push_back(layout);
    layout = ChunkLayout{};
    if (!multiPart) {
      checkChunks();
      return;
    }
  }
}

// OpenImageIO's order of a part's channels: by layer, then R, G, B, Y, A, Z
// and their kin before the rest, then by name.
int SpecialIndex(const std::string& suffix) {
  static const char* const special[] = {"R",  "Red", "G",  "Green", "B",  "Blue", "Y",     "real",  "imag", "A",
                                        "Alpha", "AR", "RA", "AG",  "GA", "AB",   "BA",    "Z",     "Depth", "Zback"};
  for (int i = 0; i < static_cast<int>(std::size(special)); ++i) {
    const std::string s = special[i];
    if (s.size() == suffix.size() &&
        std::equal(s.begin(), s.end(), suffix.begin(), [](char a, char b) {
          const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
          return lower(a) == lower(b);
        })) {
      return i;
    }
  }
  return 10000;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct SortedChannel {
  std::string name, layer, suffix;
  int special = 0;
  Imf::PixelType type = Imf::HALF;
};

ChannelInfo InfoOf(const std::string& name, Imf::PixelType type) {
  switch (type) {
    case Imf::HALF:
      return ChannelInfo{name, SampleFormat::Half, "half"};
    case Imf::FLOAT:
      return ChannelInfo{name, SampleFormat::Float, "float"};
    default:
      return ChannelInfo{name, SampleFormat::Other, "uint"};
  }
}

PixelArea AreaOf(const Imath::Box2i& box) {
  const std::int64_t w = std::int64_t{box.max.x} - box.min.x + 1;
  const std::int64_t h = std::int64_t{box.max.y} - box.min.y + 1;
  return PixelArea{box.min.x, box.min.y, static_cast<int>(std::clamp<std::int64_t>(w, 0, INT32_MAX)),
                   static_cast<int>(std::clamp<std::int64_t>(h, 0, INT32_MAX))};
}

class ExrReader final : public FormatReader {
 public:
  ExrReader(const std::string& path, const FileFacts& facts) {
    CheckHeaderSizes(path, facts.size);
    const int threads = UseExrThreads();
    file_ = std::make_unique<Imf::MultiPartInputFile>(path.c_str(), threads);
    path_ = path;
    const int count = file_->parts();
    for (int p = 0; p < count; ++p) parts_.push_back(Describe(file_->header(p), p));
    inputs_.resize(parts_.size());
  }

  int PreferredRows(int part) const override { return preferredRows_.at(static_cast<std::size_t>(part)); }

  const char* FormatName() const override { return "openexr"; }
  FileKind Kind() const override { return FileKind::Exr; }

  void ReadRows(int part, int top, int bottom, int first, int end, float* out) override {
    const SourcePart& info = parts_.at(static_cast<std::size_t>(part));
    if (info.deep) Fail("deep images are not supported");
    const PixelArea& data = info.dataWindow;
    const Imath::Box2i band(Imath::V2i(data.x, top), Imath::V2i(data.x + data.width - 1, bottom - 1));
    if (lumaChroma_[static_cast<std::size_t>(part)]) {
      ReadLumaChroma(info, band, first, end, out);
      return;
    }
    if (ThroughCoreApi(part)) {
      if (!chunks_) chunks_ = std::make_unique<ExrChunkReader>(path_);
      chunks_->ReadRows(part, info, top, bottom, first, end, out);
      return;
    }
    ReadThroughPart(part, info, band, first, end, out);
  }

 private:
  // The core API of this OpenEXR has no DWA decoder and misreads B44's float
  // channels; those codecs' decoders check their sizes themselves, so those
  // parts are read through the C++ API.
  bool ThroughCoreApi(int part) const {
    switch (file_->header(part).compression()) {
      case Imf::B44_COMPRESSION:
      case Imf::B44A_COMPRESSION:
      case Imf::DWAA_COMPRESSION:
      case Imf::DWAB_COMPRESSION:
        return false;
      default:
        return true;
    }
  }

  void ReadThroughPart(int part, const SourcePart& info, const Imath::Box2i& band, int first, int end, float* out) {
    const PixelArea& data = info.dataWindow;
    const std::size_t width = static_cast<std::size_t>(data.width);
    const std::size_t n = static_cast<std::size_t>(end - first);
    const std::size_t rows = static_cast<std::size_t>(band.max.y - band.min.y + 1);
    if (!inputs_[static_cast<std::size_t>(part)]) {
      inputs_[static_cast<std::size_t>(part)] = std::make_unique<Imf::InputPart>(*file_, part);
    }
    Imf::InputPart& input = *inputs_[static_cast<std::size_t>(part)];
    Imf::FrameBuffer frame;
    std::map<int, std::vector<std::uint32_t>> uints;
    for (int c = first; c < end; ++c) {
      const ChannelInfo& channel = info.channels[static_cast<std::size_t>(c)];
      if (channel.format == SampleFormat::Other) {
        std::vector<std::uint32_t>& values = uints[c];
        values.resize(width * rows);
        frame.insert(channel.name, Imf::Slice::Make(Imf::UINT, values.data(), band, 4, width * 4));
      } else {
        frame.insert(channel.name, Imf::Slice::Make(Imf::FLOAT, out + (c - first), band, n * 4, width * n * 4));
      }
    }
    input.setFrameBuffer(frame);
    input.readPixels(band.min.y, band.max.y);
    for (const auto& [c, values] : uints) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        out[i * n + static_cast<std::size_t>(c - first)] = static_cast<float>(values[i]) * (1.0f / 4294967295.0f);
      }
    }
  }

  SourcePart Describe(const Imf::Header& header, int index) {
    SourcePart part;
    if (header.hasName()) part.name = header.name();
    part.dataWindow = AreaOf(header.dataWindow());
    part.displayWindow = AreaOf(header.displayWindow());
    part.colourTag = "Linear";
    part.tiled = header.hasTileDescription();
    part.deep = header.hasType() && Imf::isDeepData(header.type());
    bool subsampled = false, lumaChroma = true;
    std::string subsampledName;
    std::vector<SortedChannel> sorted;
    for (Imf::ChannelList::ConstIterator it = header.channels().begin(); it != header.channels().end(); ++it) {
      SortedChannel s;
      s.name = it.name();
      const std::size_t dot = s.name.find_last_of('.');
      s.layer = dot == std::string::npos ? std::string() : s.name.substr(0, dot + 1);
      s.suffix = dot == std::string::npos ? s.name : s.name.substr(dot + 1);
      s.special = SpecialIndex(s.suffix);
      s.type = it.channel().type;
      if (it.channel().xSampling != 1 || it.channel().ySampling != 1) {
        if (!subsampled) {
          subsampledName = Concat("channel \"", s.name, "\" has sampling ", std::to_string(it.channel().xSampling), ",",
                                  std::to_string(it.channel().ySampling));
        }
        subsampled = true;
      }
      if (s.name != "Y" && s.name != "RY" && s.name != "BY" && s.name != "A") lumaChroma = false;
      sorted.push_back(std::move(s));
    }
    if (subsampled && !(lumaChroma && index == 0 && !part.deep)) {
      Fail(Concat("subsampled channels are not supported (", subsampledName, ")"));
    }
    lumaChroma_.push_back(subsampled);
    const int chunkRows = part.tiled ? static_cast<int>(std::clamp<unsigned>(header.tileDescription().ySize, 1u, 4096u))
                                     : LinesOf(static_cast<int>(header.compression()));
    preferredRows_.push_back(chunkRows * 2 * FormatThreads());
    if (subsampled) {
      // As OpenEXR's RGBA interface gives it: half R, G, B and the file's A.
      const bool alpha = header.channels().findChannel("A") != nullptr;
      for (const char* name : {"R", "G", "B"}) part.channels.push_back(InfoOf(name, Imf::HALF));
      if (alpha) {
        part.channels.push_back(InfoOf("A", Imf::HALF));
        part.alphaChannel = 3;
      }
    } else {
      std::sort(sorted.begin(), sorted.end(), [](const SortedChannel& a, const SortedChannel& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        if (a.special != b.special) return a.special < b.special;
        return a.suffix < b.suffix;
      });
      for (const SortedChannel& s : sorted) {
        if (part.alphaChannel < 0 && (EqualsNoCase(s.suffix, "A") || EqualsNoCase(s.suffix, "Alpha"))) {
          part.alphaChannel = static_cast<int>(part.channels.size());
        }
        part.channels.push_back(InfoOf(s.name, s.type));
      }
    }
    return part;
  }

  void ReadLumaChroma(const SourcePart& info, const Imath::Box2i& band, int first, int end, float* out) {
    if (!rgba_) rgba_ = std::make_unique<Imf::RgbaInputFile>(path_.c_str(), FormatThreads());
    const std::size_t width = static_cast<std::size_t>(info.dataWindow.width);
    const std::size_t rows = static_cast<std::size_t>(band.max.y - band.min.y + 1);
    std::vector<Imf::Rgba> pixels(width * rows);
    // The frame buffer's origin is the band's first pixel.
    const std::ptrdiff_t origin = static_cast<std::ptrdiff_t>(band.min.x) +
                                  static_cast<std::ptrdiff_t>(band.min.y) * static_cast<std::ptrdiff_t>(width);
    rgba_->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(pixels.data()) -
                                                      static_cast<std::uintptr_t>(origin) * sizeof(Imf::Rgba)),
                          1, width);
    rgba_->readPixels(band.min.y, band.max.y);
    const std::size_t n = static_cast<std::size_t>(end - first);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const float values[4] = {pixels[i].r, pixels[i].g, pixels[i].b, pixels[i].a};
      for (int c = first; c < end; ++c) out[i * n + static_cast<std::size_t>(c - first)] = values[c];
    }
  }

  std::string path_;
  std::unique_ptr<Imf::MultiPartInputFile> file_;
  std::unique_ptr<ExrChunkReader> chunks_;
  std::vector<std::unique_ptr<Imf::InputPart>> inputs_;
  std::vector<bool> lumaChroma_;
  std::vector<int> preferredRows_;
  std::unique_ptr<Imf::RgbaInputFile> rgba_;
};

}  // namespace

int UseExrThreads() {
  // The pool is the library's own, shared by every file: the count's
  // threads, since its caller only waits for them (one thread: no pool,
  // chunks coded on the calling thread), and under an address-space limit
  // only the threads that can start (a thread that cannot start inside the
  // pool would hang it).
  const int count = FormatThreads();
  int helpers = count > 1 ? count : 0;
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  if (helpers > 0 && Imf::globalThreadCount() != helpers) helpers = std::min(helpers, StartableThreads(helpers));
  if (Imf::globalThreadCount() != helpers) Imf::setGlobalThreadCount(helpers);
  return helpers;
}

std::unique_ptr<FormatReader> OpenExrReader(const std::string& path, const FileFacts& facts) {
  return std::make_unique<ExrReader>(path, facts);
}
