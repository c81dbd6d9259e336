// The frame pipeline on its own, with stages that only log: a failing read,
// use, render, encode or write of one frame fails that frame alone, and every
// line, file and result comes in the order frames run one after another
// would give, however the stages overlap (some of them are made slow so
// that lines are held and writes queue up).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/FramePipeline.h"

namespace {

enum class Stage { None, Read, Use, Render, Encode, Write, BadAlloc, Usage };

const char* StageName(Stage s) {
  switch (s) {
    case Stage::None: return "none";
    case Stage::Read: return "read";
    case Stage::Use: return "use";
    case Stage::Render: return "render";
    case Stage::Encode: return "encode";
    case Stage::Write: return "write";
    case Stage::BadAlloc: return "out of memory in the render";
    case Stage::Usage: return "usage error in the render";
  }
  return "";
}

struct Fake {
  Stage failing = Stage::None;
  int failingFrame = 0;
  int cancelAt = 0;  // a frame whose render is cancelled; 0: none

  std::mutex mutex;
  std::vector<std::string> lines;   // what reached the reports, in order
  std::vector<std::string> calls;   // the stages called on the pipeline's own thread
  std::vector<std::string> writes;  // the files that reached the disk
  int inFlight = 0, mostInFlight = 0;    // frames between the start of their encoding and their file's end
  int encoding = 0, mostEncoding = 0;

  FramePipeline pipeline;

  explicit Fake(bool sequence = true)
      : pipeline(sequence, FrameReports{[this](const std::string& l) { Line(l); },
                                        [this](int frame, std::int64_t rows) {
                                          Line("written " + std::to_string(frame) + " rows " + std::to_string(rows));
                                        },
                                        [this] { Line("cleared"); }}) {}

