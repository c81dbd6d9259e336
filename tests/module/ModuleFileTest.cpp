// The built module file: what it exports, and its PiPL bytes (the file beside
// it; on Windows the module's resource, whose export table the PE tests check).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/CommandOutput.h"
#include "tests/module/ModuleHost.h"
#ifdef _WIN32
#include "sim/PiplResource.h"
#endif

namespace {

#ifndef _WIN32
TEST(ModuleFile, ExportsExactlyTheTwoEntryPoints) {
  // Lists the defined dynamic symbols only, so names the module imports do not appear.
  const std::string command = std::string(VELUND_NM) + " -D --defined-only '" + VELUND_MODULE_PATH + "'";
  const CommandOutput nm = RunCommand(command);
  ASSERT_TRUE(nm.ExitedWithZero()) << command;
  std::set<std::string> names;
  std::istringstream lines(nm.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A line with fewer than three fields leaves the name empty and describes no export.
    if (name.empty()) continue;
    // Cuts a symbol version off at the '@'. Without one, find returns npos and the whole name is
    // kept.
    names.insert(name.substr(0, name.find('@')));
    // T marks a global symbol in the code section, so exported data would fail here.
    EXPECT_EQ(type, "T") << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"EffectMain", "PluginDataEntryFunction2"}));
}
#endif

// A reader of its own, independent of the host's, that takes the bytes apart.
struct Bytes {
  // The readers below move the position forward and do no bounds check themselves, so callers test
  // Has for the bytes they are about to take.
  std::vector<uint8_t> data;
  size_t at = 0;
  bool Has(size_t n) const { return at + n <= data.size(); }
  uint32_t U16() { uint32_t v = data[at] | (data[at + 1] << 8); at += 2; return v; }
  // The low half is read in a statement of its own because each U16 call advances the position.
  // The bytes 01 80 02 00 give 0x8001, then 2 << 16, together 0x28001.
  uint32_t U32() { uint32_t v = U16(); v |= U16() << 16; return v; }
  // Codes are stored as little-endian integers: "MIB8" in the file is '8BIM'.
  std::string Code() { std::string s(data.begin() + at, data.begin() + at + 4); at += 4; return {s.rbegin(), s.rend()}; }
};

// The length stored in the file covers the data only; the fill is checked separately because the
// file does not count it.
struct ExpectedProperty {
  const char* key;
  uint32_t length;
  std::string data;   // the counted bytes
  size_t fill;        // uncounted zero bytes after them
};

std::string U32Bytes(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string U16Pair(uint16_t a, uint16_t b) {
  return {static_cast<char>(a), static_cast<char>(a >> 8), static_cast<char>(b), static_cast<char>(b >> 8)};
}

TEST(ModuleFile, PiplBytesAreTheTwelvePropertiesInOrder) {
#ifdef _WIN32
  Bytes in;
  std::string error;
  ASSERT_TRUE(ReadPiplResourceBytes(VELUND_MODULE_PATH, in.data, error)) << error;
#else
  std::ifstream file(VELUND_PIPL_PATH, std::ios::binary);
  ASSERT_TRUE(file) << VELUND_PIPL_PATH;
  Bytes in{std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {})};
#endif
  // The 10-byte header, twelve property headers of 16 bytes and 84 bytes of data and fill add up
  // to 286.
  ASSERT_EQ(in.data.size(), 286u);

  using namespace std::string_literals;
  // The names are length-prefixed and padded with zeros: 0x0c counts the 12 letters of "Quiro
  // Velund", and 1 + 12 + 3 makes 16. The entry point is a zero-terminated string instead. The s
  // suffix keeps the embedded zeros, which a plain literal would end at.
  const ExpectedProperty expected[] = {
      {"kind", 4, "TKFe"s, 0},  // 'eFKT' as a little-endian 32-bit value
      {"name", 16, "\x0cQuiro Velund\0\0\0"s, 0},
      {"catg", 8, "\x05Quiro\0\0"s, 0},
      {"8664", 12, "EffectMain\0\0"s, 0},
      {"ePVR", 4, U16Pair(2, 0), 0},
      {"eSVR", 4, U16Pair(13, 29), 0},
      {"eVER", 4, U32Bytes(0x28001), 0},
      {"eINF", 2, "\0\0"s, 2},
      {"eGLO", 4, U32Bytes(0x02000000), 0},
      {"eGL2", 4, U32Bytes(0x08001408), 0},
      {"eMNA", 16, "\x0cQUIRO Velund\0\0\0"s, 0},
      {"aeFL", 4, U32Bytes(0), 0},
  };
  // The header is a 2-byte and a 4-byte number followed by the 4-byte property count.
  ASSERT_TRUE(in.Has(10));
  EXPECT_EQ(in.U16(), 1u);
  EXPECT_EQ(in.U32(), 0u);
  ASSERT_EQ(in.U32(), 12u);
  for (const ExpectedProperty& e : expected) {
    SCOPED_TRACE(e.key);
    ASSERT_TRUE(in.Has(16));
    EXPECT_EQ(in.Code(), "8BIM");
    EXPECT_EQ(in.Code(), e.key);
    EXPECT_EQ(in.U32(), 0u);
    const uint32_t length = in.U32();
    // Stops the test on a wrong length, since every later property would then be read from the
    // wrong place.
    ASSERT_EQ(length, e.length);
    ASSERT_TRUE(in.Has(length + e.fill));
    EXPECT_EQ(std::string(in.data.begin() + in.at, in.data.begin() + in.at + length), e.data);
    in.at += length;
    for (size_t k = 0; k < e.fill; ++k) EXPECT_EQ(in.data[in.at++], 0u);
    EXPECT_EQ((in.at - 10) % 4, 0u);  // every property ends on the 4-byte grid after the header
  }
  // Nothing may follow the last property.
  EXPECT_EQ(in.at, in.data.size());
}

// The PiPL repeats what the module says at registration and global setup.
TEST(ModuleFile, PiplAgreesWithTheModule) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->pipl.name, host->registration.name);
  EXPECT_EQ(host->pipl.category, host->registration.category);
  EXPECT_EQ(host->pipl.matchName, host->registration.matchName);
  EXPECT_EQ(host->pipl.entryPoint, host->registration.entryPoint);
  EXPECT_EQ(host->pipl.kind, static_cast<uint32_t>(host->registration.kind));

  PF_OutData out = ClearOutData();
  ASSERT_EQ(SendCommand(*host, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  // Packs the key with its first letter in the highest byte, as the host's reader holds it, but
  // reads the value lowest byte first, as the file stores it.
  auto u32Of = [&](const char* key) {
    for (const PiplProperty& p : host->pipl.properties) {
      if (p.key == (static_cast<uint32_t>(key[0]) << 24 | static_cast<uint32_t>(key[1]) << 16 |
                    static_cast<uint32_t>(key[2]) << 8 | static_cast<uint32_t>(key[3])) &&
          p.data.size() == 4) {
        return static_cast<uint32_t>(p.data[0] | p.data[1] << 8 | p.data[2] << 16 | p.data[3] << 24);
      }
    }
    // An ASSERT cannot be used in a lambda that returns a value, so a missing key records a
    // failure and yields 0.
    ADD_FAILURE() << "no property " << key;
    return 0u;
  };
  EXPECT_EQ(u32Of("eVER"), out.my_version);
  EXPECT_EQ(u32Of("eGLO"), static_cast<uint32_t>(out.out_flags));
  EXPECT_EQ(u32Of("eGL2"), static_cast<uint32_t>(out.out_flags2));
}

}  // namespace
