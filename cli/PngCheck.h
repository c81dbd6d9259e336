// The chunk structure of a PNG file, checked before the decoder sees it.
//
// libpng writes its own "libpng error: ..." line to the process's stderr when
// it meets a damaged file, before the reader can report the failure; the tool
// promises one line per error. So every damage libpng would stop at in the
// file's structure is found here first: the signature, each chunk's length,
// type and CRC, a valid IHDR first (within libpng's default size limits), a
// PLTE before the image data of a palette image, no unknown critical chunk,
// at least one IDAT and a closing IEND. Damage inside the compressed image
// data is the decoder's to find (its messages are caught, never printed).
#pragma once

#include <string>

// Empty when the structure is sound (or the file is no PNG), else the reason.
std::string PngStructureFault(const std::string& path);
