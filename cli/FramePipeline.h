// The frames of a render as a pipeline. The next frame's files are read while
// a frame renders, and each rendered frame is encoded in memory and then
// written whole to the disk while the next ones render. One frame is read
// ahead and one encoded at a time, and besides it at most the file of the
// frame before is still going to the disk, so memory stays flat. Files go to
// the disk one after another in frame order, so a disk that fills up fails
// the frames it would fail written in turn, and the lines a frame says while
// a frame before it is still being written are held until that one is
// reported: every line, file and exit code is the one the frames would give
// one after another.
//
// In a sequence a failed frame does not stop the others (a farm task renders
// what it can and names what failed, so a retry with --skip-existing renders
// only what is missing); a single frame's failure ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "cli/FrameInputs.h"
#include "cli/ImageFile.h"

// "frame 1001: " in a sequence, nothing for a single frame.
std::string FramePrefix(bool sequence, int frame);

// A frame rendered and checked, on its way to the disk.
struct RenderedFrame {
  std::int64_t rows = 0;  // counted in the progress once its file is on the disk
  // The file's bytes in memory; runs on another thread, one frame's at a time.
  std::function<EncodedFile()> encode;
};

struct FrameStages {
  // This thread: what reading the frame's files needs, taken now; the work it
  // returns runs on another thread while the frame before renders. Failures
  // go in FrameFiles::error (or are thrown by the work).
  std::function<std::function<FrameFiles()>(int frame)> read;
  // This thread: the files into the host, before the next frame's read
  // starts; throwing fails the frame.
  std::function<void(int frame, FrameFiles files)> use;
  // This thread: the frame that `use` set up; nullopt when the run is
  // cancelled. `last`: no frame follows. Throwing fails the frame.
  std::function<std::optional<RenderedFrame>(int frame, bool last)> render;
  // Another thread: an encoded file to the disk, after the frames before it.
  std::function<void(const EncodedFile&)> write;
};

struct FrameReports {
  std::function<void(const std::string&)> note;  // a line of its own (a failed frame of a sequence)
  std::function<void(int frame, std::int64_t rows)> written;  // its file is on the disk
  std::function<void()> clear;                               // before an error ends the run
};

struct PipelineEnd {
  std::vector<int> failed;          // in frame order
  std::optional<int> cancelledAt;   // the frame that was rendering when the run was cancelled
};

class FramePipeline {
 public:
  using Line = std::function<void()>;

  FramePipeline(bool sequence, FrameReports reports);

  // A line of the frame being read or rendered: said now, or held while a
  // frame before it is still being written. This thread only.
  void Say(Line line);

  // Runs the frames in order. Every file still being written is reported
  // before it returns or throws. Throws a frame's error with its prefix when
  // it is a usage error (std::invalid_argument), and any failure of a single
  // frame (std::bad_alloc as "out of memory").
  PipelineEnd Run(const std::vector<int>& frames, const FrameStages& stages);

 private:
  struct Held {
    std::size_t index = 0;  // the frame's place in the run
    std::vector<Line> lines;
  };
  struct Writing {
    std::size_t index = 0;
    int frame = 0;
    std::int64_t rows = 0;
    std::shared_future<void> encoded;  // set once the file's bytes are in memory (or the encoding failed)
    std::shared_future<void> stored;   // set once this write and those before it are done with the disk
    std::future<void> done;            // the file on the disk, or the frame's error
  };

  void FrameFailed(int frame, const std::exception& e);
  void ReleaseHeld(std::size_t frames);
  void ReportOldest(std::size_t frames);
  void FinishWriting(std::size_t frames);
  void MakeRoomToWrite(std::size_t frames);
  void StartWriting(std::size_t index, int frame, RenderedFrame rendered, const FrameStages& stages);

  const bool sequence_;
  const FrameReports reports_;
  std::deque<Held> held_;        // in frame order
  std::deque<Writing> writing_;  // in frame order
  std::size_t current_ = 0;      // the frame being read and rendered
  std::vector<int> failed_;
};
