/*
 * Copies a module's PIPL resource out of its file and parses it. ReadPiplResourceBytes opens the
 * module, finds the resource and fills bytes; ReadPiplResource hands that copy to ParsePipl and
 * puts the module path before its reason. The module is released on return, so only the copy
 * remains usable.
 */
#include "sim/PiplResource.h"

#include <memory>
#include <type_traits>

#include <windows.h>

#include "sim/WinError.h"

namespace {

constexpr WORD kPiplResourceId = 16000;
constexpr WORD kPiplLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr DWORD kMaxPiplBytes = 1 << 20;  // far above any real PiPL

struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

}  // namespace

bool ReadPiplResourceBytes(const std::string& modulePath, std::vector<uint8_t>& bytes,
                           std::string& error) {
  std::string native = modulePath;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  DWORD previousMode = 0;
  // Keeps the loader from showing a dialog for a bad file. The mode belongs to the calling thread,
  // so it is put back straight after the load.
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE handle = LoadLibraryExA(native.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // Read before the mode is restored, since a later system call may overwrite the code.
  const DWORD openCode = handle ? 0 : GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!handle) {
    error = modulePath + ": " + WinErrorText(openCode);
    return false;
  }
  // From here on, each return frees the module.
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(handle);

  HRSRC found = FindResourceExA(handle, "PIPL", MAKEINTRESOURCEA(kPiplResourceId), kPiplLanguage);
  if (!found) {
    error = modulePath + ": no PIPL resource 16000 (language 1033)";
    return false;
  }
  const DWORD size = SizeofResource(handle, found);
  HGLOBAL loaded = LoadResource(handle, found);
  // This points into the mapped module and is valid only while that stays loaded, hence the copy
  // below.
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) {
    error = modulePath + ": cannot load its PIPL resource: " + WinErrorText(GetLastError());
    return false;
  }
  if (size > kMaxPiplBytes) {
    error = modulePath + ": PIPL resource too large";
    return false;
  }
  const auto* first = static_cast<const uint8_t*>(data);
  bytes.assign(first, first + size);
  return true;
}

bool ReadPiplResource(const std::string& modulePath, PiplInfo& info, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadPiplResourceBytes(modulePath, bytes, error)) return false;
  if (!ParsePipl(bytes, info, error)) {
    error = modulePath + ": " + error;
    return false;
  }
  return true;
}
