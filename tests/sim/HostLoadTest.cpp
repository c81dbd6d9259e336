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
#ifdef _WIN32
#include <windows.h>

#include "sim/PiplResource.h"
#endif

namespace fs = std::filesystem;

namespace {

// The PiPL lives beside the module, or on Windows inside it as a resource.
#ifdef _WIN32
constexpr const char* kModuleFileName = "QuiroVelund.aex";
constexpr const char* kNoPiplReason = "no PIPL resource 16000";

// Writes the copy's resources anew: a PIPL resource of these bytes, or none.
void SetPiplResource(const fs::path& module, const std::vector<uint8_t>* bytes) {
  HANDLE update = BeginUpdateResourceW(module.c_str(), TRUE);
  ASSERT_NE(update, nullptr) << module.string();
  const BOOL updated =
      !bytes || UpdateResourceA(update, "PIPL", MAKEINTRESOURCEA(16000),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                const_cast<uint8_t*>(bytes->data()), static_cast<DWORD>(bytes->size()));
  const BOOL written = EndUpdateResourceW(update, !updated);
  ASSERT_TRUE(updated && written) << module.string();
}
#else
constexpr const char* kModuleFileName = "QuiroVelund.so";
constexpr const char* kNoPiplReason = "no PiPL file";
#endif

// A copy of the built module in a directory of its own, with a PiPL of our choosing.
struct ModuleCopy {
  fs::path dir;
  fs::path module;
  explicit ModuleCopy(const std::string& tag) {
    dir = fs::temp_directory_path() / ("velund_h3_" + std::to_string(getpid()) + "_" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    module = dir / kModuleFileName;
    fs::copy_file(VELUND_MODULE_PATH, module);
#ifdef _WIN32
    SetPiplResource(module, nullptr);  // as bare as a copy without its .pipl file
#endif
  }
  ~ModuleCopy() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void WritePipl(const std::vector<uint8_t>& bytes) const {
#ifdef _WIN32
    SetPiplResource(module, &bytes);
#else
    std::ofstream out(dir / "QuiroVelund.pipl", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
#endif
  }
};

std::vector<uint8_t> BuiltPipl() {
#ifdef _WIN32
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadPiplResourceBytes(VELUND_MODULE_PATH, bytes, error)) << error;
  return bytes;
#else
  std::ifstream in(PiplPathForModule(VELUND_MODULE_PATH), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
#endif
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
      {"nopipl", [](const ModuleCopy&) {}, kNoPiplReason},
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
       }, kModuleFileName},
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
