// Output files appear whole or not at all. The bytes go to a temporary file
// beside the target through checked writes (every short write and error
// counts), are flushed to the disk, and only then renamed over the target; on
// any failure the temporary file is removed and the target is left as it was.
//
// Temporary names are ".<target name>.<host>-<pid>-<n>.tmp": a run killed
// outright (SIGKILL, power loss) leaves one behind, and a later run on the same
// host removes those whose process is gone. Other hosts' temporaries (shared
// folders on a farm) are never touched: their processes cannot be checked.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

// The system calls a write goes through, so that tests can make them fail.
struct FileWriteCalls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
};

// Replaces the calls for every later write; null restores the system's.
void SetFileWriteCallsForTesting(const FileWriteCalls* calls);

// Writes `bytes` to `path` as described above. Throws std::runtime_error
// "cannot write '<path>': <reason>".
void WriteWholeFile(const std::string& path, std::span<const unsigned char> bytes);

// This machine's name as it appears in temporary names (letters, digits, '.',
// '_' and '-'; anything else becomes '_').
std::string TemporaryHostName();

// The temporary name for `path` of this process with counter `n`.
std::string TemporaryPathFor(const std::string& path, unsigned n);

// Removes the temporaries in `folder` that this host's processes left and
// whose process no longer runs. Returns their names; never throws.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);
