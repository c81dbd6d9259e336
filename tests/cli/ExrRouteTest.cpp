#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ExrRoute.h"

namespace {

TEST(ExrRoute, FollowsTheEffectsNameRules) {
  struct Case {
    std::vector<std::string> names;
    std::array<int, 3> expected;  // channel index for U, V, mask
  };
  const Case cases[] = {
      {{"R", "G", "B", "A"}, {0, 1, 2}},
      {{"beauty.R", "uv.R", "uv.G", "uv.B"}, {0, 2, 3}},  // lowest index wins in the suffix pass
      {{"R", "uv.G", "uv.B", "uv.R"}, {0, 1, 2}},         // an exact name beats a later suffix
      {{"uv.R", "uv.G", "uv.B", "R"}, {3, 1, 2}},         // ... and an earlier one
      {{"uv.red", "uv.green", "uv.blue"}, {0, 1, 2}},
      {{"r", "uv.r", "uv.Red", "g", "b"}, {-1, -1, -1}},  // case-sensitive
      {{".R", "x.R", ".G", ".B"}, {1, -1, -1}},           // the suffix must be shorter than the name
      {{"uv.R", "uv.G"}, {0, 1, -1}},
      // Names reach the effect cut to the host's 64-byte field.
      {{std::string(62, 'x') + ".R", "G", "B"}, {0, 1, 2}},
      {{std::string(63, 'x') + ".R", "G", "B"}, {-1, 1, 2}},
      {{}, {-1, -1, -1}},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    const ExrRouteMatch m = MatchExrRoute(c.names);
    EXPECT_EQ(m.channel, c.expected);
    EXPECT_EQ(m.Complete(), m.channel[0] >= 0 && m.channel[1] >= 0 && m.channel[2] >= 0);
  }
  EXPECT_EQ(DescribeExrRoute({"beauty.R", "uv.R", "uv.G", "uv.B"}), "U <- beauty.R, V <- uv.G, mask <- uv.B");
  EXPECT_EQ(DescribeExrRoute({"uv.R", "uv.G"}),
            "unusable: no channel for mask (named B or ending in .B or .blue) (found U <- uv.R, V <- uv.G)");
}

}  // namespace
