#include "cli/CompleteOutput.h"

#include <exception>

#include "cli/ImageFile.h"

std::string OutputFileFault(const std::string& path) {
  try {
    // Every row of every channel, through the reader the file's content
    // names, a band at a time: a cut strip or chunk anywhere is a fault.
    const ImageData image = LoadImageFile(path, {}, ReadArea::DataWindow, ReadPixels::No);
    ReadImageRows(image, [](int, int, const float*, const float*) {});
    return std::string();
  } catch (const std::exception& e) {
    return e.what();
  }
}
