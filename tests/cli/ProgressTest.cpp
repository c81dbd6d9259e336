#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/Progress.h"

namespace {

// A FILE that the test can read back.
struct Capture {
  std::FILE* file = std::tmpfile();
  ~Capture() {
    if (file) std::fclose(file);
  }
  std::string Text() const {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct FakeClock {
  std::atomic<double> now{100.0};
  ProgressReporter::Clock Fn() {
    return [this] { return now.load(); };
  }
};

TEST(Progress, QuietPrintsNothing) {
  Capture out;
  ASSERT_NE(out.file, nullptr);
  FakeClock clock;
  ProgressReporter p(ProgressMode::Quiet, out.file, 1, clock.Fn());
  p.BeginFrame("frame 1", 10, 100);
  clock.now = 200.0;
  p.AddRows(10);
  p.EndFrame();
  p.Finish();
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(p.FramesDone(), 1);
  p.Note("velund: a message is shown even so");
  EXPECT_EQ(out.Text(), "velund: a message is shown even so\n");
}

TEST(Progress, PlainLinesAreThrottledAndEndWithASummary) {
  Capture out;
  FakeClock clock;
  ProgressReporter p(ProgressMode::Plain, out.file, 2, clock.Fn());
  p.BeginFrame("frame 1001", 100, 1000000);
  EXPECT_EQ(out.Text(), "velund: 0% frame 1001 (1/2): 0/100 rows, ETA --:--\n");  // the frame starts
  for (int i = 0; i < 50; ++i) p.AddRows();  // no time passes: no update
  EXPECT_EQ(Count(out.Text(), "\n"), 1u);
  clock.now = 101.5;
  p.AddRows();  // the update shows 51 rows
  p.AddRows();  // within the second after the last update: silent
  EXPECT_EQ(Count(out.Text(), "\n"), 2u);
  EXPECT_NE(out.Text().find("velund: 25% frame 1001 (1/2): 51/100 rows"), std::string::npos) << out.Text();
  clock.now = 102.0;
  p.EndFrame();
  p.BeginFrame("frame 1002", 100, 1000000);
  clock.now = 104.0;
  p.AddRows(100);
  p.EndFrame();
  p.Finish();
  p.Finish();  // once only
  const std::string text = out.Text();
  EXPECT_NE(text.find("velund: 50% frame 1001 (1/2) done in 2.00 s"), std::string::npos) << text;
  EXPECT_NE(text.find("velund: 100% frame 1002 (2/2) done in 2.00 s, ETA 0:00"), std::string::npos) << text;
  // Every progress line starts with the percentage.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.find("frames in") == std::string::npos) {
      EXPECT_NE(line.find("% "), std::string::npos) << line;
    }
    at = end + 1;
  }
  EXPECT_EQ(Count(text, "velund: 2 frames in 4.00 s, 0.50 megapixels/s\n"), 1u) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Progress, BarRedrawsOneLine) {
  Capture out;
  FakeClock clock;
  ProgressReporter p(ProgressMode::Bar, out.file, 4, clock.Fn());
  p.BeginFrame("frame 1", 10, 10);
  clock.now = 110.0;
  p.AddRows(5);  // an eighth done after 10 s: 70 s to go
  const std::string mid = out.Text();
  EXPECT_NE(mid.find("1/4 frame 1  rows 5/10  ETA 1:10"), std::string::npos) << mid;
  EXPECT_EQ(mid.find('\n'), std::string::npos);
  // A message clears the bar's line and stands on a line of its own.
  p.Note("velund: frame 1: a message");
  const std::string noted = out.Text().substr(mid.size());
  EXPECT_EQ(noted.find("\r"), 0u) << noted;
  EXPECT_EQ(noted.substr(noted.rfind('\r') + 1), "velund: frame 1: a message\n") << noted;
  EXPECT_EQ(noted.find_first_not_of(" \r"), noted.rfind('\r') + 1) << "only spaces clear the bar";
  p.EndFrame();
  p.Finish();
  const std::string text = out.Text();
  EXPECT_GE(Count(text, "\r"), 3u);
  // The summary stands alone too: the bar is wiped, not left above it.
  const std::string tail = text.substr(text.rfind('\r') + 1);
  EXPECT_EQ(tail.find("velund: 1 frame in 10.00 s"), 0u) << text;
}

TEST(Progress, BarIsWipedBeforeAFinalMessage) {
  Capture out;
  FakeClock clock;
  ProgressReporter p(ProgressMode::Bar, out.file, 2, clock.Fn());
  p.BeginFrame("c.png", 10, 10);
  EXPECT_NE(out.Text().find("1/2 c.png  rows 0/10"), std::string::npos) << out.Text();
  p.Clear();
  const std::string text = out.Text();
  EXPECT_EQ(text.back(), '\r');  // the line is blank and the cursor at its start
  p.Finish();                     // nothing more after a clear
  EXPECT_EQ(out.Text(), text);
}

// Rows arrive from many threads at once (run under the thread sanitizer too).
TEST(Progress, CountsRowsFromManyThreads) {
  Capture out;
  ProgressReporter p(ProgressMode::Plain, out.file, 1);
  p.BeginFrame("frame 1", 80000, 80000);
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&p] {
      for (int i = 0; i < 10000; ++i) p.AddRows();
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(p.RowsDone(), 80000);
  p.EndFrame();
  p.Finish();
  EXPECT_NE(out.Text().find("velund: 1 frame in "), std::string::npos);
}

TEST(Progress, Durations) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{0.0, "0:00"},       {7.4, "0:07"},   {59.6, "1:00"},  {754.0, "12:34"},
                        {3723.0, "1:02:03"}, {-1.0, "--:--"}, {1e300, "--:--"}};
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(ChooseProgressMode(true, 0), ProgressMode::Quiet);
}

}  // namespace
