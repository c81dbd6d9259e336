/*
 * Turns PiPL bytes into a PiplInfo in two passes: ParsePipl walks the layout with a Cursor and
 * copies out each property, then interprets the keys the host needs. ReadPiplFile feeds it from a
 * file, whose path PiplPathForModule derives from the module's. Failures come back as false with a
 * reason in error; info may be partly filled by then, so its contents count only after true.
 */
#include "sim/PiplReader.h"

#include <cstring>
#include <fstream>

namespace {

constexpr size_t kMaxPiplBytes = 1 << 20;  // far above any real PiPL

// U16 and U32 do not check bounds: call Has for the bytes about to be read first.
struct Cursor {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;

  // Written without at + n, which could wrap for a huge n; the first test keeps the subtraction
  // from going below zero.
  bool Has(size_t n) const { return n <= bytes.size() && at <= bytes.size() - n; }
  uint32_t U16() {
    const uint32_t v = bytes[at] | (static_cast<uint32_t>(bytes[at + 1]) << 8);
    at += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
    at += 4;
    return v;
  }
};

std::string CodeText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// The first byte is the length and bytes beyond it are ignored as padding. A zero length succeeds
// with an empty string, so a caller that needs text must test for it.
bool PascalString(const PiplProperty& p, std::string& out) {
  if (p.data.empty() || p.data[0] + size_t{1} > p.data.size()) return false;
  out.assign(reinterpret_cast<const char*>(p.data.data() + 1), p.data[0]);
  return true;
}

bool CString(const PiplProperty& p, std::string& out) {
  if (p.data.empty()) return false;  // memchr must not see the null data of an empty property
  // The search stops at the end of the data, so an unterminated string is refused rather than read
  // past its end.
  const void* end = std::memchr(p.data.data(), 0, p.data.size());
  if (!end) return false;
  out.assign(reinterpret_cast<const char*>(p.data.data()),
             static_cast<const uint8_t*>(end) - p.data.data());
  return true;
}

}  // namespace

bool ParsePipl(const std::vector<uint8_t>& bytes, PiplInfo& info, std::string& error) {
  info = PiplInfo{};
  Cursor in{bytes};
  if (!in.Has(10)) {
    error = "PiPL truncated: " + std::to_string(bytes.size()) + " bytes, header needs 10";
    return false;
  }
  const uint32_t format = in.U16();
  const uint32_t version = in.U32();
  const uint32_t count = in.U32();
  if (format != 1 || version != 0) {
    error = "PiPL header not recognised (format " + std::to_string(format) + ", version " +
            std::to_string(version) + ")";
    return false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const std::string where = "PiPL property " + std::to_string(k + 1) + " of " + std::to_string(count);
    // Tested for each property, so a count larger than the contents fails at the first missing
    // 16-byte property header.
    if (!in.Has(16)) {
      error = where + " truncated at byte " + std::to_string(in.at);
      return false;
    }
    PiplProperty p;
    p.vendor = in.U32();
    p.key = in.U32();
    p.id = in.U32();
    const uint32_t length = in.U32();
    if (p.vendor != FourCharCode("8BIM")) {
      error = where + " has vendor '" + CodeText(p.vendor) + "', expected '8BIM'";
      return false;
    }
    // Bytes up to the next multiple of 4: length 2 gives 2, length 5 gives 3, length 8 gives 0.
    const size_t fill = (4 - length % 4) % 4;
    // The length is tested alone first and the sum is made in size_t, so a length near 4 GiB
    // cannot wrap round to a small number.
    if (!in.Has(length) || !in.Has(size_t{length} + fill)) {
      error = where + " ('" + CodeText(p.key) + "') runs past the end: length " +
              std::to_string(length) + " at byte " + std::to_string(in.at);
      return false;
    }
    p.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(in.at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(in.at + length));
    in.at += length + fill;
    info.properties.push_back(std::move(p));
  }
  if (in.at != bytes.size()) {
    error = "PiPL has " + std::to_string(bytes.size() - in.at) + " bytes after its " +
            std::to_string(count) + " properties";
    return false;
  }

  // Keys not named below are accepted and stay in info.properties. When a key is repeated, the
  // last one decides the value.
  bool haveKind = false, haveEntry = false, haveMatch = false;
  for (const PiplProperty& p : info.properties) {
    bool ok = true;
    if (p.key == FourCharCode("kind")) {
      ok = p.data.size() == 4;
      // The top byte is widened to unsigned before the shift; as an int, 0x80 or more shifted by
      // 24 would not fit.
      if (ok) info.kind = p.data[0] | (p.data[1] << 8) | (p.data[2] << 16) | (uint32_t{p.data[3]} << 24);
      haveKind = ok;
    } else if (p.key == FourCharCode("name")) {
      ok = PascalString(p, info.name);
    } else if (p.key == FourCharCode("catg")) {
      ok = PascalString(p, info.category);
    } else if (p.key == FourCharCode("8664")) {
      ok = CString(p, info.entryPoint) && !info.entryPoint.empty();
      haveEntry = ok;
    } else if (p.key == FourCharCode("eMNA")) {
      ok = PascalString(p, info.matchName) && !info.matchName.empty();
      haveMatch = ok;
    } else if (p.key == FourCharCode("eGLO") || p.key == FourCharCode("eGL2")) {
      ok = p.data.size() == 4;
      const uint32_t v = ok ? p.data[0] | (p.data[1] << 8) | (p.data[2] << 16) | (uint32_t{p.data[3]} << 24) : 0;
      (p.key == FourCharCode("eGLO") ? info.globalFlags : info.globalFlags2) = v;
    }
    if (!ok) {
      error = "PiPL property '" + CodeText(p.key) + "' is malformed";
      return false;
    }
  }
  if (!haveKind || info.kind != FourCharCode("eFKT")) {
    error = "PiPL does not describe an effect (kind '" + CodeText(info.kind) + "')";
    return false;
  }
  if (!haveEntry) {
    error = "PiPL names no entry point ('8664' missing)";
    return false;
  }
  if (!haveMatch) {
    error = "PiPL has no match name ('eMNA' missing)";
    return false;
  }
  return true;
}

bool ReadPiplFile(const std::string& path, PiplInfo& info, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "no PiPL file " + path;
    return false;
  }
  std::vector<uint8_t> bytes;
  char buffer[4096];
  while (file) {
    file.read(buffer, sizeof(buffer));
    // The last read usually comes up short and fails the stream, yet its bytes count: a file of
    // 5000 bytes arrives as 4096 and then 904. Testing the size inside the loop stops an oversized
    // file early.
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (bytes.size() > kMaxPiplBytes) {
      error = path + ": PiPL file too large";
      return false;
    }
  }
  if (!ParsePipl(bytes, info, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::string PiplPathForModule(const std::string& modulePath) {
  const size_t slash = modulePath.find_last_of("/\\");
  const size_t dot = modulePath.find_last_of('.');
  // A dot before the last separator belongs to a directory: "v1.2/mod" becomes "v1.2/mod.pipl",
  // while "v1.2/mod.dll" has its extension replaced.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return modulePath + ".pipl";
  }
  return modulePath.substr(0, dot) + ".pipl";
}
