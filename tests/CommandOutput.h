// What a child command writes to its standard output, and how it ended: for
// the tests that run a built program (nm on the module, the installed tool).
#pragma once

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandOutput {
  bool started = false;
  int status = -1;  // as pclose gives it
  std::string text;
  bool ExitedWithZero() const { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs `command` through the shell and reads all it writes to stdout.
inline CommandOutput RunCommand(const std::string& command) {
  CommandOutput out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  out.started = true;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  out.status = ::pclose(pipe);
  return out;
}
#endif
