// libtiff's messages go to the reader or writer that caused them (the first
// error kept for its one line), never to the terminal.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

inline int KeepTiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
  std::string* first = static_cast<std::string*>(user);
  if (first->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *first = text;
  }
  return 1;
}

inline int DropTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
