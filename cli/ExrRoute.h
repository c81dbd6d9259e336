// Which auxiliary channels the effect will take for U, V and mask on its EXR
// route. The effect does its own matching inside the module; this is the tool
// describing that rule to the user (for `velund info` and the render's
// warning), so it must follow the same rule: exact names R, G, B first; only
// for slots still empty, names ending in .R/.red, .G/.green, .B/.blue
// (case-sensitive, the suffix shorter than the name); within each pass the
// lowest channel index wins. Names are compared as the host hands them over,
// cut to 64 bytes.
#pragma once

#include <array>
#include <string>
#include <vector>

struct ExrRouteMatch {
  std::array<int, 3> channel{-1, -1, -1};  // index into the names for U, V, mask; -1 when none
  bool Complete() const { return channel[0] >= 0 && channel[1] >= 0 && channel[2] >= 0; }
};

ExrRouteMatch MatchExrRoute(const std::vector<std::string>& channelNames);

// "U <- uv.R, V <- uv.G, mask <- uv.B", or what is missing and why.
std::string DescribeExrRoute(const std::vector<std::string>& channelNames);
