// The velund tool on the damaged and unusual files of the bad-file table, run
// as a separate process so that a crash, a hang or a stray line from a
// decoder library shows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/cli/CliRun.h"
#include "tests/reliability/BadFileCases.h"

// POSIX leaves this declaration to the program. It has to stand outside the unnamed namespace,
// where it would name a different variable with internal linkage.
extern char** environ;

namespace {

using clitest::TempDir;

// `code` stays -1 when the tool could not be started, which matches neither of the exit codes the
// test expects. A run killed for hanging ends up as 128 + 9 = 137.
struct ToolRun {
  int code = -1;  // exit status; 128 + signal when killed by one
  bool hung = false;
  std::string err;
};

// Reads raw bytes through stream buffer iterators, so whitespace and zero bytes survive. A file
// that cannot be opened gives an empty string, not an error.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tool with stdout and stderr in files outside `dir`; a run that
// takes longer than the limit is killed and counts as hung.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& logDir) {
  const std::string outLog = logDir + "/stdout.txt", errLog = logDir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these as its descriptors 1 and 2. O_TRUNC matters because the cases share one
  // log directory: without it, a short message could be followed by the tail of an earlier, longer
  // one.
  posix_spawn_file_actions_addopen(&actions, 1, outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Owns the argument strings while `argv` holds pointers into them. It must be complete before
  // the pointers are taken, since inserting can move the strings, and it must outlive the spawn
  // call.
  std::vector<std::string> all{VELUND_TOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ToolRun run;
  // Returns an error number directly instead of setting errno. After a failure there is no child
  // to wait for, so the function has to return before the wait loop.
  const int spawned = posix_spawn(&pid, VELUND_TOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = "spawn failed";
    return run;
  }
  // Measured on the steady clock, so a change of the system time can neither cut a run short nor
  // extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  for (;;) {
    // WNOHANG makes this return 0 while the tool still runs, which lets the loop look at the
    // deadline between polls.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // The blocking wait after the kill reaps the child and fills in `status`, so the exit code
    // below is computed the same way for a hung run as for a finished one.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A normal exit keeps its status. A death by signal becomes 128 + signal, so signal 11 reads as
  // 139 and cannot be mistaken for the tool's own exit code 1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  run.err = FileText(errLog);
  return run;
}

}  // namespace

// The table's cases, each in a process of its own.
TEST(BadFiles, RenderCorrectlyOrFailWithOneLine) {
  TempDir dir;
  TempDir logs;
  for (const badfiles::BadFileCase& c : badfiles::MakeBadFileCases(dir)) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / "out.exr";
    const std::vector<std::string> before = dir.Files();
    const ToolRun run = RunTool(badfiles::BadFileArgs(c, out), logs.path.string());
    EXPECT_FALSE(run.hung);
    badfiles::CheckBadFileRun(c, run.code, run.err, out, dir, before);
  }
}
