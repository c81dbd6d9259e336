/*
 * Turns the frame list, frame-numbered paths and K/N task option of a command line into values,
 * and derives from them the file of a frame and the frames of a task. Malformed text ends in
 * std::invalid_argument, whose message starts with the option and the value given. A path is
 * parsed once into the text before and after its frame number, and each frame's file name is then
 * built from those two pieces. Nothing is kept between calls.
 */
#include "cli/FrameRange.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "cli/Text.h"

namespace {

[[noreturn]] void Bad(std::string_view option, std::string_view value, const std::string& why) {
  throw std::invalid_argument(Concat(option, " ", value, ": ", why));
}

// A whole string as an int (optional leading '-', digits only).
bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') return false;
  const auto [ptr, ec] = std::from_chars(first, last, out);
  // An out-of-range number sets ec, and trailing characters leave ptr short of the end, so "12a"
  // and "99999999999" are both refused.
  return ec == std::errc() && ptr == last;
}

}  // namespace

std::vector<int> ParseFrames(std::string_view spec, std::string_view option) {
  if (spec.empty()) Bad(option, "''", "no frames given");
  std::vector<int> frames;
  std::size_t start = 0;
  // The bound is <= so that a trailing comma, as in "1,", gives one more, empty item and is
  // refused; after the last item start is size + 1 and the loop ends.
  while (start <= spec.size()) {
    const std::size_t comma = std::min(spec.find(',', start), spec.size());
    const std::string_view item = spec.substr(start, comma - start);
    if (item.empty()) Bad(option, spec, "empty item in the list");

    // Range dash: the first '-' that is not a leading sign.
    const std::size_t dash = item.find('-', 1);
    int first = 0;
    int last = 0;
    long long step = 1;
    if (dash == std::string_view::npos) {
      if (!ParseInt(item, first)) Bad(option, spec, Concat("'", item, "' is not a frame number"));
      last = first;
    } else {
      const std::string_view head = item.substr(0, dash);
      std::string_view tail = item.substr(dash + 1);
      const std::size_t x = tail.find('x');
      if (x != std::string_view::npos) {
        int s = 0;
        if (!ParseInt(tail.substr(x + 1), s)) Bad(option, spec, Concat("'", item, "' has a malformed step"));
        if (s < 1) Bad(option, spec, Concat("the step in '", item, "' must be at least 1"));
        step = s;
        tail = tail.substr(0, x);
      }
      if (!ParseInt(head, first) || !ParseInt(tail, last)) {
        Bad(option, spec, Concat("'", item, "' is not a frame or a range A-B or A-BxS"));
      }
      if (last < first) Bad(option, spec, Concat("the range '", item, "' runs backwards"));
    }
    // The counter is wider than int, so stepping past a last frame near the int limit can't
    // overflow. "1-10x4" gives 1, 5, 9: the end is left out when the step misses it.
    for (long long f = first; f <= last; f += step) {
      // Checked before each push, so a huge range stops at the limit instead of filling memory
      // first.
      if (frames.size() >= MaxFrameCount) {
        Bad(option, spec, Concat("more than ", std::to_string(MaxFrameCount), " frames"));
      }
      frames.push_back(static_cast<int>(f));
    }
    start = comma + 1;
  }
  // Duplicates are looked for in a sorted copy because the result keeps the order the user gave:
  // "5,1-3" stays 5, 1, 2, 3, and "1-5,3" fails on frame 3.
  std::vector<int> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) Bad(option, spec, Concat("frame ", std::to_string(*twice), " is listed twice"));
  return frames;
}

