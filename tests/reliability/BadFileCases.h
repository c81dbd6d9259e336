// Damaged and unusual input files for the velund tool, one table of cases
// with what each must give: a correct render, or one line on stderr, a
// nonzero exit and no file left behind. Two runners take the table: the
// command run in the test's own process (tests/fuzz, where the sanitizers see
// every read of a damaged file) and the tool run as a separate process
// (tests/reliability, where a crash, a hang or a stray line from a decoder
// library shows).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace badfiles {

enum class Outcome { Error, Render };

struct BadFileCase {
  const char* what;
  std::string uv, texture;
  std::vector<std::string> options;
  Outcome outcome;
  std::string message;  // how the one line on stderr starts (for renders: empty, or a warning)
  int width = 0, height = 0;
  // Every output pixel (r, g, b, a) as rendered; nullptr: not checked.
  std::function<bool(const float*)> pixel = nullptr;
  std::string secondLine = {};  // how a second line starts, for renders that warn twice
};

// Writes the good and the damaged files into dir and returns the cases on them.
std::vector<BadFileCase> MakeBadFileCases(const clitest::TempDir& dir);

// The velund arguments (after the program name) that render case c into out.
std::vector<std::string> BadFileArgs(const BadFileCase& c, const std::string& out);

// Checks a run of case c that exited with code and wrote err to stderr:
// the render in out, or the one line; dir's files must be filesBefore
// afterwards (the output is removed).
void CheckBadFileRun(const BadFileCase& c, int code, const std::string& err, const std::string& out,
                     const clitest::TempDir& dir, const std::vector<std::string>& filesBefore);

}  // namespace badfiles
