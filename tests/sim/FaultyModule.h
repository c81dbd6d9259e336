// The deliberately faulty test module (FaultyEffect.cpp), copied into a
// directory of its own with a PiPL of the test's choosing, and the one
// mistake it is to make chosen before the host loads it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "sim/DynamicLibrary.h"
#include "sim/PiplReader.h"
#include "sim/SimHost.h"
#include "tests/sim/PiplFixtures.h"

inline constexpr A_long kFaultyFlags = PF_OutFlag_DEEP_COLOR_AWARE;
inline constexpr A_long kFaultyFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;

struct FaultyModule {
  std::filesystem::path dir;
  std::filesystem::path module;
  LibraryPtr library;  // this copy, loaded once more: the host's load finds the same instance

  // `flags` and `flags2` go into the PiPL; the module's global setup returns
  // kFaultyFlags and kFaultyFlags2 (both 0 with "declares-nothing", only
  // smart render with "declares-8-bit-only").
  explicit FaultyModule(const std::string& fault, A_long flags = kFaultyFlags, A_long flags2 = kFaultyFlags2) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("velund_faulty_" + std::to_string(getpid()) + "_" + fault);
    fs::remove_all(dir);
    fs::create_directories(dir);
    module = dir / "FaultyEffect.so";
    fs::copy_file(VELUND_FAULTY_MODULE_PATH, module);
    std::vector<uint8_t> le, le2;
    PutLe32(le, static_cast<uint32_t>(flags));
    PutLe32(le2, static_cast<uint32_t>(flags2));
    const std::vector<uint8_t> pipl = BuildPipl({{"kind", {'T', 'K', 'F', 'e'}},
                                                 {"8664", CData("EffectMain")},
                                                 {"eGLO", le},
                                                 {"eGL2", le2},
                                                 {"eMNA", PascalData("QUIRO Faulty")}});
    std::ofstream out(PiplPathForModule(module.string()), std::ios::binary);
    out.write(reinterpret_cast<const char*>(pipl.data()), static_cast<std::streamsize>(pipl.size()));
    out.close();
    std::string error;
    library = OpenLibrary(module.string(), error);
    EXPECT_TRUE(library) << error;
    if (!library) return;
    using Choose = void (*)(const char*);
    reinterpret_cast<Choose>(FindLibrarySymbol(library.get(), "VelundFaultyChoose"))(fault.c_str());
  }
  ~FaultyModule() {
    library.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  FaultyModule(const FaultyModule&) = delete;
  FaultyModule& operator=(const FaultyModule&) = delete;

  // How often the module received this command.
  long Commands(PF_Cmd cmd) const {
    using Count = long (*)(PF_Cmd);
    return library ? reinterpret_cast<Count>(FindLibrarySymbol(library.get(), "VelundFaultyCommands"))(cmd) : -1;
  }

  std::unique_ptr<SimHost> Open(std::string& error) const { return OpenHost(module.string(), error); }

  // Loaded, its parameters set up and a 6 x 4 grey input layer chosen.
  std::unique_ptr<SimHost> OpenWithLayer() const {
    std::string error;
    auto host = Open(error);
    EXPECT_TRUE(host) << error;
    if (!host) return host;
    PF_OutData out{};
    EXPECT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    SimLayer layer;
    EXPECT_TRUE(MakeLayer(6, 4, grey, layer));
    AddLayer(*host, "input", std::move(layer));
    EXPECT_TRUE(ChooseLayer(*host, 0, "input"));
    return host;
  }
};
