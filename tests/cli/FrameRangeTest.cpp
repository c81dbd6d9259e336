/*
 * Checks how text from the command line becomes frames and file names: frame specs, names holding
 * a frame pattern, and K/N chunks. Most tests walk a table of inputs, each with its expected value
 * or a fragment of its expected message. A file name goes through two steps, ParseFramePath and
 * then FrameFilePath with a frame number. Refused input must throw std::invalid_argument, which
 * ExpectError checks together with the message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/FrameRange.h"
#include "tests/cli/CliRun.h"

namespace {

// Runs fn, expecting std::invalid_argument whose message holds every fragment.
template <typename Fn>
void ExpectError(Fn&& fn, const std::vector<std::string>& fragments) {
  try {
    fn();
    // Reached when fn returns without throwing. ADD_FAILURE neither throws nor returns, so a
    // caller's loop goes on to its next case.
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    for (const std::string& f : fragments) EXPECT_NE(message.find(f), std::string::npos) << message << " lacks " << f;
  }
}

TEST(ParseFrames, AcceptedForms) {
  struct Case {
    const char* spec;
    std::vector<int> frames;
  };
  // Frames come in the order written, not sorted: "5,1-3" starts with 5. A step counts from the
  // first frame, and the last frame is included only when a step lands on it, so "1-2x5" gives
  // just 1. A dash can be a sign or the range's own: "-3--1" runs from -3 to -1.
  const Case cases[] = {
      {"1001", {1001}},
      {"1001-1004", {1001, 1002, 1003, 1004}},
      {"1-10x3", {1, 4, 7, 10}},
      {"1-11x5", {1, 6, 11}},
      {"1-2x5", {1}},
      {"7-7", {7}},
      {"5,1-3,10-20x10", {5, 1, 2, 3, 10, 20}},
      {"0", {0}},
      {"-3--1", {-3, -2, -1}},
      {"-1-1", {-1, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFrames(c.spec), c.frames) << c.spec;
}

TEST(ParseFrames, ErrorsNameTheOptionAndTheFault) {
  struct Case {
    const char* spec;
    const char* fragment;
  };
  // 99999999999 does not fit an int and is refused as no number at all, while "0-2000000" is made
  // of valid numbers but asks for 2000001 frames. A repeat counts across items: 3 is already
  // inside 1-5.
  const Case cases[] = {
      {"", "no frames"},
      {"abc", "not a frame number"},
      {"10-1", "runs backwards"},
      {"1-10x0", "at least 1"},
      {"1-10x-2", "at least 1"},
      {"1-10x", "malformed step"},
      {"1-", "not a frame or a range"},
      {"1,,2", "empty item"},
      {"1,", "empty item"},
      {"1-5,3", "frame 3 is listed twice"},
      {" 1", "not a frame number"},
      {"+1", "not a frame number"},
      {"99999999999", "not a frame number"},
      {"1001x2", "not a frame number"},
      {"0-2000000", "more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    ExpectError([&] { ParseFrames(c.spec); }, {"--frames", c.fragment});
  }
  // Ranges that reach the ends of the int range do not overflow.
  EXPECT_EQ(ParseFrames("2147483646-2147483647x5"), std::vector<int>{2147483646});
}

TEST(FramePath, PatternsExpand) {
  struct Case {
    const char* path;
    int frame;
    const char* expected;
  };
  // The number of # signs is a least width, filled with zeros. It never cuts a longer number, and
  // a minus sign takes one of its places: -5 in #### is "-005". Escapes are read in pairs from the
  // left, so "%%%%%#" is %, % and #, with no frame pattern left.
  const Case cases[] = {
      {"out.####.exr", 7, "out.0007.exr"},
      {"out.####.exr", 123456, "out.123456.exr"},
      {"out.#.png", 42, "out.42.png"},
      {"shot/%04d.tif", 1001, "shot/1001.tif"},
      {"shot/%04d.tif", 5, "shot/0005.tif"},
      {"f%d.exr", 5, "f5.exr"},
      {"f%d.exr", -5, "f-5.exr"},
      {"f.####.exr", -5, "f.-005.exr"},
      {"plain.exr", 9, "plain.exr"},
      // "%%" and "%#" are the characters themselves.
      {"100%%_#.exr", 3, "100%_3.exr"},
      {"take%#2.%04d.exr", 7, "take#2.0007.exr"},
      {"%%%%%#.exr", 1, "%%#.exr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameFilePath(ParseFramePath(c.path, "-o"), c.frame), c.expected) << c.path << " " << c.frame;
  }
}

TEST(FramePath, Errors) {
  // "a%%%.exr" fails on its third percent sign, which is left alone after the pair. The last three
  // hold two patterns each.
  const char* const bad[] = {"a%s.exr", "a%4d.exr", "a%00d.exr",  "a%",
                             "a%%%.exr", "a#_#.exr", "a%d_%d.exr", "a%04d#.exr"};
  for (const char* path : bad) {
    SCOPED_TRACE(path);
    ExpectError([&] { ParseFramePath(path, "--uv"); }, {"--uv", path});
  }
  const FramePath plain = ParseFramePath("uv.exr", "--uv");
  // One frame can go to a fixed name; three would share it, so they need a pattern.
  EXPECT_NO_THROW(RequirePatternForFrames(plain, 1, "--uv"));
  ExpectError([&] { RequirePatternForFrames(plain, 3, "--uv"); }, {"--uv", "uv.exr", "3 frames"});
  EXPECT_NO_THROW(RequirePatternForFrames(ParseFramePath("uv.#.exr", "--uv"), 3, "--uv"));
}

// A file that exists under the name given is that file, '#' and '%' and all.
TEST(FramePath, AnExistingFileIsTakenLiterally) {
  clitest::TempDir dir;
  // Read as a pattern, "100%.png" would be malformed, so the look at the disk must win over the
  // pattern's syntax check.
  for (const char* name : {"logo#1.png", "100%.png", "a%d.exr", "b.####.exr"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    // The temporary stream closes at the end of this statement, so the file is there before the
    // path is parsed.
    std::ofstream(path) << "x";
    const FramePath literal = ParseFramePath(path, "--texture");
    EXPECT_FALSE(literal.hasPattern);
    EXPECT_EQ(FrameFilePath(literal, 12), path);
  }
  // Without the file the same text is a pattern again.
  EXPECT_TRUE(ParseFramePath(dir / "c.####.exr", "-o").hasPattern);
}

TEST(Chunk, Parsing) {
  const Chunk c = ParseChunk("3/10");
  EXPECT_EQ(c.index, 3);
  EXPECT_EQ(c.count, 10);
  EXPECT_EQ(ParseChunk("1/1").index, 1);
  struct Case {
    const char* spec;
    const char* fragment;
  };
  // K counts from 1. For "1/0" the message is about N, not about K's range.
  const Case cases[] = {
      {"0/4", "in 1..4"},        {"5/4", "in 1..4"},       {"-1/4", "in 1..4"},    {"1/0", "at least 1"},
      {"3", "expected K/N"},     {"a/4", "expected K/N"},  {"1/", "expected K/N"}, {"/4", "expected K/N"},
      {"1/4/2", "expected K/N"}, {" 1/4", "expected K/N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    ExpectError([&] { ParseChunk(c.spec); }, {"--chunk", c.spec, c.fragment});
  }
}

// All shares together give every frame once, in order, with sizes at most one apart.
TEST(Chunk, SharesPartitionTheFrames) {
  for (int frameCount = 0; frameCount <= 25; ++frameCount) {
    std::vector<int> frames(static_cast<std::size_t>(frameCount));
    std::iota(frames.begin(), frames.end(), 1001);
    for (int n = 1; n <= 8; ++n) {
      std::vector<int> joined;
      // One more than a share can hold, so the first share always replaces it. With more chunks
      // than frames some shares are empty: 3 frames in 8 give sizes 1 and 0.
      std::size_t smallest = frames.size() + 1;
      std::size_t largest = 0;
      for (int k = 1; k <= n; ++k) {
        const std::vector<int> share = FramesOfChunk(frames, Chunk{k, n});
        smallest = std::min(smallest, share.size());
        largest = std::max(largest, share.size());
        joined.insert(joined.end(), share.begin(), share.end());
      }
      ASSERT_EQ(joined, frames) << frameCount << " frames in " << n;
      ASSERT_LE(largest - smallest, 1u) << frameCount << " frames in " << n;
    }
  }
  // Pins what the loop above leaves open, namely who gets the spare frame: 10 in 3 is 4, 3, 3,
  // with the larger share first.
  const std::vector<int> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(FramesOfChunk(ten, Chunk{1, 3}), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(FramesOfChunk(ten, Chunk{2, 3}), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(FramesOfChunk(ten, Chunk{3, 3}), (std::vector<int>{8, 9, 10}));
  // This Chunk never went through ParseChunk, so FramesOfChunk has to check the index itself.
  EXPECT_THROW(FramesOfChunk(ten, Chunk{4, 3}), std::invalid_argument);
}

}  // namespace
