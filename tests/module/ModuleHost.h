// A simulated host on the built module, for the module tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sim/SimHost.h"

inline std::unique_ptr<SimHost> OpenTestHost(int threads = 1) {
  std::string error;
  auto host = OpenHost(VELUND_MODULE_PATH, error, threads);
  EXPECT_TRUE(host) << error;
  return host;
}

inline PF_OutData ClearOutData() {
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  return out;
}
