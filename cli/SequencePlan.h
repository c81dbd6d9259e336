// Before a sequence renders: the frames a UV pattern finds on disk (when
// --frames is left out), the output folders the frames need, and outputs
// that would replace an input.
#pragma once

#include <string>
#include <vector>

#include "cli/FrameRange.h"

// Every frame from the lowest to the highest that names an existing file
// under the pattern (a frame missing in between then fails as missing).
// Throws std::invalid_argument naming `option` when none does, or when the
// pattern is in a folder's name rather than the file's.
std::vector<int> FramesOnDisk(const FramePath& pattern, const std::string& option);

// "1001-1024" for a run of consecutive frames, else the first and last with the count.
std::string DescribeFrames(const std::vector<int>& frames);

// The folders the outputs of `frames` go to, each once, in first use order.
std::vector<std::string> OutputFolders(const FramePath& output, const std::vector<int>& frames);

// The output folders of `frames` that are not there (or are a file), with
// the first output that goes into each.
struct MissingFolder {
  std::string folder, file;
  bool notAFolder = false;  // something else has the folder's name
};
std::vector<MissingFolder> MissingOutputFolders(const FramePath& output, const std::vector<int>& frames);
// "cannot write '<file>': no folder '<folder>' (--create-dirs creates it)", or "...: '<folder>' is not a folder".
std::string DescribeMissingFolder(const MissingFolder& missing);

// Creates the missing folders when `create`; otherwise a missing one throws
// std::runtime_error "cannot write '<file>': no folder '<folder>' (--create-dirs creates it)".
void PrepareOutputFolders(const FramePath& output, const std::vector<int>& frames, bool create);

// An input file of the render and the option that names it.
struct NamedInput {
  const FramePath* path;
  const char* option;  // "--uv", "--texture", "--glare"
};

// Refuses, before anything renders, an output of `frames` that is one of the
// inputs of those frames (the same path, or the same file by another name,
// e.g. through a link): writing it would destroy a source. Throws
// std::invalid_argument "-o 'F' would overwrite the --uv file[ of frame N]; choose another output".
void RefuseOutputsOverInputs(const FramePath& output, const std::vector<NamedInput>& inputs,
                             const std::vector<int>& frames, bool sequence);
