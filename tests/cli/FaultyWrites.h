// Writes that fail as a full or broken disk makes them fail, for the tests of
// output files that must appear whole or not at all.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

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

}  // namespace clitest
