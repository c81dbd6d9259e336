// Signals as a farm and a terminal send them, to the velund tool as a child
// process: a cancel always ends the process, also when the work is stuck where
// it never polls the cancel (a hanging decoder or write, from velund_stuck),
// removing its temporary files; a second Ctrl-C ends it at once; a signal
// ignored at the start stays ignored; and a signal at any moment of a
// sequence leaves only whole frames, each the clean run's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "tests/cli/CliRun.h"
#include "tests/reliability/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using clitest::TempDir;
using proctest::Child;
using proctest::ChildEnd;
using proctest::ChildSetup;
using proctest::FileText;

struct SignalCase {
  int signal;
  const char* name;
};
constexpr SignalCase kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTemporary(const std::string& folder) {
  const std::vector<std::string> names = Names(folder);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
}

// A sequence uv.0001.exr .. uv.000N.exr, a texture and an output folder.
struct Scene {
  TempDir dir;
  std::string out = dir / "out";
  explicit Scene(int frames, int size = 64) {
    fs::create_directory(out);
    for (int f = 1; f <= frames; ++f) clitest::WriteUvGradient(dir / ("uv.000" + std::to_string(f) + ".exr"), size);
    clitest::WriteUvGradient(dir / "tex.exr", 32);
  }
  std::vector<std::string> Args(const std::string& tool, int frames, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {tool,   "render", "--uv", dir / "uv.####.exr", "--texture", dir / "tex.exr",
                                     "-o",   out + "/c.####.exr", "--frames", "1-" + std::to_string(frames),
                                     "--quiet", "--module", VELUND_MODULE_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

std::vector<std::string> StuckArgs(const Scene& scene, const char* stage, int frames) {
  std::vector<std::string> args = scene.Args(VELUND_TOOL_PATH, frames);
  args[0] = VELUND_STUCK_TOOL_PATH;
  args.insert(args.begin() + 1, stage);
  return args;
}

TEST(ProcessSignals, ACancelEndsTheProcessWhenTheWorkIsStuckAndRemovesItsTemporaries) {
#if defined(VELUND_THREAD_SANITIZED)
  // ThreadSanitizer runs a signal's handler only once the thread that took
  // the signal reaches one of its interception points; a thread stuck for
  // good in a wait it does not intercept (a std::future's) never does.
  GTEST_SKIP() << "signal handlers of a stuck process are deferred under ThreadSanitizer";
#endif
  for (const char* stage : {"read", "write"}) {
    for (const SignalCase& s : kSignals) {
      SCOPED_TRACE(std::string(stage) + " " + s.name);
      Scene scene(2);
      // read: frame 2's file hangs its decoder (while frame 1 renders or is
      // written); write: frame 1's file stops half way.
      if (std::string(stage) == "read") {
        std::ofstream(scene.dir / "uv.0002.exr", std::ios::binary | std::ios::trunc) << "VELUND-STUCK and more";
      }
      const std::string err = scene.dir / "err.txt";
      Child child(ChildSetup{StuckArgs(scene, stage, 2), "", err});
      ASSERT_TRUE(proctest::WaitUntil(child, [&] { return FileText(err).find("velund_stuck: stuck in") != std::string::npos; }))
          << FileText(err);
      if (std::string(stage) == "write") {
        EXPECT_TRUE(HasTemporary(scene.out));
      }
      child.Signal(s.signal);
      const ChildEnd end = child.Wait(std::chrono::seconds(60));
      EXPECT_FALSE(end.hung);
      EXPECT_TRUE(end.exited) << "ended by signal " << end.code - 128;
      EXPECT_EQ(end.code, 128 + s.signal);
      EXPECT_NE(FileText(err).find(std::string("velund: cancelled by ") + s.name +
                                   "; the work did not stop in time, so the process ends now\n"),
                std::string::npos)
          << FileText(err);
      EXPECT_FALSE(HasTemporary(scene.out));
      for (const std::string& name : Names(scene.out)) EXPECT_NO_THROW(LoadImageFile(scene.out + "/" + name)) << name;
    }
  }
}

TEST(ProcessSignals, ASecondCtrlCEndsTheProcessAtOnce) {
#if defined(VELUND_THREAD_SANITIZED)
  // ThreadSanitizer runs a signal's handler only once the thread that took
  // the signal reaches one of its interception points; a thread stuck for
  // good in a wait it does not intercept (a std::future's) never does.
  GTEST_SKIP() << "signal handlers of a stuck process are deferred under ThreadSanitizer";
#endif
  Scene scene(1);
  const std::string err = scene.dir / "err.txt";
  Child child(ChildSetup{StuckArgs(scene, "write", 1), "", err});
  ASSERT_TRUE(proctest::WaitUntil(child, [&] { return FileText(err).find("stuck in a write") != std::string::npos; }))
      << FileText(err);
  child.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.Signal(SIGINT);
  const ChildEnd end = child.Wait(std::chrono::seconds(60));
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 130);
  // Ended by the second signal, not by the grace running out.
  EXPECT_NE(FileText(err).find("velund: cancelled by SIGINT again; the process ends now\n"), std::string::npos)
      << FileText(err);
  EXPECT_EQ(FileText(err).find("did not stop in time"), std::string::npos) << FileText(err);
  EXPECT_TRUE(Names(scene.out).empty());
}

TEST(ProcessSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  // nohup's SIGHUP, a shell script's background job's SIGINT.
  for (const SignalCase& s : {kSignals[2], kSignals[1]}) {
    SCOPED_TRACE(s.name);
    Scene scene(1, 512);  // slow enough at 8x8 samples that the signals arrive mid-frame
    std::vector<std::string> args = scene.Args(VELUND_TOOL_PATH, 1, {"--samples", "8x8", "--filter", "mipmap",
                                                                     "--threads", "1", "--progress", "plain"});
    args.erase(std::find(args.begin(), args.end(), "--quiet"));
    const std::string err = scene.dir / "err.txt";
    Child child(ChildSetup{args, "", err, s.signal});
    ASSERT_TRUE(proctest::WaitUntil(child, [&] { return FileText(err).find("0/512 rows") != std::string::npos; }))
        << FileText(err);
    child.Signal(s.signal);
    child.Signal(s.signal);  // twice: a second one must not end it either
    const ChildEnd end = child.Wait();
    EXPECT_TRUE(end.exited) << "ended by signal " << end.code - 128;
    EXPECT_EQ(end.code, 0) << FileText(err);
    EXPECT_EQ(Names(scene.out), std::vector<std::string>{"c.0001.exr"});
  }
}

// Runs this many times (VELUND_SIGNAL_RUNS to change it, e.g. for a longer sweep by hand).
int SweepRuns() {
  const char* text = std::getenv("VELUND_SIGNAL_RUNS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

TEST(ProcessSignals, ASignalAtAnyMomentLeavesOnlyTheCleanRunsWholeFrames) {
  constexpr int frames = 4;
  Scene scene(frames, 192);
  const std::vector<std::string> extra = {"--samples", "4x4", "--filter", "mipmap", "--threads", "2"};
  std::map<std::string, std::string> clean;
  {
    Child child(ChildSetup{scene.Args(VELUND_TOOL_PATH, frames, extra), "", ""});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(child.Wait().code, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    for (const std::string& name : Names(scene.out)) clean[name] = FileText(scene.out + "/" + name);
    ASSERT_EQ(clean.size(), static_cast<std::size_t>(frames));
    for (const std::string& name : Names(scene.out)) fs::remove(scene.out + "/" + name);
    // Moments from before the start to past the end of such a run.
    std::mt19937 random(20270103);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took) * 5 / 4;
    const int runs = SweepRuns();
    int cleanEnds = 0, cancelled = 0, finished = 0;
    for (int run = 0; run < runs; ++run) {
      const SignalCase& s = kSignals[random() % 3];
      const auto delay = std::chrono::microseconds(random() % static_cast<unsigned>(span.count() + 1));
      SCOPED_TRACE(std::string(s.name) + " after " + std::to_string(delay.count()) + " us");
      Child child(ChildSetup{scene.Args(VELUND_TOOL_PATH, frames, extra), "", ""});
      std::this_thread::sleep_for(delay);
      child.Signal(s.signal);
      const ChildEnd end = child.Wait(std::chrono::seconds(60));
      // Done, cancelled with the signal's code, or ended by the signal itself
      // before the tool set its handlers (nothing is written before that).
      const bool expectedEnd = !end.hung && (end.code == 0 || end.code == 128 + s.signal);
      EXPECT_TRUE(expectedEnd) << end.code;
      // Every frame there is whole and the clean run's; a run that exited 0 has them all.
      std::size_t whole = 0;
      const std::vector<std::string> names = Names(scene.out);
      for (const std::string& name : names) {
        const auto it = clean.find(name);
        const bool same = it != clean.end() && FileText(scene.out + "/" + name) == it->second;
        EXPECT_TRUE(same) << name;
        whole += same ? 1 : 0;
        fs::remove(scene.out + "/" + name);
      }
      const bool complete = end.code != 0 || whole == clean.size();
      EXPECT_TRUE(complete) << whole << " frames";
      if (expectedEnd && complete && whole == names.size()) ++cleanEnds;
      (end.code == 0 ? finished : cancelled) += 1;
    }
    std::printf("signals at random moments: %d runs (%d cancelled, %d done first), %d ended cleanly with nothing lost\n",
                runs, cancelled, finished, cleanEnds);
  }
}

}  // namespace
