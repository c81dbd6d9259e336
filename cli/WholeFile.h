// Output files appear whole or not at all. The bytes go to a temporary file
// beside the target through checked writes (every short write and error
// counts), are flushed to the disk, and only then renamed over the target; on
// any failure the temporary file is removed and the target is left as it was.
//
// Temporary names are ".<target name>.<host>-<pid>-<n>.tmp", the target name
// cut short where the whole would pass NAME_MAX. The writer holds an advisory
// lock (flock) on its temporary for as long as it writes: a run killed
// outright (SIGKILL, power loss) leaves one behind unlocked, and a later run on
// the same host removes those whose lock it can take. The lock is seen from
// every PID namespace (containers sharing a host name), where a PID is not.
// Other hosts' temporaries (shared folders on a farm) are never touched: locks
// are not relied on across network file systems.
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
// '_' and '-'; anything else becomes '_'), at most 64 characters: a longer
// one is its head and a hash of the whole.
std::string TemporaryHostName();

// The temporary name for `path` of this process with counter `n`.
std::string TemporaryPathFor(const std::string& path, unsigned n);

// Removes the temporaries in `folder` that this host's processes left and
// that no writer holds locked any more. Returns their names; never throws.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder);
