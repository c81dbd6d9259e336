/*
 * Makes two setup calls, then passes the arguments after the program name to RunVelund and returns
 * its result.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProcessMemory.h"

int main(int argc, char** argv) {
  LimitAllocatorArenas();
  IgnoreBrokenPipes();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunVelund(args, stdout, stderr);
}
