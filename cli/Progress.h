// Progress of a render on stderr: a bar with frames, rows and an ETA on a
// terminal; plain one-line updates (at most one a second, and one at each
// frame's end) otherwise; nothing when quiet. Rows are counted from the host's
// worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

enum class ProgressMode { Quiet, Plain, Bar };

// Quiet when asked, a bar when the descriptor is a terminal, plain otherwise.
ProgressMode ChooseProgressMode(bool quiet, int fd);

// "0:07", "12:34", "1:02:03"; negative or non-finite seconds as "--:--".
std::string FormatDuration(double seconds);

class ProgressReporter {
 public:
  using Clock = std::function<double()>;  // seconds; must be callable from any thread

  ProgressReporter(ProgressMode mode, std::FILE* out, int frameCount, Clock clock = {});

  // The render thread announces each frame: its number, its output rows and pixels.
  void BeginFrame(int frame, std::int64_t rows, std::int64_t pixels);
  // Any thread, any number at once.
  void AddRows(std::int64_t rows = 1);
  void EndFrame();
  // Ends the bar's line and prints the summary: frames, seconds, megapixels per second.
  void Finish();

  int FramesDone() const { return framesDone_.load(); }
  std::int64_t RowsDone() const { return rowsDone_.load(); }

 private:
  double Now() const;
  void MaybePrint();
  void Print(bool frameEnd);  // caller holds printMutex_

  const ProgressMode mode_;
  std::FILE* const out_;
  const int frameCount_;
  const Clock clock_;
  const double start_;
  const double interval_;

  std::atomic<int> framesDone_{0};
  std::atomic<std::int64_t> rowsDone_{0};  // in the current frame
  std::atomic<std::int64_t> rowsInFrame_{0};
  std::atomic<int> frame_{0};
  std::atomic<double> nextPrint_{0.0};
  std::int64_t pixelsDone_ = 0;  // render thread only
  std::int64_t pixelsInFrame_ = 0;
  double frameStart_ = 0.0;

  std::mutex printMutex_;
  std::size_t barLength_ = 0;
  bool finished_ = false;
};
