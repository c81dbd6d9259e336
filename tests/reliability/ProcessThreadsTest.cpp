// --threads N bounds the whole process: the host's row pool, the tool's
// conversion loops and the image library's pools (OpenImageIO's own and
// OpenEXR's) all follow it, and without it the CPUs the process may run on. Counted from the outside, as a farm's cgroup sees
// it: the largest Threads: of /proc/PID/status while velund renders a 2160p
// frame, sampled every millisecond.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Text.h"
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
int PeakThreads(const std::vector<std::string>& args, const std::vector<int>& cpus, const std::string& errPath,
                int& code) {
  ChildSetup setup{args, "", errPath};
  setup.cpus = cpus;
  Child child(setup);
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
  // dozens. Without --threads, N is the CPUs the process may run on (a farm
  // slot's cpuset, taskset), not the machine's cores.
  std::vector<int> allowed;
  {
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
      if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  }
  struct Case {
    const char* threadsOption;  // empty: the default
    std::vector<int> cpus;      // empty: this process's
    int threads;                // the bound
  };
  for (const Case& c : {Case{"1", {}, 1}, Case{"2", {}, 2}, Case{"", allowed, 2}}) {
    SCOPED_TRACE(Concat("--threads '", c.threadsOption, "', ", std::to_string(c.cpus.size()), " CPUs"));
    std::vector<std::string> args = {VELUND_TOOL_PATH, "render", "--uv", dir / "uv.####.exr", "--texture",
                                     dir / "tex.exr", "-o", dir / "out.####.exr", "--frames", "1-2", "--quiet",
                                     "--module", VELUND_MODULE_PATH};
    if (*c.threadsOption) args.insert(args.end(), {"--threads", c.threadsOption});
    int code = -1;
    const int peak = PeakThreads(args, c.cpus, dir / "err.txt", code);
    ASSERT_EQ(code, 0) << FileText(dir / "err.txt");
    EXPECT_LE(peak, before + 2 + 5 * (c.threads - 1)) << before << " threads before any work";
    std::printf("--threads '%s' on %s CPUs: at most %d threads seen (%d before any work)\n", c.threadsOption,
                c.cpus.empty() ? "all" : std::to_string(c.cpus.size()).c_str(), peak, before);
  }
}

}  // namespace
