/*
 * Matches channel names to three slots in two passes, exact names before suffixes, and words the
 * result as one line. DescribeExrRoute calls MatchExrRoute and prints from the same Slots table,
 * so a name changed there changes both the match and the message.
 */
#include "cli/ExrRoute.h"

#include <string_view>

#include "cli/Text.h"

namespace {

struct SlotNames {
  const char* role;
  const char* exact;
  const char* suffixes[2];
};

constexpr SlotNames Slots[3] = {{"U", "R", {".R", ".red"}}, {"V", "G", {".G", ".green"}}, {"mask", "B", {".B", ".blue"}}};

// The host's channel descriptor holds 64 bytes of name.
constexpr std::size_t NameField = 64;

bool EndsWith(std::string_view name, std::string_view suffix) {
  // Strictly shorter, so a channel named just ".R" doesn't match; the test also keeps the
  // subtraction from wrapping.
  return suffix.size() < name.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

ExrRouteMatch MatchExrRoute(const std::vector<std::string>& channelNames) {
  ExrRouteMatch match;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t c = 0; c < channelNames.size(); ++c) {
      const std::string_view name = std::string_view(channelNames[c]).substr(0, NameField);
      for (std::size_t s = 0; s < 3; ++s) {
        // A filled slot is never replaced. For the names uv.R and R, U takes index 1 in the exact
        // pass and uv.R can't displace it.
        if (match.channel[s] >= 0) continue;
        const bool hit = pass == 0 ? name == Slots[s].exact
                                   : EndsWith(name, Slots[s].suffixes[0]) || EndsWith(name, Slots[s].suffixes[1]);
        if (hit) match.channel[s] = static_cast<int>(c);
      }
    }
    if (match.Complete()) break;
  }
  return match;
}

std::string DescribeExrRoute(const std::vector<std::string>& channelNames) {
  const ExrRouteMatch match = MatchExrRoute(channelNames);
  std::string taken, missing;
  for (std::size_t s = 0; s < 3; ++s) {
    if (match.channel[s] >= 0) {
      taken += Concat(taken.empty() ? "" : ", ", Slots[s].role, " <- ",
                      channelNames[static_cast<std::size_t>(match.channel[s])]);
    } else {
      missing += Concat(missing.empty() ? "" : "; ", "no channel for ", Slots[s].role, " (named ", Slots[s].exact,
                        " or ending in ", Slots[s].suffixes[0], " or ", Slots[s].suffixes[1], ")");
    }
  }
  if (match.Complete()) return taken;
  // Slots that did match are still listed, after the missing ones.
  return Concat("unusable: ", missing, taken.empty() ? "" : Concat(" (found ", taken, ")"));
}
