/*
 * Checks how arguments given as --option=value are split, and what the command answers to help,
 * version and malformed values. The first test calls SplitInlineValues directly, while the others
 * run the whole command in-process through Velund and compare the exit code and captured streams.
 * Where a render needs input, a small UV gradient is written to a temporary folder and serves as
 * both UV pass and texture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ImageFile.h"
#include "tests/cli/CliRun.h"

namespace {

using clitest::RunResult;
using clitest::TempDir;
using clitest::Velund;
using Args = std::vector<std::string>;

TEST(CommandLine, InlineValuesAreSplitAtTheFirstEquals) {
  struct Case {
    Args in;
    Args out;
  };
  // Only the first equals splits, so --texture=x=y.png yields the value x=y.png, and --glare=
  // yields an empty argument instead of losing it. Single-dash options, plain values, names with
  // three dashes and names containing a space pass through whole.
  const Case cases[] = {
      {{"render", "--uv=a.exr", "-o", "b=c.exr"}, {"render", "--uv", "a.exr", "-o", "b=c.exr"}},
      {{"render", "--move-x=-5", "--frames=1-3,7"}, {"render", "--move-x", "-5", "--frames", "1-3,7"}},
      {{"render", "--texture=x=y.png", "--glare="}, {"render", "--texture", "x=y.png", "--glare", ""}},
      {{"render", "--uv", "./--odd=name.exr", "-o=x"}, {"render", "--uv", "./--odd=name.exr", "-o=x"}},
      {{"render", "---x=1", "--a b=1"}, {"render", "---x=1", "--a b=1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitInlineValues(c.in), c.out) << c.in[1];
  EXPECT_THROW(SplitInlineValues({"render", "--quiet=yes"}), std::invalid_argument);
}

TEST(CommandLine, EveryCommandHasHelpAndNoneOfThemStartsWork) {
  struct Case {
    Args args;
    const char* head;
  };
  // Help wins wherever it stands: after an input that does not exist, or before a module path that
  // cannot be loaded.
  const Case cases[] = {
      {{"--help"}, "usage: velund <command>"},
      {{"-h"}, "usage: velund <command>"},
      {{"render", "--help"}, "usage: velund render --uv FILE"},
      {{"render", "--uv", "missing.exr", "-h"}, "usage: velund render --uv FILE"},
      {{"demo", "--help"}, "usage: velund demo"},
      {{"info", "--help"}, "usage: velund info FILE"},
      {{"info", "-h"}, "usage: velund info FILE"},
      {{"params", "--help", "--module", "/nonexistent.so"}, "usage: velund params"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = Velund(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find(c.head), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(dir.Files().empty());
  // The render's help lists the effect's options and the tool's own.
  const std::string render = Velund({"render", "--help"}).out;
  for (const char* option : {"--mask-level", "--frames", "--exr-type", "--compression", "--progress", "--create-dirs",
                             "--dry-run", "--option=value"}) {
    EXPECT_NE(render.find(option), std::string::npos) << option;
  }
  const RunResult version = Velund({"--version"});
  EXPECT_EQ(version.code, 0);
  // "velund MAJOR.MINOR.PATCH"
  ASSERT_EQ(version.out.rfind("velund ", 0), 0u) << version.out;
  // Skips the seven characters of "velund ". The final newline stays in, which is why the allowed
  // set below includes it.
  const std::string number = version.out.substr(7);
  EXPECT_EQ(number.find_first_not_of("0123456789.\n"), std::string::npos) << version.out;
  EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << version.out;
  EXPECT_EQ(number.back(), '\n');
}

TEST(CommandLine, OptionsTakeTheirValueAfterAnEqualsSign) {
  TempDir dir;
  const std::string uv = dir / "uv.exr";
  clitest::WriteUvGradient(uv, 8);
  const std::string out = dir / "out.exr";
  RunResult r = Velund({"render", "--uv=" + uv, "--texture=" + uv, "-o", out, "--quiet", "--filter=nearest",
                        "--samples=1", "--threads=2", "--exr-type=half", "--module=" VELUND_MODULE_PATH});
  ASSERT_EQ(r.code, 0) << r.err;
  // Reading the type back from the written file shows that the inline value reached the EXR
  // writer.
  EXPECT_EQ(LoadImageFile(out).channels[0].typeName, "half");
  r = Velund({"render", "--uv", uv, "--texture", uv, "-o", out, "--straight=on"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "velund: --straight takes no value\n");
  // An empty inline value still counts as the value: the error quotes '' and the following
  // --module argument is not consumed in its place.
  r = Velund({"render", "--uv", uv, "--texture", uv, "-o", out, "--mask-level=", "--module=" VELUND_MODULE_PATH});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "velund: --mask-level '': not a number\n");
  // The slash binds tighter than the plus, so the folder path is joined first and then appended to
  // --out=.
  r = Velund({"demo", "--out=" + dir / "d", "--threads=x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "velund: --threads 'x': not a whole number\n");
}

}  // namespace
