/*
 * Brings the argument list into one form, with an option and its value as separate elements, so
 * that the commands parse only that form. The help check is a plain search through such a list and
 * changes nothing.
 */
#include "cli/CommandLine.h"

#include <stdexcept>
#include <string_view>

#include "cli/Text.h"

namespace {

// Options that take no value.
constexpr std::string_view Flags[] = {"--straight", "--quiet", "--skip-existing", "--create-dirs",
                                      "--dry-run",  "--help",  "--version", "--strict"};

bool IsFlag(std::string_view name) {
  for (const std::string_view flag : Flags) {
    if (name == flag) return true;
  }
  return false;
}

// "--name" with letters, digits and inner dashes only.
bool IsOptionName(std::string_view name) {
  if (name.size() < 3 || name[0] != '-' || name[1] != '-' || name[2] == '-') return false;
  for (const char c : name.substr(2)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitInlineValues(const std::vector<std::string>& args) {
  std::vector<std::string> split;
  for (const std::string& a : args) {
    const std::size_t equals = a.find('=');
    // The name check keeps a path such as out=1.exr whole. --tile=64x64 becomes --tile and 64x64,
    // and --module=a=b keeps a=b as its value, because only the first '=' splits.
    if (equals != std::string::npos && IsOptionName(std::string_view(a).substr(0, equals))) {
      const std::string name = a.substr(0, equals);
      if (IsFlag(name)) throw std::invalid_argument(Concat(name, " takes no value"));
      split.push_back(name);
      split.push_back(a.substr(equals + 1));
      continue;
    }
    split.push_back(a);
  }
  return split;
}

bool AsksForHelp(const std::vector<std::string>& args) {
  // Starts at 1 because args[0] is the command itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}
