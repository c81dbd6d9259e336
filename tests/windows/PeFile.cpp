/*
 * Parses a 64-bit PE file held in memory into a PeFile. ParsePeFile checks the headers and
 * collects the sections first, because Locate needs them to turn each relative virtual address
 * (RVA) into a file offset; it then reads exports, imports, delay imports and resources. An Image
 * carries the bytes, sections, error text and resource count through the helpers. The first fault
 * sets the error through Fail and ends the parse, so after a false result the PeFile may be partly
 * filled.
 */
#include "tests/windows/PeFile.h"

#include <fstream>
#include <iterator>

namespace {

// Far above anything a module of ours has; a count beyond them is damage.
constexpr uint32_t kMaxTableEntries = 1u << 16;
// The terminator must fall within this many bytes, so the longest accepted name has 4095
// characters.
constexpr size_t kMaxNameLength = 4096;

struct Section {
  uint32_t virtualAddress = 0;
  uint32_t span = 0;  // bytes of the section present in the file
  uint32_t rawPointer = 0;
};

// Refers to the caller's bytes and error string without owning them, so it must not outlive the
// ParsePeFile call that creates it.
struct Image {
  const std::vector<uint8_t>& bytes;
  std::vector<Section> sections;
  std::string& error;
  uint32_t resourceEntries = 0;  // a tree may share subdirectories: bound the walk
};

// Compares by subtraction because offset + n could wrap. With 100 bytes, offset 90 admits n = 10
// but not 11, and offset 100 admits only n = 0.
bool Has(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t n) {
  return offset <= bytes.size() && n <= bytes.size() - offset;
}

// Callers check Has first.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // The cast comes before the shift, as a byte of 0x80 or more moved up by 24 would not fit a
  // signed int.
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[at + k]) << (8 * k);
  return v;
}

// The result is false in every case, so a caller can set the message and leave in one return
// statement.
bool Fail(Image& image, const std::string& message) {
  image.error = message;
  return false;
}

// The file offset of the n bytes at rva, which must lie in one section.
bool Locate(Image& image, uint32_t rva, uint64_t n, size_t& offset, const char* what) {
  for (const Section& s : image.sections) {
    // The span counts bytes present in the file, so an address in a section's zero-filled tail is
    // not found. For a section at 0x1000 with span 0x200 and raw pointer 0x400, RVA 0x1010 gives
    // offset 0x410.
    if (rva < s.virtualAddress || rva - s.virtualAddress >= s.span) continue;
    const uint32_t into = rva - s.virtualAddress;
    // Compared with what is left of the section: at 0x10 into a span of 0x200, 0x1F0 bytes fit and
    // 0x1F1 do not. Later sections are not tried once the start has been found.
    if (n > s.span - into) break;
    offset = static_cast<size_t>(s.rawPointer) + into;
    return true;
  }
  return Fail(image, std::string(what) + " lies outside the file's sections");
}

// Locates one byte at a time because the length is unknown beforehand; a string may therefore end
// on the last byte of a section. On failure out keeps the characters read so far.
bool ReadCString(Image& image, uint32_t rva, std::string& out, const char* what) {
  out.clear();
  for (size_t k = 0; k < kMaxNameLength; ++k) {
    size_t at = 0;
    // The first test stops rva + k from wrapping round to a low address.
    if (rva > UINT32_MAX - k || !Locate(image, static_cast<uint32_t>(rva + k), 1, at, what)) {
      return Fail(image, std::string(what) + " runs outside the file's sections");
    }
    const char c = static_cast<char>(image.bytes[at]);
    if (c == '\0') return true;
    out.push_back(c);
  }
  return Fail(image, std::string(what) + " has no end");
}

struct Directory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

bool ReadExports(Image& image, Directory dir, PeFile& pe) {
  size_t at = 0;
  if (!Locate(image, dir.rva, 40, at, "the export directory")) return false;
  const auto& b = image.bytes;
  const uint32_t nameRva = U32(b, at + 12);
  const uint32_t base = U32(b, at + 16);
  const uint32_t functionCount = U32(b, at + 20);
  const uint32_t nameCount = U32(b, at + 24);
  const uint32_t functionsRva = U32(b, at + 28);
  const uint32_t namesRva = U32(b, at + 32);
  const uint32_t ordinalsRva = U32(b, at + 36);
  // Must come before namesOf is sized, or a damaged count could demand a huge allocation.
  if (functionCount > kMaxTableEntries || nameCount > kMaxTableEntries) {
    return Fail(image, "the export table is implausibly large");
  }
  if (!ReadCString(image, nameRva, pe.exportDllName, "the export DLL name")) return false;

  size_t functions = 0, names = 0, ordinals = 0;
  // An empty table is not located, since its address may be zero or meaningless.
  if (functionCount && !Locate(image, functionsRva, 4ull * functionCount, functions, "the export addresses")) return false;
  if (nameCount && !Locate(image, namesRva, 4ull * nameCount, names, "the export names")) return false;
  if (nameCount && !Locate(image, ordinalsRva, 2ull * nameCount, ordinals, "the export name ordinals")) return false;

  // One function can have several names, so they are grouped by address index. With base 1, two
  // names for index 2 become two exports, both with ordinal 3 and the same RVA.
  std::vector<std::vector<std::string>> namesOf(functionCount);
  for (uint32_t k = 0; k < nameCount; ++k) {
    const uint16_t index = U16(b, ordinals + 2 * k);
    // The ordinal table holds plain indexes into the address table; the base is added further
    // down, when the exports are stored.
    if (index >= functionCount) return Fail(image, "an export name points past the address table");
    std::string name;
    if (!ReadCString(image, U32(b, names + 4 * k), name, "an export name")) return false;
    namesOf[index].push_back(name);
  }
  for (uint32_t i = 0; i < functionCount; ++i) {
    const uint32_t rva = U32(b, functions + 4 * i);
    if (rva == 0 && namesOf[i].empty()) continue;  // a gap in the ordinals
    if (static_cast<uint64_t>(base) + i > UINT32_MAX) return Fail(image, "export ordinal overflows");
    if (namesOf[i].empty()) pe.exports.push_back({base + i, std::string(), rva});
    for (const std::string& name : namesOf[i]) pe.exports.push_back({base + i, name, rva});
  }
  return true;
}

