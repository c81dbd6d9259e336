// A small reader for 64-bit PE files (DLLs): the parts a host relies on, the
// export table, the import list and the resource directory. Every offset and
// size in the file is checked before use; a damaged file is an error, never a
// read outside the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeExport {
  uint32_t ordinal = 0;
  std::string name;  // empty for an export by ordinal only
  uint32_t rva = 0;
};

// A resource names its type and ID either by number or by string.
struct PeResourceName {
  bool isString = false;
  uint32_t id = 0;
  std::string text;  // the UTF-16 name, when every character is ASCII
};

struct PeResource {
  PeResourceName type;
  PeResourceName name;
  uint32_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

struct PeFile {
  uint16_t machine = 0;
  uint16_t characteristics = 0;  // COFF header characteristics
  uint16_t magic = 0;            // optional header magic, 0x20B for PE32+
  std::string exportDllName;
  std::vector<PeExport> exports;
  std::vector<std::string> imports;       // DLL names, in table order
  std::vector<std::string> delayImports;  // delay-loaded DLL names
  std::vector<PeResource> resources;      // leaves in directory order
};

constexpr uint16_t kPeMachineAmd64 = 0x8664;
constexpr uint16_t kPeCharacteristicDll = 0x2000;
constexpr uint16_t kPeMagic64 = 0x20B;

// False with a one-line reason on any fault in the layout.
bool ParsePeFile(const std::vector<uint8_t>& bytes, PeFile& pe, std::string& error);

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
