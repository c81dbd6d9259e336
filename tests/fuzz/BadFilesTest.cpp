// The damaged and unusual files of the bad-file table through the velund
// command in this process, where the sanitizers see every read the command
// and the module make of a damaged file. (tests/reliability runs the same
// table with the tool as a separate process.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/reliability/BadFileCases.h"

TEST(BadFiles, RenderOrFailWithOneLine) {
  clitest::TempDir dir;
  for (const badfiles::BadFileCase& c : badfiles::MakeBadFileCases(dir)) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / "out.exr";
    const std::vector<std::string> before = dir.Files();
    const clitest::RunResult run = clitest::Velund(badfiles::BadFileArgs(c, out));
    badfiles::CheckBadFileRun(c, run.code, run.err, out, dir, before);
  }
}
