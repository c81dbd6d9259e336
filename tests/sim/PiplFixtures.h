// Small PiPL byte fixtures for the host's reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds PiPL bytes in memory, so tests need no file on disk. A property keeps its key and vendor
// in reading order and its data as final bytes. BuildPipl writes the header, then each property
// with both codes reversed, its length and its fill.
struct PiplFixtureProperty {
  std::string key;  // as written, e.g. "kind"
  std::vector<uint8_t> data;
  std::string vendor = "8BIM";
};

inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
inline void PutCode(std::vector<uint8_t>& out, const std::string& code) {
  out.insert(out.end(), code.rbegin(), code.rend());  // little-endian integer
}
inline std::vector<uint8_t> PascalData(const std::string& s) {
  std::vector<uint8_t> d;
  // The length has one byte, so s may hold at most 255 characters.
  d.push_back(static_cast<uint8_t>(s.size()));
  for (char c : s) d.push_back(static_cast<uint8_t>(c));
  while (d.size() % 4) d.push_back(0);
  return d;
}
inline std::vector<uint8_t> CData(const std::string& s) {
  std::vector<uint8_t> d;
  for (char c : s) d.push_back(static_cast<uint8_t>(c));
  d.push_back(0);
  while (d.size() % 4) d.push_back(0);
  return d;
}

// Header with `count` (defaults to the number of properties), then each
// property with its uncounted fill.
inline std::vector<uint8_t> BuildPipl(const std::vector<PiplFixtureProperty>& props, long count = -1) {
  std::vector<uint8_t> out;
  out.push_back(1);
  out.push_back(0);
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(count < 0 ? static_cast<long>(props.size()) : count));
  for (const PiplFixtureProperty& p : props) {
    PutCode(out, p.vendor);
    PutCode(out, p.key);
    PutLe32(out, 0);
    // The length leaves out the fill: two data bytes give 2, then two zeros follow. Fill is
    // counted from the end of the 10-byte header, which is itself no multiple of four.
    PutLe32(out, static_cast<uint32_t>(p.data.size()));
    for (uint8_t b : p.data) out.push_back(b);
    while ((out.size() - 10) % 4) out.push_back(0);
  }
  return out;
}

inline std::vector<PiplFixtureProperty> MinimalEffectProperties(const std::string& entry = "EffectMain",
                                                                const std::string& match = "QUIRO Velund") {
  // BuildPipl does not reverse data, so the kind is spelled backwards here to read as eFKT.
  return {{"kind", {'T', 'K', 'F', 'e'}}, {"8664", CData(entry)}, {"eMNA", PascalData(match)}};
}
