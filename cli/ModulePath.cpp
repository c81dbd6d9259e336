#include "cli/ModulePath.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

std::string DefaultModulePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) {
    throw std::runtime_error("cannot find the velund executable's folder to load the module from (use --module PATH)");
  }
  return (self.parent_path() / "QuiroVelund.so").string();
}
