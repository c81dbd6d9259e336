/*
 * Turns counts of rows and frames into a bar that redraws in place or into separate lines on one
 * stream. BeginFrame sets a frame's totals, AddRows raises an atomic counter and prints only when
 * the interval has run out, EndFrame moves the frame into the run's totals, and Finish or Clear
 * closes the run. Output goes out under printMutex_; Print and ClearBar take no lock themselves,
 * since their callers hold it already.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "cli/MessageLine.h"

namespace {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressMode ChooseProgressMode(bool quiet, int fd) {
  if (quiet) return ProgressMode::Quiet;
  return ::isatty(fd) ? ProgressMode::Bar : ProgressMode::Plain;
}

std::string FormatDuration(double seconds) {
  // The upper bound also keeps the rounding below within range; an ETA grows huge when hardly
  // anything is done yet.
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > 1e8) return "--:--";
  // Rounded before it is split, so 59.6 s becomes 1:00 and not 0:60. 3723 s gives h = 1, m = 62 %
  // 60 = 2, s = 3, printed as 1:02:03.
  const long long total = std::llround(seconds);
  const long long h = total / 3600;
  const long long m = (total / 60) % 60;
  const long long s = total % 60;
  char text[48];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  }
  return text;
}

// A null stream forces Quiet, which keeps Print from being reached. Members are initialised in the
// order of their declaration, so clock_ must stay declared before start_, which calls it.
ProgressReporter::ProgressReporter(ProgressMode mode, std::FILE* out, int frameCount, Clock clock)
    : mode_(out ? mode : ProgressMode::Quiet),
      out_(out),
      frameCount_(std::max(frameCount, 0)),
      clock_(clock ? std::move(clock) : Clock(SteadySeconds)),
      start_(clock_()),
      interval_(mode == ProgressMode::Bar ? 0.1 : 1.0) {
  nextPrint_.store(start_ + interval_);
}

double ProgressReporter::Now() const { return clock_(); }

void ProgressReporter::BeginFrame(std::string label, std::int64_t rows, std::int64_t pixels) {
  std::lock_guard<std::mutex> lock(printMutex_);
  label_ = std::move(label);
  rowsInFrame_.store(std::max<std::int64_t>(rows, 0));
  rowsDone_.store(0);
  pixelsInFrame_ = std::max<std::int64_t>(pixels, 0);
  frameStart_ = Now();
  if (mode_ != ProgressMode::Quiet) Print(false);
}

void ProgressReporter::AddRows(std::int64_t rows) {
  // Relaxed order is enough: the counter guards no other data.
  rowsDone_.fetch_add(rows, std::memory_order_relaxed);
  if (mode_ != ProgressMode::Quiet) MaybePrint();
}

void ProgressReporter::MaybePrint() {
  const double now = Now();
  double due = nextPrint_.load(std::memory_order_relaxed);
  if (now < due) return;
  // One thread wins the slot; the others go back to work at once.
  if (!nextPrint_.compare_exchange_strong(due, now + interval_)) return;
  // A worker never waits for the lock here. If it is held, this update is dropped and the next
  // comes an interval later.
  std::unique_lock<std::mutex> lock(printMutex_, std::try_to_lock);
  if (lock.owns_lock()) Print(false);
}

void ProgressReporter::EndFrame() {
  std::lock_guard<std::mutex> lock(printMutex_);
  framesDone_.fetch_add(1);
  pixelsDone_ += pixelsInFrame_;
  // Set to the full count even if fewer rows were reported, so the last print of the frame shows
  // it complete.
  rowsDone_.store(rowsInFrame_.load());
  if (mode_ != ProgressMode::Quiet) Print(true);
  nextPrint_.store(Now() + interval_);
}

void ProgressReporter::Print(bool frameEnd) {
  const double now = Now();
  const double elapsed = now - start_;
  const int done = framesDone_.load();
  const std::int64_t rows = std::min(rowsDone_.load(), rowsInFrame_.load());
  const std::int64_t rowsTotal = rowsInFrame_.load();
  // At a frame's end framesDone_ already includes it; before that the running frame is the next
  // one, hence the + 1.
  const int current = std::min(frameEnd ? done : done + 1, frameCount_);
  const double inFrame = rowsTotal > 0 ? static_cast<double>(rows) / static_cast<double>(rowsTotal) : 0.0;
  // With 1 of 4 frames done and half the rows of the second, (1 + 0.5) / 4 = 0.375; after 30 s the
  // ETA is 30 * 0.625 / 0.375 = 50 s. At a frame's end its rows are left out, as the frame is
  // already in done.
  const double fraction =
      frameCount_ > 0 ? (static_cast<double>(done) + (frameEnd ? 0.0 : inFrame)) / frameCount_ : 1.0;
  const std::string eta = fraction > 0.0 ? FormatDuration(elapsed * (1.0 - fraction) / fraction) : "--:--";

  const int percent = std::clamp(static_cast<int>(fraction * 100.0), 0, 100);
  char line[512];
  if (mode_ == ProgressMode::Bar) {
    constexpr int width = 30;
    const int filled = std::clamp(static_cast<int>(fraction * width), 0, width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    std::snprintf(line, sizeof line, "[%s] %d/%d %s  rows %lld/%lld  ETA %s", bar.c_str(), current, frameCount_,
                  label_.c_str(), static_cast<long long>(rows), static_cast<long long>(rowsTotal), eta.c_str());
    const std::size_t length = std::char_traits<char>::length(line);
    // Pad over the rest of a longer previous line.
    const std::size_t pad = barLength_ > length ? barLength_ - length : 0;
    std::fprintf(out_, "\r%s%*s", line, static_cast<int>(pad), "");
    // The length without the padding, since the blanks need no overwriting next time.
    barLength_ = length;
  } else if (frameEnd) {
    std::snprintf(line, sizeof line, "velund: %d%% %s (%d/%d) done in %.2f s, ETA %s", percent, label_.c_str(), current,
                  frameCount_, now - frameStart_, eta.c_str());
    std::fprintf(out_, "%s\n", line);
  } else {
    std::snprintf(line, sizeof line, "velund: %d%% %s (%d/%d): %lld/%lld rows, ETA %s", percent, label_.c_str(),
                  current, frameCount_, static_cast<long long>(rows), static_cast<long long>(rowsTotal), eta.c_str());
    std::fprintf(out_, "%s\n", line);
  }
  std::fflush(out_);
}

void ProgressReporter::Finish() {
  std::lock_guard<std::mutex> lock(printMutex_);
  // A second Finish, or one after Clear, prints nothing.
  if (finished_ || mode_ == ProgressMode::Quiet) return;
  finished_ = true;
  const double seconds = Now() - start_;
  const int frames = framesDone_.load();
  const double megapixels = static_cast<double>(pixelsDone_) / 1e6;
  const double rate = seconds > 0.0 ? megapixels / seconds : 0.0;
  ClearBar();
  std::fprintf(out_, "velund: %d frame%s in %.2f s, %.2f megapixels/s\n", frames, frames == 1 ? "" : "s", seconds,
               rate);
  std::fflush(out_);
}

void ProgressReporter::ClearBar() {
  if (mode_ != ProgressMode::Bar || barLength_ == 0) return;
  std::fprintf(out_, "\r%*s\r", static_cast<int>(barLength_), "");
  barLength_ = 0;
}

void ProgressReporter::Clear() {
  std::lock_guard<std::mutex> lock(printMutex_);
  finished_ = true;
  ClearBar();
  if (out_) std::fflush(out_);
}

void ProgressReporter::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(printMutex_);
  if (!out_) return;
  ClearBar();
  std::fprintf(out_, "%s\n", OneLine(line).c_str());
  std::fflush(out_);
}
