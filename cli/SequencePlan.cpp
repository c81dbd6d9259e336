/*
 * Settles a sequence's frames and files: finds frame numbers by matching a folder's names against
 * a pattern, works out which folders the outputs go to and which of them are absent, and compares
 * output paths with input paths. PrepareOutputFolders acts on the list from MissingOutputFolders,
 * which in turn starts from OutputFolders, so all three agree on a folder's spelling. Bad options
 * and overwrites throw std::invalid_argument, while folders that are absent or cannot be made
 * throw std::runtime_error. Apart from creating folders, nothing here changes the disk.
 */
#include "cli/SequencePlan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "cli/Text.h"

namespace fs = std::filesystem;

namespace {

// A bare name such as a.exr has no parent path, so "." stands in for it and the result can be
// looked up on disk like any other folder.
std::string FolderOf(const std::string& file) {
  const fs::path path(file);
  return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

}  // namespace

std::vector<int> FramesOnDisk(const FramePath& pattern, const std::string& option) {
  const std::string shown = Concat(pattern.prefix, "#", pattern.suffix);
  if (!pattern.hasPattern) throw std::invalid_argument(Concat(option, " has no frame pattern to find frames by"));
  if (pattern.suffix.find('/') != std::string::npos) {
    throw std::invalid_argument(
        Concat(option, " '", shown, "': the frame number is in a folder's name; give --frames"));
  }
  // The prefix is cut after its last slash: "shots/uv." gives the folder "shots/" and the head
  // "uv.". The slash stays on the folder so that folder plus name has the same spelling as the
  // pattern's own path, which the comparison below relies on.
  const std::size_t slash = pattern.prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : pattern.prefix.substr(0, slash + 1);
  const std::string head = slash == std::string::npos ? pattern.prefix : pattern.prefix.substr(slash + 1);
  std::vector<int> found;
  std::size_t paddedDigits = 0;  // the length of numbers spelt with leading zeros the pattern does not give
  std::error_code ec;
  // Errors go to ec instead of being thrown. A folder that cannot be opened leaves the loop with
  // nothing found and ends in the "no files match" message.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than head and suffix together. That leaves at least one character
    // for the number, so digits[0] exists, and keeps head and suffix from matching the same
    // characters.
    if (name.size() <= head.size() + pattern.suffix.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) {
      continue;
    }
    const std::string digits = name.substr(head.size(), name.size() - head.size() - pattern.suffix.size());
    int frame = 0;
    const auto [ptr, parseError] = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
    // The whole middle part must be one number that fits an int; "12b" or a number too large for
    // int is passed over.
    if (parseError != std::errc() || ptr != digits.data() + digits.size() || digits[0] == '+') continue;
    // Only the spelling the pattern gives the frame (its padding) is the frame's file.
    if (FrameFilePath(pattern, frame) != Concat(slash == std::string::npos ? "" : folder, name)) {
      // Remembered just for the hint: with a one-digit pattern, uv.0007.exr parses as 7 but is
      // spelt uv.7.exr by the pattern, so 4 is kept and the message suggests ####.
      if (digits.size() > 1 && digits[0] == '0') paddedDigits = digits.size();
      continue;
    }
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    found.push_back(frame);
  }
  if (found.empty()) {
    // One '#' is a number without leading zeros, the usual slip for 0001-style names.
    std::string hint;
    if (pattern.padding <= 1 && paddedDigits > 0) {
      hint = Concat(" (the files' numbers have ", std::to_string(paddedDigits), " digits: write ",
                    std::string(paddedDigits, '#'), ")");
    } else if (pattern.padding == 1) {
      hint = " (one # is a frame number without leading zeros; for names such as 0001 write ####)";
    }
    throw std::invalid_argument(
        Concat(option, " '", shown, "': no files match the pattern; give --frames", hint));
  }
  const auto [low, high] = std::minmax_element(found.begin(), found.end());
  // Subtracted as long long because the distance between two ints can overflow an int. The
  // difference is one less than the number of frames (1001 to 1024 differ by 23 but are 24
  // frames), hence >= and not >.
  if (static_cast<long long>(*high) - *low >= static_cast<long long>(MaxFrameCount)) {
    throw std::invalid_argument(Concat(option, " '", shown, "': the files span more than ",
                                       std::to_string(MaxFrameCount), " frames; give --frames"));
  }
  std::vector<int> frames;
  // The counter is wider than int so that the loop still ends when the highest frame is the
  // largest int.
  for (long long f = *low; f <= *high; ++f) frames.push_back(static_cast<int>(f));
  return frames;
}

// Takes the frames in the order given: the ends are the first and last elements, not the smallest
// and largest. 1001, 1003, 1005 gives "3 frames from 1001 to 1005".
std::string DescribeFrames(const std::vector<int>& frames) {
  if (frames.empty()) return "no frames";
  bool consecutive = true;
  for (std::size_t k = 1; k < frames.size(); ++k) consecutive = consecutive && frames[k] == frames[k - 1] + 1;
  if (frames.size() == 1) return Concat("frame ", std::to_string(frames[0]));
  if (consecutive) return Concat("frames ", std::to_string(frames.front()), "-", std::to_string(frames.back()));
  return Concat(std::to_string(frames.size()), " frames from ", std::to_string(frames.front()), " to ",
                std::to_string(frames.back()));
}

std::vector<std::string> OutputFolders(const FramePath& output, const std::vector<int>& frames) {
  std::vector<std::string> folders;
  // Without a pattern in the folder part, every frame shares one folder.
  const bool patternInFolder = output.hasPattern && output.suffix.find('/') != std::string::npos;
  for (const int frame : frames) {
    std::string folder = FolderOf(FrameFilePath(output, frame));
    // Folders are compared as text, so two spellings of one folder are listed separately.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    if (!patternInFolder) break;
  }
  return folders;
}

