// Writes that fail as a full or broken disk makes them fail, for the tests of
// output files that must appear whole or not at all.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "cli/WholeFile.h"

namespace clitest {

// A disk with `budget` bytes left that takes at most 7 bytes a call (so every
// write is short) and then fails with `error`; fsync and close fail with
// their own errors when set. One at a time.
struct FaultyDisk {
  static inline std::atomic<long long> budget{0};
  static inline std::atomic<int> writeError{ENOSPC};
  static inline std::atomic<int> fsyncError{0};
  static inline std::atomic<int> closeError{0};
  static inline std::atomic<bool> zeroWrites{false};

  static ssize_t Write(int fd, const void* data, std::size_t size) {
    if (zeroWrites.load()) return 0;
    const long long left = budget.load();
    if (left <= 0) {
      errno = writeError.load();
      return -1;
    }
    const std::size_t n = std::min<std::size_t>({size, 7, static_cast<std::size_t>(left)});
    const ssize_t written = ::write(fd, data, n);
    if (written > 0) budget.fetch_sub(written);
    return written;
  }
  static int Fsync(int fd) {
    if (fsyncError.load() != 0) {
      errno = fsyncError.load();
      return -1;
    }
    return ::fsync(fd);
  }
  static int Close(int fd) {
    const int r = ::close(fd);
    if (closeError.load() != 0) {
      errno = closeError.load();
      return -1;
    }
    return r;
  }

  explicit FaultyDisk(long long bytes, int error = ENOSPC) {
    budget = bytes;
    writeError = error;
    fsyncError = 0;
    closeError = 0;
    zeroWrites = false;
    SetFileWriteCallsForTesting(&calls);
  }
  ~FaultyDisk() { SetFileWriteCallsForTesting(nullptr); }
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;

  static inline const FileWriteCalls calls{Write, Fsync, Close};
};

// A writer in a child process that stops in its first write of `target`,
// holding its temporary file, until Finish lets it go on or Kill ends it
// outright (as SIGKILL on a farm would). The child is killed by its pid if the
// test ends first.
struct StalledWriter {
  pid_t pid = -1;
  int resume = -1;

  explicit StalledWriter(const std::string& target) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      readyFd = ready[1];
      goFd = go[0];
      SetFileWriteCallsForTesting(&calls);
      try {
        const unsigned char bytes[64] = {1, 2, 3};
        WriteWholeFile(target, bytes);
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(ready[1]);
    ::close(go[0]);
    resume = go[1];
    char c = 0;
    if (pid < 0 || ::read(ready[0], &c, 1) != 1) Kill();
    ::close(ready[0]);
  }
  ~StalledWriter() { Kill(); }
  StalledWriter(const StalledWriter&) = delete;
  StalledWriter& operator=(const StalledWriter&) = delete;

  bool Stalled() const { return pid > 0; }
  // Lets the write go on; true when it wrote the target whole.
  bool Finish() {
    if (pid <= 0) return false;
    ::close(resume);
    resume = -1;
    int status = 0;
    const bool waited = ::waitpid(pid, &status, 0) == pid;
    pid = -1;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void Kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (resume >= 0) ::close(resume);
    resume = -1;
  }

  static inline int readyFd = -1, goFd = -1;
  static ssize_t Write(int fd, const void* data, std::size_t size) {
    if (readyFd >= 0) {
      const char c = 1;
      (void)!::write(readyFd, &c, 1);
      ::close(readyFd);
      readyFd = -1;
      char x = 0;
      (void)!::read(goFd, &x, 1);  // returns at Finish, when the pipe closes
    }
    return ::write(fd, data, size);
  }
  static inline const FileWriteCalls calls{Write, ::fsync, ::close};
};

// Whether another open file could take the lock on `path` now (it is taken
// and given back at once).
inline bool LockIsFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace clitest
