// Command-line forms every command shares: `--option=value` as well as
// `--option value`, and --help / -h anywhere after the command.
#pragma once

#include <string>
#include <vector>

// Splits each "--name=value" into "--name" and "value" at the first '=' (an
// empty value stays an empty argument), wherever it stands: no value of ours
// starts with "--" (a file of such a name can be given as ./--name=x).
// Throws std::invalid_argument for "=value" on an option that takes none.
std::vector<std::string> SplitInlineValues(const std::vector<std::string>& args);

// Whether the arguments after the command (args[0]) ask for help.
bool AsksForHelp(const std::vector<std::string>& args);