FramePath ParseFramePath(std::string_view path, std::string_view option) {
  FramePath result;
  // A file of that very name is that file, whatever characters it holds.
  std::error_code ec;
  if (path.find_first_of("#%") != std::string_view::npos && std::filesystem::exists(std::filesystem::path(path), ec)) {
    result.prefix = std::string(path);
    return result;
  }
  std::string text;  // the path with "%%" and "%#" made literal
  std::size_t patternAt = 0;
  const auto take = [&](int padding) {
    if (result.hasPattern) Bad(option, path, "more than one frame pattern");
    result.hasPattern = true;
    result.padding = padding;
    // The position is taken in the unescaped text, not in the path, so escapes before the pattern
    // don't shift the split: "a%%b.####.exr" gives "a%b." and ".exr" with padding 4.
    patternAt = text.size();
  };
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '#') {
      std::size_t j = i;
      while (j < path.size() && path[j] == '#') ++j;
      take(static_cast<int>(j - i));
      i = j;
    } else if (path[i] == '%') {
      // "%d" or "%0Nd" with N from 1 to 9; "%%" and "%#" stand for the character itself.
      if (i + 1 < path.size() && (path[i + 1] == '%' || path[i + 1] == '#')) {
        text.push_back(path[i + 1]);
        i += 2;
      } else if (i + 1 < path.size() && path[i + 1] == 'd') {
        take(0);
        i += 2;
      } else if (i + 3 < path.size() && path[i + 1] == '0' && path[i + 2] >= '1' && path[i + 2] <= '9' &&
                 path[i + 3] == 'd') {
        take(path[i + 2] - '0');
        i += 4;
      } else {
        Bad(option, path,
            "only '#', '%d' and '%0Nd' frame patterns are understood (write a literal '%' as '%%', '#' as '%#')");
      }
    } else {
      text.push_back(path[i]);
      ++i;
    }
  }
  if (result.hasPattern) {
    result.prefix = text.substr(0, patternAt);
    result.suffix = text.substr(patternAt);
  } else {
    result.prefix = std::move(text);
  }
  return result;
}

std::string FrameFilePath(const FramePath& path, int frame) {
  if (!path.hasPattern) return path.prefix;
  // Widened before negating, since the lowest int has no positive counterpart.
  const long long magnitude = frame < 0 ? -static_cast<long long>(frame) : frame;
  std::string digits = std::to_string(magnitude);
  // The minus sign counts towards the padding: with padding 4, frame -7 becomes "-007" and 7
  // becomes "0007". Longer numbers are never cut. The sign is taken off only when there is
  // padding, or the unsigned width would wrap around.
  const std::size_t width =
      static_cast<std::size_t>(std::max(path.padding, 0)) - (frame < 0 && path.padding > 0 ? 1 : 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return path.prefix + (frame < 0 ? "-" : "") + digits + path.suffix;
}

void RequirePatternForFrames(const FramePath& path, std::size_t frameCount, std::string_view option) {
  if (frameCount > 1 && !path.hasPattern) {
    Bad(option, path.prefix,
        Concat("names one file but ", std::to_string(frameCount),
               " frames are to be rendered (put '#' or '%04d' where the frame number goes)"));
  }
}

Chunk ParseChunk(std::string_view spec, std::string_view option) {
  const std::size_t slash = spec.find('/');
  int k = 0;
  int n = 0;
  // The npos test must come first, as the substr calls rely on a slash being there. A second slash
  // fails as trailing text of N.
  if (slash == std::string_view::npos || !ParseInt(spec.substr(0, slash), k) || !ParseInt(spec.substr(slash + 1), n)) {
    Bad(option, spec, "expected K/N, task K of N, for example 3/10");
  }
  if (n < 1) Bad(option, spec, "the number of tasks must be at least 1");
  if (k < 1 || k > n) Bad(option, spec, Concat("the task number must be in 1..", std::to_string(n)));
  return Chunk{k, n};
}

std::vector<int> FramesOfChunk(const std::vector<int>& frames, const Chunk& chunk) {
  // Checked here too because a Chunk can be built without ParseChunk, and a count of 0 would
  // divide by zero below.
  if (chunk.count < 1 || chunk.index < 1 || chunk.index > chunk.count) {
    throw std::invalid_argument(
        Concat("chunk ", std::to_string(chunk.index), "/", std::to_string(chunk.count), " is not a task of its set"));
  }
  const std::size_t n = static_cast<std::size_t>(chunk.count);
  const std::size_t k = static_cast<std::size_t>(chunk.index - 1);
  const std::size_t base = frames.size() / n;
  const std::size_t extra = frames.size() % n;
  // The first `extra` tasks take one frame more, so the tasks cover the list in order without gaps
  // or overlaps: 10 frames over 3 tasks start at 0, 4 and 7 with sizes 4, 3 and 3. With more tasks
  // than frames, the later ones get an empty list.
  const std::size_t begin = k * base + std::min(k, extra);
  const std::size_t size = base + (k < extra ? 1 : 0);
  return std::vector<int>(frames.begin() + static_cast<std::ptrdiff_t>(begin),
                          frames.begin() + static_cast<std::ptrdiff_t>(begin + size));
}
