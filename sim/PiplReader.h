// Reading a module's PiPL bytes: the properties in order, and the few the host
// needs (the kind, the names and the entry point's name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PiplProperty {
  uint32_t vendor = 0;  // four-character codes as the host compares them: '8BIM' etc.
  uint32_t key = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;  // the counted bytes, without uncounted fill
};

struct PiplInfo {
  std::vector<PiplProperty> properties;
  uint32_t kind = 0;
  std::string name;        // 'name', when present
  std::string category;    // 'catg', when present
  std::string entryPoint;  // '8664'
  std::string matchName;   // 'eMNA'
  // 'eGLO' and 'eGL2': the flags global setup must return; 0 when absent.
  uint32_t globalFlags = 0;
  uint32_t globalFlags2 = 0;
};

// 'abcd' as a 32-bit code.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// Checks the whole layout (header, every property inside the bytes, nothing
// after the last) and that an effect kind, an entry point and a match name are
// present. False with a one-line reason on any fault.
bool ParsePipl(const std::vector<uint8_t>& bytes, PiplInfo& info, std::string& error);

// Reads and parses a PiPL file; the reason names the file.
bool ReadPiplFile(const std::string& path, PiplInfo& info, std::string& error);

// Where the PiPL of a module file lives: the same path with the extension .pipl.
std::string PiplPathForModule(const std::string& modulePath);
