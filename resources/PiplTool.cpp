// Build tool: turns the PiPL description into the resource bytes.
//   velund_pipltool DESCRIPTION OUTPUT.pipl [OUTPUT.rc]
// The optional .rc names the bytes as resource 16000 of type "PIPL", for
// builds whose linker embeds resources. Any fault in the description fails the
// build with a one-line message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of the description once parsed. Data and fill stay apart because only data.size()
// reaches the length field: a u16 holds 2 data bytes and 2 of fill, so it takes 4 bytes in the
// output while its length says 2.
struct Property {
  std::string key;
  std::vector<uint8_t> data;  // as counted in the length field
  size_t fill = 0;            // zero bytes after the data not counted in the length
};

// Ends the process with status 1. Parsing finishes before main opens an output, so a fault in the
// description leaves existing output files as they were.
[[noreturn]] void Fail(int line, const std::string& message) {
  std::cerr << "pipl: line " << line << ": " << message << "\n";
  std::exit(1);
}

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

// 'abcd' as the 32-bit value the host compares codes by.
uint32_t FourCc(int line, const std::string& code) {
  if (code.size() != 4) Fail(line, "a four-character code needs exactly four characters: " + code);
  uint32_t v = 0;
  // The first character lands in the top byte: "8BIM" gives 0x3842494D, which PutU32 then writes
  // low byte first as 4D 49 42 38. The cast keeps a character above 0x7F from being sign-extended
  // over the earlier ones.
  for (char c : code) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. The range is
// checked on the 64-bit value, before the cast could cut it down.
uint32_t Number(int line, const std::string& text, uint32_t max) {
  if (text.empty()) Fail(line, "missing number");
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (...) {
    Fail(line, "not a number: " + text);
  }
  // stoull stops quietly at the first foreign character ("12x" uses 2 of 3) and wraps a negative
  // number instead of refusing it, so both are caught here.
  if (used != text.size() || text[0] == '-') Fail(line, "not a number: " + text);
  if (v > max) Fail(line, "number too large: " + text);
  return static_cast<uint32_t>(v);
}

// These zeros become part of the data and so are counted in the length, unlike Property::fill.
void PadCounted(std::vector<uint8_t>& data) {
  while (data.size() % 4 != 0) data.push_back(0);
}

// Splits off the key and type at whitespace and keeps the remainder whole, so a string value may
// contain spaces. Each branch must leave data plus fill a multiple of 4 bytes, since the reader
// works out the fill from the length alone.
Property ParseLine(int line, const std::string& text) {
  std::istringstream in(text);
  Property prop;
  std::string type;
  in >> prop.key >> type;
  FourCc(line, prop.key);
  std::string rest;
  std::getline(in, rest);
  const size_t start = rest.find_first_not_of(" \t");
  rest = start == std::string::npos ? std::string() : rest.substr(start);
  // The carriage return is trimmed too, so a description with CRLF line ends gives the same bytes.
  const size_t end = rest.find_last_not_of(" \t\r");
  rest = end == std::string::npos ? std::string() : rest.substr(0, end + 1);
  std::istringstream values(rest);
  std::string a, b, extra;

  if (type == "code") {
    PutU32(prop.data, FourCc(line, rest));
  } else if (type == "pstring") {
    // The length is stored in one byte, hence the limit of 255. "Blur" becomes 04 and four
    // characters, 5 bytes, and is padded to a counted length of 8.
    if (rest.empty() || rest.size() > 255) Fail(line, "a pstring holds 1 to 255 characters");
    prop.data.push_back(static_cast<uint8_t>(rest.size()));
    prop.data.insert(prop.data.end(), rest.begin(), rest.end());
    PadCounted(prop.data);
  } else if (type == "cstring") {
    if (rest.empty()) Fail(line, "empty cstring");
    prop.data.insert(prop.data.end(), rest.begin(), rest.end());
    // The terminator goes in before the padding, so it is there even when no padding is needed:
    // "abc" fills exactly 4 bytes.
    prop.data.push_back(0);
    PadCounted(prop.data);
  } else if (type == "u32") {
    // With no value on the line, a stays empty and Number reports it as missing.
    values >> a >> extra;
    if (!extra.empty()) Fail(line, "u32 takes one value");
    PutU32(prop.data, Number(line, a, 0xFFFFFFFFu));
  } else if (type == "u16x2") {
    values >> a >> b >> extra;
    if (b.empty() || !extra.empty()) Fail(line, "u16x2 takes two values");
    // The first value takes the lower address: "1 2" is written as 01 00 02 00.
    PutU16(prop.data, Number(line, a, 0xFFFF));
    PutU16(prop.data, Number(line, b, 0xFFFF));
  } else if (type == "u16") {
    values >> a >> extra;
    if (!extra.empty()) Fail(line, "u16 takes one value");
    PutU16(prop.data, Number(line, a, 0xFFFF));
    prop.fill = 2;
  } else {
    Fail(line, "unknown type: " + type);
  }
  return prop;
}

// Lays out a 10-byte header, then for each property 16 bytes of vendor, key, ID and length
// followed by its data and fill, in the order of the description.
std::vector<uint8_t> Assemble(const std::vector<Property>& props) {
  std::vector<uint8_t> out;
  PutU16(out, 1);  // resource format
  PutU32(out, 0);  // PiPL version
  PutU32(out, static_cast<uint32_t>(props.size()));
  for (const Property& prop : props) {
    PutU32(out, FourCc(0, "8BIM"));
    PutU32(out, FourCc(0, prop.key));
    PutU32(out, 0);  // property ID
    PutU32(out, static_cast<uint32_t>(prop.data.size()));
    out.insert(out.end(), prop.data.begin(), prop.data.end());
    out.insert(out.end(), prop.fill, 0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: velund_pipltool DESCRIPTION OUTPUT.pipl [OUTPUT.rc]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "pipl: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Property> props;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    const size_t first = text.find_first_not_of(" \t\r");
    // Skipped lines still count, so messages give the line number an editor shows. A # later in a
    // line belongs to the value.
    if (first == std::string::npos || text[first] == '#') continue;
    props.push_back(ParseLine(line, text));
  }
  if (props.empty()) Fail(line, "no properties");

  const std::vector<uint8_t> bytes = Assemble(props);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "pipl: cannot write " << argv[2] << "\n";
    return 1;
  }
  if (argc == 4) {
    std::ofstream rc(argv[3], std::ios::trunc);
    // Language 0x0409 (English, United States); the bytes come from the file beside it.
    std::string name = argv[2];
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    rc << "LANGUAGE 0x09, 0x01\n16000 PIPL \"" << name << "\"\n";
    if (!rc) {
      std::cerr << "pipl: cannot write " << argv[3] << "\n";
      return 1;
    }
  }
  return 0;
}
