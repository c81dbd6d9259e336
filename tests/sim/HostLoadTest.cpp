// Loading: the host refuses a module whose PiPL is missing or malformed, whose
// entry point is not exported, or which registers other names than its PiPL.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>

#include "sim/PiplReader.h"
#include "sim/SimHost.h"
#include "tests/sim/PiplFixtures.h"

namespace fs = std::filesystem;

namespace {

// A copy of the built module in a directory of its own, with a PiPL of our choosing.
struct ModuleCopy {
  fs::path dir;
  fs::path module;
  explicit ModuleCopy(const std::string& tag) {
    dir = fs::temp_directory_path() / ("velund_h3_" + std::to_string(getpid()) + "_" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    module = dir / "QuiroVelund.so";
    fs::copy_file(VELUND_MODULE_PATH, module);
  }
  ~ModuleCopy() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void WritePipl(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(dir / "QuiroVelund.pipl", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

std::vector<uint8_t> BuiltPipl() {
  std::ifstream in(PiplPathForModule(VELUND_MODULE_PATH), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HostLoad, OpensTheBuiltModule) {
  std::string error;
  auto host = OpenHost(VELUND_MODULE_PATH, error);
  ASSERT_TRUE(host) << error;
  EXPECT_EQ(host->pipl.entryPoint, "EffectMain");
  EXPECT_EQ(host->pipl.matchName, "QUIRO Velund");
  EXPECT_EQ(host->registration.calls, 1);
}

TEST(HostLoad, RefusesWithAOneLineReason) {
  const struct {
    const char* tag;
    std::function<void(const ModuleCopy&)> prepare;
    const char* reason;
  } cases[] = {
      {"nopipl", [](const ModuleCopy&) {}, "no PiPL file"},
      {"truncated", [](const ModuleCopy& m) {
         auto bytes = BuiltPipl();
         bytes.resize(100);
         m.WritePipl(bytes);
       }, "truncated at byte"},
      {"entry", [](const ModuleCopy& m) { m.WritePipl(BuildPipl(MinimalEffectProperties("EffectMian"))); },
       "entry point \"EffectMian\" is not exported"},
      {"match", [](const ModuleCopy& m) {
         m.WritePipl(BuildPipl(MinimalEffectProperties("EffectMain", "OTHER Name")));
       }, "registers as \"QUIRO Velund\""},
      {"nomodule", [](const ModuleCopy& m) {
         m.WritePipl(BuiltPipl());
         fs::remove(m.module);
       }, "QuiroVelund.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    ModuleCopy copy(c.tag);
    c.prepare(copy);
    std::string error;
    auto host = OpenHost(copy.module.string(), error);
    EXPECT_FALSE(host);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.rfind("cannot use module ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
