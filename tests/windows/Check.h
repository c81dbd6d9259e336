// A minimal check harness for the Windows programs, which run under wine
// without a test framework: each failed check prints its place and the
// expression, and main returns the number of failures (0 passes).
#pragma once

#include <cstdio>
#include <string>

inline int& CheckFailures() {
  static int failures = 0;
  return failures;
}

inline bool CheckReport(bool ok, const char* file, int line, const char* expression,
                        const std::string& context) {
  if (!ok) {
    ++CheckFailures();
    std::printf("%s:%d: check failed: %s%s%s\n", file, line, expression,
                context.empty() ? "" : " -- ", context.c_str());
  }
  return ok;
}

// CHECK(condition) or CHECK(condition, context string shown on failure).
#define CHECK(condition, ...) \
  CheckReport(static_cast<bool>(condition), __FILE__, __LINE__, #condition, std::string(__VA_ARGS__))

inline int CheckSummary(const char* program) {
  const int failures = CheckFailures();
  std::printf("%s: %s (%d failed checks)\n", program, failures ? "FAILED" : "passed", failures);
  std::fflush(stdout);
  return failures > 255 ? 255 : failures;
}
