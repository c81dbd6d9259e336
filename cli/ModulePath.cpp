/*
 * Finds the running executable through Linux's /proc/self/exe, then returns the first existing
 * module path, trying its own folder before the install folder.
 */
#include "cli/ModulePath.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/Text.h"

#ifndef VELUND_INSTALLED_MODULE_DIR
#define VELUND_INSTALLED_MODULE_DIR "../lib/quiro-velund"
#endif

std::string DefaultModulePath() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) {
    throw std::runtime_error("cannot find the velund executable's folder to load the module from (use --module PATH)");
  }
  const fs::path beside = self.parent_path() / "QuiroVelund.so";
  // Normalising works on the text alone: bin/../lib becomes lib.
  const fs::path installed = (self.parent_path() / VELUND_INSTALLED_MODULE_DIR / "QuiroVelund.so").lexically_normal();
  for (const fs::path& candidate : {beside, installed}) {
    // With an error code, a failed check does not throw but counts as absent, and the next
    // candidate is tried.
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  throw std::runtime_error(Concat("no effect module: neither '", beside.string(), "' nor '", installed.string(),
                                  "' exists (use --module PATH)"));
}
