// A program run as a child process the way a shell or a scheduler starts it:
// with a signal ignored (nohup, a background job), under an address-space
// limit (ulimit -v), its stdout and stderr in files. The child is killed by
// its pid when the handle goes away, so a failing test leaves nothing
// running.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Sanitizer builds, whose runtimes change what a process under a signal or a
// limit does (see the tests that skip on them).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELUND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELUND_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELUND_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELUND_THREAD_SANITIZED 1
#endif
#endif

namespace proctest {

struct ChildSetup {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string outPath, errPath;   // empty: /dev/null
  int ignoredSignal = 0;          // started with this signal ignored
  rlim_t addressSpace = 0;        // bytes; 0 leaves the limit as it is
  std::vector<int> cpus = {};     // bound to these CPUs (as taskset -c binds it); empty: as this process
};

struct ChildEnd {
  bool exited = false;  // by exit(); else by a signal or not at all
  int code = -1;        // the exit code, or 128 + the signal
  bool hung = false;    // killed by the test after its time
};

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Child {
 public:
  explicit Child(const ChildSetup& setup) {
    std::vector<char*> argv;
    std::vector<std::string> args = setup.argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = setup.outPath.empty() ? "/dev/null" : setup.outPath;
    const std::string err = setup.errPath.empty() ? "/dev/null" : setup.errPath;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : setup.cpus) CPU_SET(cpu, &cpus);
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only async-signal-safe calls between fork and exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(120);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE}) {
      action.sa_handler = s == setup.ignoredSignal ? SIG_IGN : SIG_DFL;
      ::sigaction(s, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.addressSpace > 0) {
      const struct rlimit limit {setup.addressSpace, setup.addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(121);
    }
    if (!setup.cpus.empty() && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(123);
    ::execv(argv[0], argv.data());
    ::_exit(122);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  void Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits up to `limit` for the end; after it the child is killed and counts as hung.
  ChildEnd Wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    ChildEnd end;
    if (pid_ <= 0) return end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        end.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    end.exited = WIFEXITED(status) && !end.hung;
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return end;
  }

 private:
  pid_t pid_ = -1;
};

// Waits until `ready()` holds or the child ends; false when it never did.
template <typename Ready>
bool WaitUntil(const Child& child, Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Ended (left as it is for Wait): nothing more will come.
    siginfo_t info{};
    if (child.Pid() > 0 && ::waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.Pid())
      return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace proctest
