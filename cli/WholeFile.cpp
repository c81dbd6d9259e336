#include "cli/WholeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/LiveTemporaries.h"
#include "cli/Text.h"

namespace fs = std::filesystem;

namespace {

const FileWriteCalls SystemCalls{::write, ::fsync, ::close};
std::atomic<const FileWriteCalls*> gCalls{&SystemCalls};

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw std::runtime_error(Concat("cannot write '", path, "': ", reason));
}

std::string ErrnoText(int error) { return std::strerror(error); }

fs::path FolderOf(const std::string& path) {
  const fs::path target(path);
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Removes the temporary file unless it was renamed into place. While it
// exists it is noted, so that a process ending from a signal removes it too.
struct TempFile {
  std::string path;
  int fd = -1;
  bool renamed = false;
  int noted = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
    ForgetTemporary(noted);
  }
};

// The pid and counter of "<host>-<pid>-<n>.tmp" after the target name, when
// the rest of `name` has this host's form.
bool ParseOwnTemporary(const std::string& name, const std::string& host, long long& pid) {
  // ".<target>.<host>-<pid>-<n>.tmp" with a non-empty target.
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
  const auto [ptr, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  return ec == std::errc() && ptr == pidText.data() + pidText.size() && pid > 0 && pid <= INT_MAX;
}

}  // namespace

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
  return host;
}

std::string TemporaryPathFor(const std::string& path, unsigned n) {
  static const std::string host = TemporaryHostName();
  const std::string name = Concat(".", fs::path(path).filename().string(), ".", host, "-", std::to_string(::getpid()),
                                  "-", std::to_string(n), ".tmp");
  return (FolderOf(path) / name).string();
}

void WriteWholeFile(const std::string& path, std::span<const unsigned char> bytes) {
  static std::atomic<unsigned> counter{0};
  const FileWriteCalls& calls = *gCalls.load();
  TempFile temp;
  // Exclusive creation makes the name ours even with several writers in one folder.
  for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
    temp.path = TemporaryPathFor(path, counter.fetch_add(1));
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (temp.fd < 0 && errno != EEXIST) {
      const int error = errno;
      temp.path.clear();
      Fail(path, ErrnoText(error));
    }
  }
  if (temp.fd < 0) {
    temp.path.clear();
    Fail(path, "no free temporary file name");
  }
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
    long long pid = 0;
    if (!ParseOwnTemporary(name, host, pid)) continue;
    // A process of that number still running may be the writer: leave its file.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
  }
  return removed;
}
