#include "cli/WholeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/LiveTemporaries.h"
#include "cli/Text.h"

namespace fs = std::filesystem;

namespace {

// Host names longer than this are shortened in temporary names (Linux allows 64).
constexpr std::size_t kMaxTemporaryHost = 64;

const FileWriteCalls SystemCalls{::write, ::fsync, ::close};
std::atomic<const FileWriteCalls*> gCalls{&SystemCalls};

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw std::runtime_error(Concat("cannot write '", path, "': ", reason));
}

// Callers pass errno straight in, so the text is made before unwinding runs the destructor's close
// and unlink, which can change errno.
std::string ErrnoText(int error) { return std::strerror(error); }

fs::path FolderOf(const std::string& path) {
  const fs::path target(path);
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Removes the temporary file unless it was renamed into place. `lockFd`
// shares the written descriptor's open file and so its lock, which outlives
// the checked close of `fd` until the rename is done. While it exists it is
// noted, so that a process ending from a signal removes it too.
struct TempFile {
  std::string path;
  int fd = -1;
  int lockFd = -1;
  bool renamed = false;
  int noted = -1;
  ~TempFile() {
    if (!renamed && !path.empty()) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
    if (lockFd >= 0) ::close(lockFd);
    ForgetTemporary(noted);
  }
};

// Whether `fd` is the file that `path` names now.
bool StillNamed(int fd, const std::string& path) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Takes the writer's lock on a temporary it has just created. False when a
// cleaner got to the fresh file first (it holds the lock, or has removed the
// name): the file is then not this writer's. A file system without locks
// leaves the file unprotected, and its cleaners cannot take a lock either.
bool LockNewTemporary(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  return StillNamed(fd, path);
}

// Whether `name` has the form of this host's temporaries,
// ".<target>.<host>-<pid>-<n>.tmp" with a non-empty target.
bool IsOwnHostTemporary(const std::string& name, const std::string& host) {
  const std::string tail = ".tmp";
  if (name.size() < 2 || name[0] != '.' || name.size() <= tail.size() ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string body = name.substr(0, name.size() - tail.size());
  const std::size_t lastDash = body.rfind('-');
  if (lastDash == std::string::npos || lastDash == 0) return false;
  const std::size_t pidDash = body.rfind('-', lastDash - 1);
  if (pidDash == std::string::npos) return false;
  const auto allDigits = [](std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  const std::string_view counter(body.data() + lastDash + 1, body.size() - lastDash - 1);
  const std::string_view pidText(body.data() + pidDash + 1, lastDash - pidDash - 1);
  if (!allDigits(counter) || !allDigits(pidText)) return false;
  const std::string hostPart = Concat(".", host);
  if (pidDash < hostPart.size() + 2 || body.compare(pidDash - hostPart.size(), hostPart.size(), hostPart) != 0) {
    return false;
  }
  long long pid = 0;
  const auto [ptr, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  return ec == std::errc() && ptr == pidText.data() + pidText.size() && pid > 0 && pid <= INT_MAX;
}

}  // namespace

// Only the address is stored, so the table must outlive the writes that use it.
void SetFileWriteCallsForTesting(const FileWriteCalls* calls) { gCalls.store(calls ? calls : &SystemCalls); }

std::string TemporaryHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string host(name);
  for (char& c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  if (host.size() > kMaxTemporaryHost) {
    // Its head and a hash of the whole, so that hosts sharing a long head stay apart.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : host) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    host = Concat(host.substr(0, kMaxTemporaryHost - 17), "_", hex);
  }
  return host;
}

std::string TemporaryPathFor(const std::string& path, unsigned n) {
  static const std::string host = TemporaryHostName();
  const std::string target = fs::path(path).filename().string();
  const std::string tail = Concat(".", host, "-", std::to_string(::getpid()), "-", std::to_string(n), ".tmp");
  // A target name near the limit keeps only its head in the temporary's name
  // (cut where a UTF-8 character starts); the host and writer stay whole.
  std::size_t keep = target.size();
  if (1 + keep + tail.size() > NAME_MAX) {
    keep = NAME_MAX - 1 - tail.size();
    while (keep > 1 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  }
  return (FolderOf(path) / Concat(".", std::string_view(target).substr(0, keep), tail)).string();
}

void WriteWholeFile(const std::string& path, std::span<const unsigned char> bytes) {
  static std::atomic<unsigned> counter{0};
  const FileWriteCalls& calls = *gCalls.load();
  TempFile temp;
  // Exclusive creation makes the name ours even with several writers in one folder.
  for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
    temp.path = TemporaryPathFor(path, counter.fetch_add(1));
    const int fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      const int error = errno;
      temp.path.clear();
      Fail(path, ErrnoText(error));
    }
    if (fd < 0) continue;
    if (!LockNewTemporary(fd, temp.path)) {
      ::close(fd);  // the name is no longer ours to remove
      continue;
    }
    temp.fd = fd;
  }
  if (temp.fd < 0) {
    temp.path.clear();
    Fail(path, "no free temporary file name");
  }
  temp.lockFd = ::fcntl(temp.fd, F_DUPFD_CLOEXEC, 0);
  if (temp.lockFd < 0) Fail(path, ErrnoText(errno));
  temp.noted = NoteTemporary(temp.path.c_str());

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = calls.write(temp.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, ErrnoText(errno));
    if (n == 0) Fail(path, Concat("short write (", std::to_string(done), " of ", std::to_string(bytes.size()), " bytes)"));
    done += static_cast<std::size_t>(n);
  }
  // Delayed allocation can report a full disk only here.
  if (calls.fsync(temp.fd) != 0) Fail(path, ErrnoText(errno));
  const int fd = temp.fd;
  temp.fd = -1;
  if (calls.close(fd) != 0) Fail(path, ErrnoText(errno));
  if (std::rename(temp.path.c_str(), path.c_str()) != 0) Fail(path, ErrnoText(errno));
  temp.renamed = true;
  ForgetTemporary(temp.noted);
  temp.noted = -1;
  // The rename itself reaches the disk with the folder; a folder that cannot
  // be synced (some network file systems) still holds the complete file.
  const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  const std::string host = TemporaryHostName();
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsOwnHostTemporary(name, host)) continue;
    // A live writer holds the lock on its temporary, whatever PID namespace
    // it runs in; the file is removed only while this cleaner holds the lock,
    // and only if the name still leads to the file locked.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(fd, it->path().string()) && ::unlink(it->path().c_str()) == 0) {
      removed.push_back(name);
    }
    ::close(fd);
  }
  return removed;
}