// Import descriptors are 20 bytes with the name at 12; delay-import ones are 32
// bytes with the name at 4. Both tables end with an all-zero descriptor.
bool ReadImportNames(Image& image, Directory dir, size_t descriptorSize, size_t nameField,
                     std::vector<std::string>& out, const char* what) {
  for (uint32_t k = 0;; ++k) {
    if (k >= kMaxTableEntries) return Fail(image, std::string(what) + " has no end");
    size_t at = 0;
    // Widened to 64 bits so that a table near the top of the address range is refused and does not
    // wrap.
    const uint64_t rva = dir.rva + static_cast<uint64_t>(k) * descriptorSize;
    if (rva > UINT32_MAX || !Locate(image, static_cast<uint32_t>(rva), descriptorSize, at, what)) return false;
    bool zero = true;
    // The whole descriptor must be zero to end the table; one with any byte set is read as an
    // entry and needs a valid name.
    for (size_t j = 0; j < descriptorSize; ++j) zero = zero && image.bytes[at + j] == 0;
    if (zero) return true;
    std::string name;
    if (!ReadCString(image, U32(image.bytes, at + nameField), name, "an imported DLL name")) return false;
    out.push_back(name);
  }
}

// Offsets inside the resource tree are relative to its start.
bool ReadResourceName(Image& image, Directory dir, uint32_t field, PeResourceName& out) {
  out = PeResourceName{};
  // The top bit chooses the form: 0x00000010 is the number 16, while 0x80000120 is a string 0x120
  // bytes into the tree.
  if (!(field & 0x80000000u)) {
    out.id = field;
    return true;
  }
  out.isString = true;
  const uint64_t rva = dir.rva + static_cast<uint64_t>(field & 0x7FFFFFFFu);
  size_t at = 0;
  if (rva > UINT32_MAX || !Locate(image, static_cast<uint32_t>(rva), 2, at, "a resource name")) return false;
  const uint16_t length = U16(image.bytes, at);
  // The length is known only after the first two bytes, so the range is located again to cover the
  // characters too.
  if (!Locate(image, static_cast<uint32_t>(rva), 2 + 2ull * length, at, "a resource name")) return false;
  for (uint16_t k = 0; k < length; ++k) {
    const uint16_t c = U16(image.bytes, at + 2 + 2 * k);
    // Different non-ASCII names can become the same text, so text is not a unique key for them.
    out.text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return true;
}

// level 0: types, 1: names, 2: languages, whose entries are the data.
bool ReadResourceLevel(Image& image, Directory dir, uint32_t offset, int level, PeResource& path,
                       PeFile& pe) {
  const uint64_t rva = dir.rva + static_cast<uint64_t>(offset);
  size_t at = 0;
  if (rva > UINT32_MAX || !Locate(image, static_cast<uint32_t>(rva), 16, at, "a resource directory")) return false;
  // Entries named by string and those named by number follow each other in one run, so the two
  // counts are added.
  const uint32_t count = static_cast<uint32_t>(U16(image.bytes, at + 12)) + U16(image.bytes, at + 14);
  if (!Locate(image, static_cast<uint32_t>(rva), 16 + 8ull * count, at, "a resource directory")) return false;
  for (uint32_t k = 0; k < count; ++k) {
    // Counted over the whole tree and not per directory, because shared subdirectories could
    // multiply a few bytes into a vast number of visits.
    if (++image.resourceEntries > kMaxTableEntries) return Fail(image, "the resource tree is implausibly large");
    const uint32_t nameField = U32(image.bytes, at + 16 + 8 * k);
    const uint32_t target = U32(image.bytes, at + 16 + 8 * k + 4);
    const bool isDirectory = (target & 0x80000000u) != 0;
    // Also what limits the recursion: a directory that points back to itself still fails at the
    // third level.
    if (isDirectory != (level < 2)) return Fail(image, "the resource tree is not three levels deep");
    PeResourceName name;
    if (!ReadResourceName(image, dir, nameField, name)) return false;
    if (level == 0) path.type = name;
    if (level == 1) path.name = name;
    if (level < 2) {
      if (!ReadResourceLevel(image, dir, target & 0x7FFFFFFFu, level + 1, path, pe)) return false;
      continue;
    }
    if (name.isString) return Fail(image, "a resource language is a string");
    const uint64_t entryRva = dir.rva + static_cast<uint64_t>(target);
    size_t entry = 0;
    if (entryRva > UINT32_MAX || !Locate(image, static_cast<uint32_t>(entryRva), 16, entry, "a resource entry")) return false;
    // Unlike the other offsets in the tree, this is an RVA in the image, so dir.rva is not added.
    const uint32_t dataRva = U32(image.bytes, entry);
    const uint32_t size = U32(image.bytes, entry + 4);
    size_t data = 0;
    if (!Locate(image, dataRva, size, data, "resource data")) return false;
    // Copied because path is shared by the whole walk and later entries overwrite its type and
    // name.
    PeResource leaf = path;
    leaf.language = name.id;
    leaf.codePage = U32(image.bytes, entry + 8);
    leaf.data.assign(image.bytes.begin() + static_cast<std::ptrdiff_t>(data),
                     image.bytes.begin() + static_cast<std::ptrdiff_t>(data + size));
    pe.resources.push_back(std::move(leaf));
  }
  return true;
}

}  // namespace

