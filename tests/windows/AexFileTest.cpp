// The built QuiroVelund.aex as the host sees it before loading it: a 64-bit
// DLL with exactly the two entry points, the PiPL as its only resource, and
// imports of system DLLs only. Also: the reader refuses damaged files.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/windows/Check.h"
#include "tests/windows/PeFile.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// DLLs that are part of every Windows installation. A libstdc++, libgcc or
// winpthread DLL here would have to be shipped beside the module.
bool IsSystemDll(const std::string& name) {
  static const char* const kSystem[] = {"kernel32.dll", "kernelbase.dll", "ntdll.dll",
                                        "msvcrt.dll",   "ucrtbase.dll",   "advapi32.dll",
                                        "user32.dll"};
  const std::string lower = Lower(name);
  if (lower.rfind("api-ms-win-", 0) == 0) return true;
  return std::find(std::begin(kSystem), std::end(kSystem), lower) != std::end(kSystem);
}

void CheckHeaders(const PeFile& pe) {
  CHECK(pe.machine == kPeMachineAmd64);
  CHECK(pe.magic == kPeMagic64);
  CHECK((pe.characteristics & kPeCharacteristicDll) != 0);
}

void CheckExports(const PeFile& pe) {
  struct Expected {
    uint32_t ordinal;
    const char* name;
  };
  static const Expected kExports[] = {{1, "EffectMain"}, {2, "PluginDataEntryFunction2"}};
  CHECK(pe.exportDllName == "QuiroVelund.aex", pe.exportDllName);
  CHECK(pe.exports.size() == std::size(kExports), std::to_string(pe.exports.size()) + " exports");
  for (size_t k = 0; k < pe.exports.size() && k < std::size(kExports); ++k) {
    CHECK(pe.exports[k].ordinal == kExports[k].ordinal, pe.exports[k].name);
    CHECK(pe.exports[k].name == kExports[k].name, pe.exports[k].name);
    CHECK(pe.exports[k].rva != 0, pe.exports[k].name);
  }
  if (pe.exports.size() == 2) CHECK(pe.exports[0].rva != pe.exports[1].rva);
}

void CheckResources(const PeFile& pe, const std::vector<uint8_t>& pipl) {
  // The PiPL and nothing else: in particular no version resource.
  CHECK(pe.resources.size() == 1, std::to_string(pe.resources.size()) + " resources");
  if (pe.resources.empty()) return;
  const PeResource& r = pe.resources[0];
  CHECK(r.type.isString && r.type.text == "PIPL", r.type.isString ? r.type.text : std::to_string(r.type.id));
  CHECK(!r.name.isString && r.name.id == 16000, r.name.isString ? r.name.text : std::to_string(r.name.id));
  CHECK(r.language == 1033, std::to_string(r.language));
  CHECK(r.data.size() == 286, std::to_string(r.data.size()) + " bytes");
  CHECK(pipl.size() == 286, std::to_string(pipl.size()) + " bytes in the .pipl file");
  CHECK(r.data == pipl);
}

void CheckImports(const PeFile& pe) {
  CHECK(!pe.imports.empty());
  for (const std::string& dll : pe.imports) CHECK(IsSystemDll(dll), dll);
  CHECK(pe.delayImports.empty());
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (at + 4 > b.size()) return;
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Each damaged copy of the module must come back as an error: a host must
// not read outside the bytes it was given.
void CheckDamagedFilesAreRefused(const std::vector<uint8_t>& good) {
  if (good.size() < 0x400) return;
  const size_t peAt = good[0x3C] | (good[0x3D] << 8) | (good[0x3E] << 16);
  const size_t optional = peAt + 24;
  const size_t sectionCount = good[peAt + 6] | (good[peAt + 7] << 8);
  const size_t sectionTable = optional + (good[peAt + 20] | (good[peAt + 21] << 8));
  const auto directoryAt = [&](size_t index) { return optional + 112 + 8 * index; };

  struct Damage {
    const char* what;
    size_t keep;        // bytes kept from the start (the whole file when larger)
    size_t patchAt;     // where a 32-bit value is overwritten, 0 for none
    uint32_t value;
  };
  const Damage cases[] = {
      {"empty file", 0, 0, 0},
      {"cut inside the DOS header", 0x3F, 0, 0},
      {"cut inside the PE header", peAt + 20, 0, 0},
      {"cut inside the section table", sectionTable + 40 * sectionCount - 1, 0, 0},
      {"cut in half", good.size() / 2, 0, 0},
      {"PE header offset past the end", SIZE_MAX, 0x3C, 0xFFFFFFF0u},
      {"PE signature wrong", SIZE_MAX, peAt, 0x00004551u},
      {"export table outside the sections", SIZE_MAX, directoryAt(0), 0xFFFFFF00u},
      {"import table outside the sections", SIZE_MAX, directoryAt(1), 0x7FFFFFF0u},
      {"resource tree outside the sections", SIZE_MAX, directoryAt(2), 0xFFFFFFF8u},
      {"section data past the end", SIZE_MAX, sectionTable + 20, 0xFFFFFF00u},
  };
  for (const Damage& d : cases) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(std::min(d.keep, good.size())));
    if (d.patchAt) Put32(bytes, d.patchAt, d.value);
    PeFile pe;
    std::string error;
    CHECK(!ParsePeFile(bytes, pe, error), d.what);
    CHECK(!error.empty(), d.what);
  }
}

}  // namespace

int main() {
  std::vector<uint8_t> module, pipl;
  CHECK(ReadFileBytes(VELUND_AEX_PATH, module), VELUND_AEX_PATH);
  CHECK(ReadFileBytes(VELUND_PIPL_PATH, pipl), VELUND_PIPL_PATH);
  PeFile pe;
  std::string error;
  if (CHECK(ParsePeFile(module, pe, error), error)) {
    CheckHeaders(pe);
    CheckExports(pe);
    CheckResources(pe, pipl);
    CheckImports(pe);
  }
  CheckDamagedFilesAreRefused(module);
  return CheckSummary("velund_aex_file_test");
}
