// The pixels of an OpenEXR part, decoded chunk by chunk through OpenEXR's
// core API on the run's threads. The C++ API of the OpenEXR this tool is
// built with does not check that a chunk decompresses to its full size: a
// damaged zip chunk that inflates short leaves the rest of its lines as
// whatever the library's buffer held, and the read succeeds. The core API
// checks every chunk's unpacked size and refuses such a chunk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/PixelArea.h"
#include "cli/formats/FormatReader.h"

struct ExrChunkFile;

class ExrChunkReader {
 public:
  // Opens the file's headers. Throws std::runtime_error with the reason.
  explicit ExrChunkReader(const std::string& path);
  ~ExrChunkReader();
  ExrChunkReader(const ExrChunkReader&) = delete;
  ExrChunkReader& operator=(const ExrChunkReader&) = delete;

  // Rows [top, bottom) of a flat part's level 0, channels [first, end) of
  // `channels` (named as the file names them), interleaved into `out` as
  // FormatReader::ReadRows gives them.
  void ReadRows(int part, const SourcePart& info, int top, int bottom, int first, int end, float* out);

 private:
  std::unique_ptr<ExrChunkFile> file_;
};
