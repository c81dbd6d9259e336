// Loading a module file and finding its exported functions. One file per
// platform implements these (DynamicLibraryPosix.cpp here).
#pragma once

#include <memory>
#include <string>

struct LibraryCloser {
  void operator()(void* handle) const;
};
using LibraryPtr = std::unique_ptr<void, LibraryCloser>;

// Null on failure, with a one-line reason in error.
LibraryPtr OpenLibrary(const std::string& path, std::string& error);

// Null when the library does not export name.
void* FindLibrarySymbol(void* library, const char* name);