bool ParsePeFile(const std::vector<uint8_t>& bytes, PeFile& pe, std::string& error) {
  pe = PeFile{};
  Image image{bytes, {}, error};
  // 0x40 bytes cover the field at 0x3C, which holds the offset of the PE header.
  if (!Has(bytes, 0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z') return Fail(image, "not an MZ file");
  const uint32_t peAt = U32(bytes, 0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header.
  if (!Has(bytes, peAt, 24) || U32(bytes, peAt) != 0x00004550u) return Fail(image, "no PE header");
  pe.machine = U16(bytes, peAt + 4);
  const uint16_t sectionCount = U16(bytes, peAt + 6);
  const uint16_t optionalSize = U16(bytes, peAt + 20);
  pe.characteristics = U16(bytes, peAt + 22);
  const size_t optional = static_cast<size_t>(peAt) + 24;
  // The data directories start at 112 in the PE32+ optional header, and the directory count just
  // before them is read below.
  if (!Has(bytes, optional, optionalSize) || optionalSize < 112) return Fail(image, "optional header cut short");
  pe.magic = U16(bytes, optional);
  if (pe.magic != kPeMagic64) return Fail(image, "not a PE32+ (64-bit) file");
  const uint32_t directoryCount = U32(bytes, optional + 108);
  // Both the stated count and the room in the header limit a lookup. An optional header of 240
  // bytes has room for (240 - 112) / 8 = 16 directories.
  const size_t directoryRoom = (optionalSize - 112u) / 8u;

  const size_t sectionTable = optional + optionalSize;
  if (!Has(bytes, sectionTable, 40ull * sectionCount)) return Fail(image, "section table cut short");
  for (uint16_t k = 0; k < sectionCount; ++k) {
    const size_t s = sectionTable + 40u * k;
    const uint32_t virtualSize = U32(bytes, s + 8);
    Section section;
    section.virtualAddress = U32(bytes, s + 12);
    const uint32_t rawSize = U32(bytes, s + 16);
    section.rawPointer = U32(bytes, s + 20);
    // Takes the smaller size, or the raw size when the virtual one is zero. Virtual 0x1234 with
    // raw 0x1400 drops the file padding; virtual 0x3000 with raw 0x200 keeps just the 0x200 bytes
    // on disk.
    section.span = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
    if (!Has(bytes, section.rawPointer, section.span)) return Fail(image, "a section runs past the end of the file");
    image.sections.push_back(section);
  }

  // An absent directory comes back with RVA 0, which the code below takes as nothing to read.
  const auto directory = [&](size_t index) {
    Directory d;
    if (index < directoryCount && index < directoryRoom) {
      d.rva = U32(bytes, optional + 112 + 8 * index);
      d.size = U32(bytes, optional + 112 + 8 * index + 4);
    }
    return d;
  };
  const Directory exports = directory(0), imports = directory(1), resources = directory(2),
                  delayImports = directory(13);
  if (exports.rva && !ReadExports(image, exports, pe)) return false;
  if (imports.rva && !ReadImportNames(image, imports, 20, 12, pe.imports, "the import table")) return false;
  if (delayImports.rva &&
      !ReadImportNames(image, delayImports, 32, 4, pe.delayImports, "the delay-import table")) {
    return false;
  }
  PeResource path;
  if (resources.rva && !ReadResourceLevel(image, resources, 0, 0, path, pe)) return false;
  return true;
}

// An empty file gives true and no bytes. If the file can't be opened, bytes keeps its earlier
// content.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}
