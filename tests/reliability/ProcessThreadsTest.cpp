// --threads N bounds the whole process: the host's row pool, the tool's
// conversion loops and the image library's pools (OpenImageIO's own and
// OpenEXR's) all follow it. Counted from the outside, as a farm's cgroup sees
// it: the largest Threads: of /proc/PID/status while velund renders a 2160p
// frame, sampled every millisecond.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/reliability/ChildProcess.h"

namespace {

using clitest::TempDir;
using proctest::Child;
using proctest::ChildSetup;
using proctest::FileText;

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// The most threads the run had at once, as far as sampling sees.
int PeakThreads(const std::vector<std::string>& args, const std::string& errPath, int& code) {
  Child child(ChildSetup{args, "", errPath});
  int peak = 0;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0) {
    peak = std::max(peak, ThreadsOf(child.Pid()));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  code = child.Wait().code;
  return peak;
}

TEST(ProcessThreads, ThreadsBoundsEveryStageOfTheRun) {
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "too few cores to tell a bound from all cores";
  TempDir dir;
  // A 2160p UV pass (decoded by OpenEXR's line-block threads, converted in
  // the tool's loops) and a 2-frame sequence, so that a frame's file is read
  // ahead and another written while one renders.
  const std::string uv = dir / "uv.0001.exr";
  {
    constexpr int width = 3840, height = 2160;
    const std::size_t count = std::size_t{width} * height;
    std::vector<float> u(count), v(count), one(count, 1.0f);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        u[std::size_t(y) * width + x] = (x + 0.5f) / width;
        v[std::size_t(y) * width + x] = (y + 0.5f) / height;
      }
    }
    WriteExrPlanes(uv, width, height,
                   {{"R", SampleFormat::Float, u}, {"G", SampleFormat::Float, v}, {"B", SampleFormat::Float, one}});
    std::filesystem::copy_file(uv, dir / "uv.0002.exr");
  }
  clitest::WriteUvGradient(dir / "tex.exr", 256);
  // The threads of the process before any work: the main thread and those
  // the libraries start as they load (none of ours): velund_stuck at
  // --threads 1, stopped in its first decoder.
  int before = 0;
  {
    std::ofstream(dir / "stuck.exr") << "VELUND-STUCK";
    Child stuck(ChildSetup{{VELUND_STUCK_TOOL_PATH, "read", "render", "--uv", dir / "stuck.exr", "--texture",
                            dir / "tex.exr", "-o", dir / "stuck-out.exr", "--threads", "1", "--quiet", "--module",
                            VELUND_MODULE_PATH},
                           "",
                           dir / "stuck-err.txt"});
    ASSERT_TRUE(proctest::WaitUntil(stuck, [&] { return FileText(dir / "stuck-err.txt").find("stuck in") != std::string::npos; }));
    before = ThreadsOf(stuck.Pid());
    ASSERT_GE(before, 1);
  }
  // Per stage at most N threads. The stages of a sequence (reading the next
  // frame, rendering, encoding and writing the one before) overlap, the two
  // besides the render on a thread each; the render's rows run on the host's
  // pool, the reading and the encoding convert in the tool's loops, and the
  // image library's two pools serve both: each pool and each loop has N - 1
  // helpers beside the thread that waits for it. With all cores it would be
  // dozens.
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> args = {VELUND_TOOL_PATH, "render", "--uv", dir / "uv.####.exr", "--texture",
                                           dir / "tex.exr", "-o", dir / "out.####.exr", "--frames", "1-2",
                                           "--threads", std::to_string(threads), "--quiet",
                                           "--module", VELUND_MODULE_PATH};
    int code = -1;
    const int peak = PeakThreads(args, dir / "err.txt", code);
    ASSERT_EQ(code, 0) << FileText(dir / "err.txt");
    EXPECT_LE(peak, before + 2 + 5 * (threads - 1)) << before << " threads before any work";
    std::printf("--threads %d: at most %d threads seen (%d before any work)\n", threads, peak, before);
  }
}

}  // namespace
