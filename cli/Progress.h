// Progress of a render on stderr: a bar with frames, rows and an ETA on a
// terminal; plain lines otherwise, each starting "velund: NN% " for farm
// managers to parse (one as each frame starts, at most one a second while it
// renders, one at its end); nothing when quiet. Rows are counted from the
// host's worker threads. Messages during the render go through Note, which
// clears the bar first so that no message shares its line.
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

  // The render thread announces each frame: its label ("frame 1001", or the
  // file's name for a single file), its output rows and pixels.
  void BeginFrame(std::string label, std::int64_t rows, std::int64_t pixels);
  // Any thread, any number at once.
  void AddRows(std::int64_t rows = 1);
  void EndFrame();
  // Clears the bar and prints the summary: frames, seconds, megapixels per second.
  void Finish();
  // Clears the bar for good without a summary (a run that ends with a message).
  void Clear();
  // One line of its own, also when quiet; the bar is drawn again at the next update.
  void Note(const std::string& line);

  int FramesDone() const { return framesDone_.load(); }
  std::int64_t RowsDone() const { return rowsDone_.load(); }

 private:
  double Now() const;
  void MaybePrint();
  void Print(bool frameEnd);  // caller holds printMutex_
  void ClearBar();            // caller holds printMutex_

  const ProgressMode mode_;
  std::FILE* const out_;
  const int frameCount_;
  const Clock clock_;
  const double start_;
  const double interval_;

  std::atomic<int> framesDone_{0};
  std::atomic<std::int64_t> rowsDone_{0};  // in the current frame
  std::atomic<std::int64_t> rowsInFrame_{0};
  std::string label_;  // guarded by printMutex_
  std::atomic<double> nextPrint_{0.0};
  std::int64_t pixelsDone_ = 0;  // render thread only
  std::int64_t pixelsInFrame_ = 0;
  double frameStart_ = 0.0;

  std::mutex printMutex_;
  std::size_t barLength_ = 0;
  bool finished_ = false;
};
