// velund under an address-space limit (ulimit -v, a grid scheduler's
// h_vmem), swept from 400 MB to 1.2 GB: near what the process needs to start
// its threads, every run ends with exit 0, or with exit 1 and its failure in
// lines of its own (one for info; in a sequence one per failed frame and the
// summary), never a hang, a crash, an abort or a line of a library's own. A
// limit below what the libraries need to load (the loader's refusal, before
// velund runs) is left out: where `velund --version` does not run either.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <sstream>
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

TEST(AddressSpace, EveryRunUnderALimitEndsCleanly) {
#if defined(VELUND_SANITIZED)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  struct rlimit current {};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &current), 0);
  if (current.rlim_max != RLIM_INFINITY && current.rlim_max < rlim_t{1200} << 20) {
    GTEST_SKIP() << "the hard address-space limit is below the sweep";
  }
  TempDir dir;
  const std::string out = dir / "out";
  fs::create_directory(out);
  for (int f = 1; f <= 4; ++f) clitest::WriteUvGradient(dir / ("uv.000" + std::to_string(f) + ".exr"), 512);
  clitest::WriteUvGradient(dir / "tex.exr", 64);
  const std::string err = dir / "err.txt";
  const auto run = [&](std::vector<std::string> args, rlim_t megabytes) {
    args.insert(args.begin(), VELUND_TOOL_PATH);
    Child child(ChildSetup{args, "", err, 0, megabytes << 20});
    return child.Wait(std::chrono::seconds(120));
  };
  int tried = 0, clean = 0;
  for (rlim_t mb = 400; mb <= 1200; mb += 50) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    // The loader's refusal, with some room for where the libraries land.
    if (run({"--version"}, mb + 32).code != 0) continue;
    for (const bool render : {false, true}) {
      SCOPED_TRACE(render ? "render" : "info");
      for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
      const std::vector<std::string> args =
          render ? std::vector<std::string>{"render", "--uv", dir / "uv.####.exr", "--texture", dir / "tex.exr", "-o",
                                            out + "/c.####.exr", "--frames", "1-4", "--quiet", "--module",
                                            VELUND_MODULE_PATH}
                 : std::vector<std::string>{"info", dir / "uv.0001.exr"};
      const ChildEnd end = run(args, mb);
      ++tried;
      const std::vector<std::string> lines = Lines(FileText(err));
      bool ok = !end.hung && end.exited && (end.code == 0 || end.code == 1);
      EXPECT_TRUE(ok) << (end.hung ? "hung" : "exit " + std::to_string(end.code)) << ": " << FileText(err);
      for (const std::string& line : lines) {
        const bool ours = StartsWith(line, "velund: ");
        EXPECT_TRUE(ours) << line;
        ok = ok && ours;
      }
      if (end.code == 1) {
        const bool failure = render ? !lines.empty() && lines.back().find(" of 4 frames failed") != std::string::npos
                                    : lines.size() == 1;
        EXPECT_TRUE(failure) << FileText(err);
        ok = ok && failure;
      }
      // Whatever was written is whole.
      for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        const bool whole = name[0] != '.' && [&] {
          try {
            LoadImageFile(e.path().string());
            return true;
          } catch (const std::exception&) {
            return false;
          }
        }();
        EXPECT_TRUE(whole) << name;
        ok = ok && whole;
      }
      if (render && end.code == 0) {
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4);
      }
      clean += ok ? 1 : 0;
    }
  }
  EXPECT_GT(tried, 0);
  std::printf("address-space limits: %d runs tried, %d clean ends\n", tried, clean);
}

}  // namespace