  void Line(const std::string& l) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(l);
  }
  void Fail(Stage stage, int frame) const {
    if (failing != stage || failingFrame != frame) return;
    throw std::runtime_error(std::string(StageName(stage)) + " failed");
  }
  // Frame 1's file and frame 3's encoding take a while, so later frames run
  // ahead of them.
  static void SlowFor(int frame, int slowFrame) {
    if (frame == slowFrame) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  FrameStages Stages() {
    FrameStages s;
    s.read = [this](int frame) {
      calls.push_back("read " + std::to_string(frame));
      return std::function<FrameFiles()>([this, frame] {
        FrameFiles files;
        if (failing == Stage::Read && failingFrame == frame) {
          files.error = std::make_exception_ptr(std::runtime_error("read failed"));
        }
        return files;
      });
    };
    s.use = [this](int frame, FrameFiles files) {
      calls.push_back("use " + std::to_string(frame));
      pipeline.Say([this, frame] { Line("warning of " + std::to_string(frame)); });
      if (files.error) std::rethrow_exception(files.error);
      Fail(Stage::Use, frame);
    };
    s.render = [this](int frame, bool last) -> std::optional<RenderedFrame> {
      calls.push_back("render " + std::to_string(frame) + (last ? " last" : ""));
      pipeline.Say([this, frame] { Line("begin " + std::to_string(frame)); });
      if (frame == cancelAt) return std::nullopt;
      Fail(Stage::Render, frame);
      if (failing == Stage::BadAlloc && failingFrame == frame) throw std::bad_alloc();
      if (failing == Stage::Usage && failingFrame == frame) throw std::invalid_argument("bad option");
      return RenderedFrame{frame * 10, [this, frame] {
                             {
                               std::lock_guard<std::mutex> lock(mutex);
                               mostInFlight = std::max(mostInFlight, ++inFlight);
                               mostEncoding = std::max(mostEncoding, ++encoding);
                             }
                             SlowFor(frame, 3);
                             {
                               std::lock_guard<std::mutex> lock(mutex);
                               --encoding;
                             }
                             const bool fails = failing == Stage::Encode && failingFrame == frame;
                             if (fails) {
                               std::lock_guard<std::mutex> lock(mutex);
                               --inFlight;
                             }
                             Fail(Stage::Encode, frame);
                             return EncodedFile{"out." + std::to_string(frame), {}};
                           }};
    };
    s.write = [this](const EncodedFile& file) {
      const int frame = std::stoi(file.path.substr(4));
      SlowFor(frame, 1);
      std::lock_guard<std::mutex> lock(mutex);
      --inFlight;
      Fail(Stage::Write, frame);
      writes.push_back(file.path);
    };
    return s;
  }
};

const std::vector<int> kFrames = {1, 2, 3, 4, 5};

// The lines frames one after another give: each frame's warning and start,
// then its end, written or failed.
std::vector<std::string> SerialLines(Stage failing, int failingFrame, const std::string& message) {
  std::vector<std::string> lines;
  for (const int f : kFrames) {
    const std::string n = std::to_string(f);
    lines.push_back("warning of " + n);
    const bool failsBeforeRender = f == failingFrame && (failing == Stage::Read || failing == Stage::Use);
    if (!failsBeforeRender) lines.push_back("begin " + n);
    if (f == failingFrame && failing != Stage::None) {
      lines.push_back("velund: frame " + n + ": " + message);
    } else {
      lines.push_back("written " + n + " rows " + std::to_string(f * 10));
    }
  }
  return lines;
}

TEST(FramePipeline, AFailingStageFailsItsFrameAloneAndEverythingComesInFrameOrder) {
  const struct {
    Stage stage;
    int frame;
    std::string message;
  } cases[] = {
      {Stage::None, 0, ""},
      {Stage::Read, 2, "read failed"},
      {Stage::Use, 1, "use failed"},
      {Stage::Render, 3, "render failed"},
      {Stage::Encode, 3, "encode failed"},
      {Stage::Write, 1, "write failed"},
      {Stage::Write, 5, "write failed"},
      {Stage::BadAlloc, 4, "out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StageName(c.stage)) + " of frame " + std::to_string(c.frame));
    Fake fake;
    fake.failing = c.stage;
    fake.failingFrame = c.frame;
    const PipelineEnd end = fake.pipeline.Run(kFrames, fake.Stages());
    EXPECT_EQ(end.cancelledAt, std::nullopt);
    EXPECT_EQ(end.failed, c.stage == Stage::None ? std::vector<int>{} : std::vector<int>{c.frame});
    EXPECT_EQ(fake.lines, SerialLines(c.stage, c.frame, c.message));
    std::vector<std::string> files;
    for (const int f : kFrames)
      if (f != c.frame) files.push_back("out." + std::to_string(f));
    EXPECT_EQ(fake.writes, files);
    // One file encoded at a time, and besides it at most the one before still going to the disk.
    EXPECT_LE(fake.mostEncoding, 1);
    EXPECT_LE(fake.mostInFlight, 2);
  }
}

TEST(FramePipeline, TheNextFrameIsReadAheadOnceThisOnesFilesAreInTheHost) {
  Fake fake;
  fake.pipeline.Run(kFrames, fake.Stages());
  // What the next read takes is taken after `use`, which may change it (a
  // still texture read once); a failed frame's next frame is read then.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"read 1", "use 1", "read 2", "render 1", "use 2", "read 3",
                                                  "render 2", "use 3", "read 4", "render 3", "use 4", "read 5",
                                                  "render 4", "use 5", "render 5 last"}));
  Fake failing;
  failing.failing = Stage::Use;
  failing.failingFrame = 2;
  failing.pipeline.Run({1, 2, 3}, failing.Stages());
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"read 1", "use 1", "read 2", "render 1", "use 2", "read 3",
                                                     "use 3", "render 3 last"}));
}

TEST(FramePipeline, ACancelEndsTheRunOnceTheFramesBeforeAreWritten) {
  Fake fake;
  fake.cancelAt = 3;
  const PipelineEnd end = fake.pipeline.Run(kFrames, fake.Stages());
  EXPECT_EQ(end.cancelledAt, 3);
  EXPECT_TRUE(end.failed.empty());
  EXPECT_EQ(fake.writes, (std::vector<std::string>{"out.1", "out.2"}));
  EXPECT_EQ(fake.lines, (std::vector<std::string>{"warning of 1", "begin 1", "written 1 rows 10", "warning of 2",
                                                  "begin 2", "written 2 rows 20", "warning of 3", "begin 3"}));
}

TEST(FramePipeline, UsageErrorsAndASingleFramesFailureEndTheRun) {
  {
    // A usage error ends even a sequence, once the frames before are written.
    Fake fake;
    fake.failing = Stage::Usage;
    fake.failingFrame = 3;
    try {
      fake.pipeline.Run(kFrames, fake.Stages());
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "frame 3: bad option");
    }
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"out.1", "out.2"}));
    EXPECT_EQ(fake.lines.back(), "cleared");
  }
  for (const Stage stage : {Stage::Render, Stage::Write}) {
    SCOPED_TRACE(StageName(stage));
    Fake fake(false);
    fake.failing = stage;
    fake.failingFrame = 7;
    try {
      fake.pipeline.Run({7}, fake.Stages());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // No "frame 7: " prefix for a single frame.
      EXPECT_EQ(std::string(e.what()), std::string(StageName(stage)) + " failed");
    }
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(fake.lines.back(), "cleared");
  }
}

}  // namespace