std::vector<MissingFolder> MissingOutputFolders(const FramePath& output, const std::vector<int>& frames) {
  std::vector<MissingFolder> missing;
  for (const std::string& folder : OutputFolders(output, frames)) {
    std::error_code ec;
    // status follows links, so a link to a folder passes as a folder. The error code keeps a
    // failed lookup from throwing.
    const fs::file_status status = fs::status(folder, ec);
    if (fs::is_directory(status)) continue;
    std::string file = folder;
    // Searches again for the first frame whose output falls in this folder, so that the message
    // can name a real file.
    for (const int frame : frames) {
      file = FrameFilePath(output, frame);
      if (FolderOf(file) == folder) break;
    }
    missing.push_back(MissingFolder{folder, file, fs::exists(status)});
  }
  return missing;
}

std::string DescribeMissingFolder(const MissingFolder& missing) {
  return missing.notAFolder
             ? Concat("cannot write '", missing.file, "': '", missing.folder, "' is not a folder")
             : Concat("cannot write '", missing.file, "': no folder '", missing.folder, "' (--create-dirs creates it)");
}

void PrepareOutputFolders(const FramePath& output, const std::vector<int>& frames, bool create) {
  for (const MissingFolder& missing : MissingOutputFolders(output, frames)) {
    // A file in the folder's place is refused even with create, since no folder can be made over
    // it.
    if (missing.notAFolder || !create) throw std::runtime_error(DescribeMissingFolder(missing));
    std::error_code ec;
    // Makes parent folders too. If an earlier entry already brought this one into being, the call
    // reports no error.
    fs::create_directories(missing.folder, ec);
    if (ec) throw std::runtime_error(Concat("cannot create folder '", missing.folder, "': ", ec.message()));
  }
}

namespace {

// A FramePath with no pattern and no text stands for an option that was left out; it must not be
// resolved as a file.
bool Given(const FramePath& path) { return path.hasPattern || !path.prefix.empty() || !path.suffix.empty(); }

// The file a path leads to as the system resolves it: its folder through
// every link (".." after a link is the link target's parent, not the text's),
// its own name as written. Folders are resolved once each: a sequence's files
// share a few.
struct ResolvedPaths {
  std::map<std::string, fs::path> folders;
  // Only the folder is resolved through links; the file's own name is kept, so the result also
  // works for an output that does not exist yet. If resolving fails, the absolute path, or failing
  // that the text itself, is normalised instead. Answers are cached by the folder's text, so an
  // instance should not outlive a change to the folders.
  std::string operator()(const std::string& file) {
    const fs::path path(file);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    auto found = folders.find(folder);
    if (found == folders.end()) {
      std::error_code ec;
      fs::path resolved = fs::weakly_canonical(folder, ec);
      if (ec || resolved.empty()) {
        const fs::path absolute = fs::absolute(folder, ec);
        resolved = (ec ? fs::path(folder) : absolute).lexically_normal();
      }
      found = folders.emplace(folder, std::move(resolved)).first;
    }
    return (found->second / path.filename()).lexically_normal().string();
  }
};

}  // namespace

// Two tests per output: its resolved path is looked up among the inputs of all the frames, then an
// existing output is compared with the same frame's inputs by file identity. The first catches an
// output that does not exist yet, the second a link whose own name differs from the input's.
void RefuseOutputsOverInputs(const FramePath& output, const std::vector<NamedInput>& inputs,
                             const std::vector<int>& frames, bool sequence) {
  struct Use {
    const char* option;
    int frame;
    bool perFrame;  // the input has a frame pattern
  };
  // Every input of the chunk by its normal path, so that a frame's output
  // that is another frame's input is found too.
  std::map<std::string, Use> used;
  ResolvedPaths resolve;
  for (const NamedInput& input : inputs) {
    if (!input.path || !Given(*input.path)) continue;
    for (const int frame : frames) {
      // emplace keeps the first entry, so when two options name the same file, the message names
      // the one that comes first in inputs.
      used.emplace(resolve(FrameFilePath(*input.path, frame)), Use{input.option, frame, input.path->hasPattern});
      if (!input.path->hasPattern) break;
    }
  }
  const auto refuse = [&](const std::string& file, const Use& use) {
    throw std::invalid_argument(Concat("-o '", file, "' would overwrite the ", use.option, " file",
                                       sequence && use.perFrame ? Concat(" of frame ", std::to_string(use.frame))
                                                                : std::string(),
                                       "; choose another output"));
  };
  for (const int frame : frames) {
    const std::string file = FrameFilePath(output, frame);
    const auto found = used.find(resolve(file));
    // With inputs in.1.exr and in.2.exr, the plain output in.2.exr is refused at frame 1 already,
    // and the message names frame 2, the input's frame.
    if (found != used.end()) refuse(file, found->second);
    // The same file under another name: a link, or a path through one.
    std::error_code ec;
    // An output that is not there yet cannot be another name for an existing source.
    if (!fs::exists(file, ec)) continue;
    for (const NamedInput& input : inputs) {
      if (!input.path || !Given(*input.path)) continue;
      const std::string source = FrameFilePath(*input.path, frame);
      // equivalent sets ec when it cannot compare, for example when the source is missing; that
      // does not count as a match.
      if (fs::equivalent(file, source, ec) && !ec) refuse(file, Use{input.option, frame, input.path->hasPattern});
    }
  }
}
