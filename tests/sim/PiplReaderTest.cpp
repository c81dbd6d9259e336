// The host's PiPL reader: what it takes from good bytes and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "sim/PiplReader.h"
#include "tests/sim/PiplFixtures.h"

namespace {

// Feeds fixture bytes to ParsePipl and checks the fields it fills or the error it gives. The good
// case starts from the minimal effect and grows by appending properties. The refused cases each
// damage that same minimal effect in one way and expect a matching reason. The last two tests
// cover the file path: a missing file, and the .pipl name derived from a module's name.
TEST(PiplReader, ReadsAMinimalEffect) {
  auto props = MinimalEffectProperties();
  props.push_back({"eINF", {0, 0}});  // a length that needs uncounted fill
  props.push_back({"name", PascalData("Quiro Velund")});
  PiplInfo info;
  std::string error;
  ASSERT_TRUE(ParsePipl(BuildPipl(props), info, error)) << error;
  EXPECT_EQ(info.properties.size(), 5u);
  EXPECT_EQ(info.kind, FourCharCode("eFKT"));
  EXPECT_EQ(info.entryPoint, "EffectMain");
  EXPECT_EQ(info.matchName, "QUIRO Velund");
  EXPECT_EQ(info.name, "Quiro Velund");
  // The size is the stated 2, without the two fill bytes. The name property comes after that fill,
  // so reading it correctly shows the fill was skipped.
  EXPECT_EQ(info.properties[3].data.size(), 2u);
  EXPECT_EQ(info.globalFlags, 0u);  // absent
  EXPECT_EQ(info.globalFlags2, 0u);

  std::vector<uint8_t> flags, flags2;
  PutLe32(flags, 0x02000000);
  PutLe32(flags2, 0x08001408);
  props.push_back({"eGLO", flags});
  props.push_back({"eGL2", flags2});
  ASSERT_TRUE(ParsePipl(BuildPipl(props), info, error)) << error;
  EXPECT_EQ(info.globalFlags, 0x02000000u);
  EXPECT_EQ(info.globalFlags2, 0x08001408u);
}

TEST(PiplReader, RefusesMalformedBytes) {
  const std::vector<uint8_t> good = BuildPipl(MinimalEffectProperties());
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  // The edit runs before the bytes are built, so count and lengths still agree with the edited
  // list and only the intended fault remains.
  auto withProps = [](auto edit) {
    auto props = MinimalEffectProperties();
    edit(props);
    return BuildPipl(props);
  };
  std::vector<uint8_t> badVersion = good;
  // Byte 2 is the lowest byte of the 32-bit zero that follows the first two header bytes.
  badVersion[2] = 1;
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), 4, 0);

  // The good bytes are 90 long: a header of 10, then properties of 20, 28 and 32. A cut at 20
  // therefore ends 10 bytes into the first property's 16-byte header, and a count of 2 leaves the
  // last 32 bytes over.
  const struct { const char* what; std::vector<uint8_t> bytes; const char* reason; } cases[] = {
      {"empty", {}, "truncated"},
      {"half a header", cut(5), "truncated"},
      {"cut inside a property header", cut(20), "truncated"},
      {"cut inside property data", cut(good.size() - 3), "runs past the end"},
      {"count above the properties", BuildPipl(MinimalEffectProperties(), 4), "truncated"},
      {"count below the properties", BuildPipl(MinimalEffectProperties(), 2), "bytes after"},
      {"trailing bytes", trailing, "bytes after"},
      {"header version", badVersion, "header"},
      {"vendor", withProps([](auto& p) { p[1].vendor = "XXXX"; }), "vendor"},
      {"not an effect", withProps([](auto& p) { p[0].data = {'x', 'x', 'x', 'x'}; }), "effect"},
      {"no entry point", withProps([](auto& p) { p.erase(p.begin() + 1); }), "entry point"},
      {"no match name", withProps([](auto& p) { p.pop_back(); }), "match name"},
      {"entry point without its zero", withProps([](auto& p) { p[1].data = {'E', 'f', 'f', 'e'}; }), "malformed"},
      {"pascal length beyond data", withProps([](auto& p) { p[2].data = {20, 'Q', 0, 0}; }), "malformed"},
      {"flags of two bytes", withProps([](auto& p) { p.push_back({"eGL2", {1, 0}}); }), "'eGL2' is malformed"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so an earlier message cannot satisfy a later check.
    PiplInfo info;
    std::string error;
    EXPECT_FALSE(ParsePipl(c.bytes, info, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

TEST(PiplReader, RefusesAMissingFile) {
  PiplInfo info;
  std::string error;
  EXPECT_FALSE(ReadPiplFile("/nonexistent/velund/QuiroVelund.pipl", info, error));
  EXPECT_NE(error.find("no PiPL file /nonexistent/velund/QuiroVelund.pipl"), std::string::npos) << error;
}

TEST(PiplReader, PathBesideTheModule) {
  // The last case has a dot only in its directory, which must not be taken for an extension: the
  // suffix is appended there and replaces the old one in the others.
  const struct { const char* module; const char* pipl; } cases[] = {
      {"/a/b/QuiroVelund.so", "/a/b/QuiroVelund.pipl"},
      {"QuiroVelund.aex", "QuiroVelund.pipl"},
      {"/a.d/QuiroVelund", "/a.d/QuiroVelund.pipl"},
  };
  for (const auto& c : cases) EXPECT_EQ(PiplPathForModule(c.module), c.pipl) << c.module;
}

}  // namespace
