/*
 * Runs the command in-process with one argument list per case and checks the exit code together
 * with what reaches stderr. Successful help must leave stderr empty, while each failing case must
 * name its cause there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "tests/cli/CliRun.h"

namespace {

using clitest::RunResult;
using clitest::Velund;

TEST(Commands, DispatchAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* errText;  // in stderr; empty: stderr empty
  };
  const Case cases[] = {
      {{"--help"}, ExitOk, ""},
      {{}, ExitUsage, "usage: velund"},
      {{"bogus"}, ExitUsage, "unknown command 'bogus'"},
      {{"info"}, ExitUsage, "info takes exactly one FILE"},
      {{"info", "/nonexistent/uv.exr"}, ExitFailure, "velund: cannot read '/nonexistent/uv.exr': no such file"},
      {{"demo", "--size"}, ExitUsage, "unknown option '--size'"},
      {{"demo", "--out"}, ExitUsage, "--out needs a directory"},
      {{"render"}, ExitUsage, "render needs --uv FILE"},
      {{"params", "--bogus"}, ExitUsage, "params: unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    const RunResult r = Velund(c.args);
    EXPECT_EQ(r.code, c.code);
    if (*c.errText) {
      EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
      // The first newline must also be the last character, so an error is exactly one line. The
      // call without arguments is exempt, as it answers with usage text instead of a single error.
      if (!c.args.empty()) {
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      }
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_NE(Velund({"--help"}).out.find("render --uv FILE"), std::string::npos);
}

}  // namespace
