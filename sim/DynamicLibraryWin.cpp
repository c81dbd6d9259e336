#include <windows.h>

#include "sim/DynamicLibrary.h"

#include "sim/WinError.h"

void LibraryCloser::operator()(void* handle) const {
  if (handle) FreeLibrary(static_cast<HMODULE>(handle));
}

LibraryPtr OpenLibrary(const std::string& path, std::string& error) {
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';  // the loader documents backslashes only
  }
  // A file that is not a module must come back as an error here, never as a
  // dialog box waiting for a click.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE handle = LoadLibraryA(native.c_str());
  const DWORD code = handle ? 0 : GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!handle) error = path + ": " + WinErrorText(code);
  return LibraryPtr(handle);
}

void* FindLibrarySymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
