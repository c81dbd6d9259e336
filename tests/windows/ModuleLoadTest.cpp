// The Windows module loaded as the host loads it: LoadLibrary, the two exports
// by GetProcAddress, the PiPL read from the resource, then registration,
// About, global setup and a few commands the effect leaves alone.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/AeApi.h"
#include "sim/DynamicLibrary.h"
#include "sim/PiplResource.h"
#include "tests/windows/Check.h"
#include "tests/windows/PeFile.h"

namespace {

// Holds the arguments of the latest RecordRegistration call, with calls counting how often it ran.
// The answer field runs the other way: the test sets it beforehand and the callback returns it to
// the module.
struct Registration {
  int calls = 0;
  PF_PluginDataPtr pointer = nullptr;
  std::string name, matchName, category, entryPoint, supportUrl;
  A_long kind = 0, apiMajor = 0, apiMinor = 0, reservedInfo = 0;
  PF_Err answer = PF_Err_NONE;
};
Registration g_registration;

// A null pointer is recorded as "<null>" because a std::string can't be built from one. It also
// keeps null apart from an empty string, which the supportUrl check relies on.
std::string Text(const A_u_char* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string("<null>");
}

// Stores into g_registration and not through inPtr, so a module that hands back a wrong pointer is
// caught by the pointer comparison and not by a stray write.
PF_Err RecordRegistration(PF_PluginDataPtr inPtr, const A_u_char* inNameZ,
                          const A_u_char* inMatchNameZ, const A_u_char* inCategoryZ,
                          const A_u_char* inEntryPointNameZ, A_long inType, A_long inApiVersionMajor,
                          A_long inApiVersionMinor, A_long inReservedInfo,
                          const A_u_char* inSupportURLZ) {
  Registration& r = g_registration;
  ++r.calls;
  r.pointer = inPtr;
  r.name = Text(inNameZ);
  r.matchName = Text(inMatchNameZ);
  r.category = Text(inCategoryZ);
  r.entryPoint = Text(inEntryPointNameZ);
  r.kind = inType;
  r.apiMajor = inApiVersionMajor;
  r.apiMinor = inApiVersionMinor;
  r.reservedInfo = inReservedInfo;
  r.supportUrl = Text(inSupportURLZ);
  return r.answer;
}

// Counts calls, so that CheckCommands can tell that the About text was formatted through the
// host's callback and not by the module itself.
int g_sprintfCalls = 0;
A_long HostSprintf(A_char* buffer, const A_char* format, ...) {
  ++g_sprintfCalls;
  va_list args;
  va_start(args, format);
  // The size includes the terminating zero, so at most PF_MAX_EFFECT_MSG_LEN characters are stored
  // and longer text is cut.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  return n;
}

// Runs each bad path through both OpenLibrary and ReadPiplResourceBytes. Both must fail with a
// message that names the path; the loader's must also stay on one line.
void CheckLoaderErrors(const std::string& piplPath) {
  struct Refused {
    const char* what;
    std::string path;
  };
  const Refused cases[] = {
      {"a missing file", "Z:\\nonexistent\\velund\\QuiroVelund.aex"},
      {"a file that is not a module", piplPath},
  };
  for (const Refused& c : cases) {
    std::string error;
    CHECK(!OpenLibrary(c.path, error), c.what);
    CHECK(error.find(c.path) != std::string::npos, std::string(c.what) + ": " + error);
    CHECK(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos, error);
    std::vector<uint8_t> bytes;
    // Without this the loader's message, which already holds the path, could satisfy the second
    // search.
    error.clear();
    CHECK(!ReadPiplResourceBytes(c.path, bytes, error), c.what);
    CHECK(error.find(c.path) != std::string::npos, std::string(c.what) + ": " + error);
  }
}

// Compares the embedded resource with the separate PiPL file byte for byte, then checks the parsed
// values, so a wrong build input and a wrong parse show up as different failures.
void CheckPiplResource(const std::vector<uint8_t>& piplFile) {
  std::vector<uint8_t> bytes;
  std::string error;
  CHECK(ReadPiplResourceBytes(VELUND_AEX_PATH, bytes, error), error);
  CHECK(bytes == piplFile, std::to_string(bytes.size()) + " resource bytes");
  PiplInfo info;
  CHECK(ReadPiplResource(VELUND_AEX_PATH, info, error), error);
  CHECK(info.properties.size() == 12, std::to_string(info.properties.size()));
  CHECK(info.kind == FourCharCode("eFKT"));
  CHECK(info.name == "Quiro Velund", info.name);
  CHECK(info.category == "Quiro", info.category);
  CHECK(info.entryPoint == "EffectMain", info.entryPoint);
  CHECK(info.matchName == "QUIRO Velund", info.matchName);
}

// Runs twice, with success and with 0x4321, to show that the module returns the callback's own
// result and not a fixed value.
void CheckRegistration(PF_PluginDataEntryFunc2 entry) {
  const PF_Err answers[] = {PF_Err_NONE, 0x4321};
  for (PF_Err answer : answers) {
    // A fresh record for each pass keeps calls at 1 and stops strings from the first pass from
    // satisfying the second.
    g_registration = Registration{};
    g_registration.answer = answer;
    auto* cookie = reinterpret_cast<PF_PluginDataPtr>(&g_registration);
    CHECK(entry(cookie, RecordRegistration, nullptr, "host", "1.0") == answer);
    const Registration& r = g_registration;
    CHECK(r.calls == 1, std::to_string(r.calls));
    CHECK(r.pointer == cookie);
    CHECK(r.name == "Quiro Velund", r.name);
    CHECK(r.matchName == "QUIRO Velund", r.matchName);
    CHECK(r.category == "Quiro", r.category);
    CHECK(r.entryPoint == "EffectMain", r.entryPoint);
    // The same value as "eFKT" in the PiPL check, first character in the top byte: 0x65 e, 0x46 F,
    // 0x4B K, 0x54 T.
    CHECK(r.kind == 0x65464B54);
    CHECK(r.apiMajor == 13 && r.apiMinor == 29);
    CHECK(r.reservedInfo == 8);
    CHECK(r.supportUrl.empty(), r.supportUrl);
  }
}

// Presets fields with values a command would not leave by accident, so that both a missing write
// and an unwanted one can be seen.
PF_OutData FilledOutData() {
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  // The last byte stays zero from the memset above, so the message is still a terminated string
  // when a failed check prints it.
  std::memset(out.return_msg, 'x', sizeof(out.return_msg) - 1);
  out.my_version = 7;
  out.out_flags = static_cast<PF_OutFlags>(0xFFFFFFFFu);
  out.out_flags2 = 0x11;
  return out;
}

// The call count is compared with 1 and g_sprintfCalls is never reset, so this must run once per
// process. The parameter and output pointers are null throughout, as are the host callbacks other
// than sprintf.
void CheckCommands(PF_EffectMainFunc effectMain) {
  PF_UtilCallbacks utils{};
  utils.ansi.sprintf = HostSprintf;
  PF_InData in{};
  in.utils = &utils;

  PF_OutData out = FilledOutData();
  CHECK(effectMain(PF_Cmd_ABOUT, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE);
  CHECK(std::strcmp(out.return_msg,
                    "Quiro Velund v0.5.0\r\rMaps a texture layer onto a render through its "
                    "Quiro-UVPass UV pass.") == 0,
        out.return_msg);
  CHECK(g_sprintfCalls == 1, std::to_string(g_sprintfCalls));

  // Assigned, not combined with what the host had there.
  out = FilledOutData();
  CHECK(effectMain(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE);
  CHECK(out.my_version == 0x28001u, std::to_string(out.my_version));
  CHECK(out.out_flags == 0x02000000, std::to_string(out.out_flags));
  // The preset 0x11 shares no bit with the expected value: combining them would give 0x08001419
  // and fail here.
  CHECK(out.out_flags2 == 0x08001408, std::to_string(out.out_flags2));

  const PF_Cmd untouched[] = {PF_Cmd_UNUSED_0, PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_SETUP,
                              PF_Cmd_RENDER, PF_Cmd_ARBITRARY_CALLBACK, PF_Cmd_NUM_CMDS};
  for (PF_Cmd cmd : untouched) {
    const PF_OutData before = FilledOutData();
    out = before;
    CHECK(effectMain(cmd, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE, std::to_string(cmd));
    CHECK(std::memcmp(&out, &before, sizeof(out)) == 0, std::to_string(cmd));
  }
}

}  // namespace

// Later steps depend on earlier ones: without a library there is nothing to look up, and without
// both exports nothing to call. The library variable outlives the calls through both pointers,
// which point into the loaded module.
int main() {
  std::vector<uint8_t> piplFile;
  CHECK(ReadFileBytes(VELUND_PIPL_PATH, piplFile), VELUND_PIPL_PATH);
  CheckLoaderErrors(VELUND_PIPL_PATH);
  CheckPiplResource(piplFile);

  std::string error;
  LibraryPtr library = OpenLibrary(VELUND_AEX_PATH, error);
  if (CHECK(library, error)) {
    CHECK(!FindLibrarySymbol(library.get(), "NotExported"));
    CHECK(!FindLibrarySymbol(library.get(), nullptr));
    auto entry = reinterpret_cast<PF_PluginDataEntryFunc2>(
        FindLibrarySymbol(library.get(), "PluginDataEntryFunction2"));
    auto effectMain = reinterpret_cast<PF_EffectMainFunc>(FindLibrarySymbol(library.get(), "EffectMain"));
    // CHECK yields its condition, so it can guard the calls. A missing first export stops the
    // second from being reported.
    if (CHECK(entry) && CHECK(effectMain)) {
      CheckRegistration(entry);
      CheckCommands(effectMain);
    }
  }
  return CheckSummary("velund_module_load_test");
}
