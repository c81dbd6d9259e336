/*
 * Lists what is wrong in the books without changing them, starting from the faults already
 * recorded.
 */
#include "sim/SimBooks.h"

std::vector<std::string> BookProblems(const SimBooks& books) {
  std::vector<std::string> problems = books.faults;
  for (const auto& [record, index] : books.outstandingParams) {
    (void)record;
    problems.push_back("parameter " + std::to_string(index) + " still checked out");
  }
  for (const auto& [number, name] : books.outstandingChunks) {
    (void)number;
    problems.push_back("channel chunk of \"" + name + "\" still checked out");
  }
  for (const auto& [name, held] : books.suitesHeld) {
    // A suite given back in full may keep an entry at zero, which is no problem; a negative count
    // is reported too.
    if (held != 0) problems.push_back("suite \"" + name + "\" still held " + std::to_string(held) + " time(s)");
  }
  return problems;
}
