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
  p.BeginFrame(1, 10, 100);
  clock.now = 200.0;
  p.AddRows(10);
  p.EndFrame();
  p.Finish();
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(p.FramesDone(), 1);
}

TEST(Progress, PlainLinesAreThrottledAndEndWithASummary) {
  Capture out;
  FakeClock clock;
  ProgressReporter p(ProgressMode::Plain, out.file, 2, clock.Fn());
  p.BeginFrame(1001, 100, 1000000);
  for (int i = 0; i < 50; ++i) p.AddRows();  // no time passes: no update
  EXPECT_EQ(out.Text(), "");
  clock.now = 101.5;
  p.AddRows();  // the update shows 51 rows
  p.AddRows();  // within the second after the last update: silent
  EXPECT_EQ(Count(out.Text(), "\n"), 1u);
  EXPECT_NE(out.Text().find("velund: frame 1001 (1/2): 51/100 rows"), std::string::npos) << out.Text();
  clock.now = 102.0;
  p.EndFrame();
  p.BeginFrame(1002, 100, 1000000);
  clock.now = 104.0;
  p.AddRows(100);
  p.EndFrame();
  p.Finish();
  p.Finish();  // once only
  const std::string text = out.Text();
  EXPECT_NE(text.find("velund: frame 1001 (1/2) done in 2.00 s"), std::string::npos) << text;
  EXPECT_NE(text.find("velund: frame 1002 (2/2) done in 2.00 s, ETA 0:00"), std::string::npos) << text;
  EXPECT_EQ(Count(text, "velund: 2 frames in 4.00 s, 0.50 megapixels/s\n"), 1u) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Progress, BarRedrawsOneLine) {
  Capture out;
  FakeClock clock;
  ProgressReporter p(ProgressMode::Bar, out.file, 4, clock.Fn());
  p.BeginFrame(1, 10, 10);
  clock.now = 110.0;
  p.AddRows(5);  // an eighth done after 10 s: 70 s to go
  const std::string mid = out.Text();
  EXPECT_NE(mid.find("frame 1/4 (1)  rows 5/10  ETA 1:10"), std::string::npos) << mid;
  EXPECT_EQ(mid.find('\n'), std::string::npos);
  p.EndFrame();
  p.Finish();
  const std::string text = out.Text();
  EXPECT_GE(Count(text, "\r"), 3u);
  EXPECT_NE(text.find("\nvelund: 1 frame in 10.00 s"), std::string::npos) << text;
}

// Rows arrive from many threads at once (run under the thread sanitizer too).
TEST(Progress, CountsRowsFromManyThreads) {
  Capture out;
  ProgressReporter p(ProgressMode::Plain, out.file, 1);
  p.BeginFrame(1, 80000, 80000);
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
