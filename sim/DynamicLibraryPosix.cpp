/*
 * Implements module loading with dlopen. Addresses from FindLibrarySymbol are usable only while
 * the LibraryPtr from OpenLibrary lives.
 */
#include <dlfcn.h>

#include "sim/DynamicLibrary.h"

void LibraryCloser::operator()(void* handle) const {
  if (handle) dlclose(handle);
}

LibraryPtr OpenLibrary(const std::string& path, std::string& error) {
  // Local binding: two loaded modules never see each other's symbols.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = dlerror();
    error = reason ? reason : "unknown loader error";
    for (char& c : error) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  return LibraryPtr(handle);
}

void* FindLibrarySymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}
