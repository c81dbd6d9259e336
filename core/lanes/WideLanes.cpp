#include "core/lanes/WideLanes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool MachineHasWideLanes() {
#if VELUND_WIDE_LANES
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// -1 not yet decided, 0 off, 1 on.
std::atomic<int> gWide{-1};

}  // namespace

bool WideLanesAvailable() {
  static const bool available = MachineHasWideLanes();
  return available;
}

bool WideLanesChosen() {
  int wide = gWide.load(std::memory_order_relaxed);
  if (wide < 0) {
    const char* forced = std::getenv("VELUND_LANES");
    const bool off = forced != nullptr && std::strcmp(forced, "sse2") == 0;
    int expected = -1;
    gWide.compare_exchange_strong(expected, !off && WideLanesAvailable() ? 1 : 0,
                                  std::memory_order_relaxed);
    wide = gWide.load(std::memory_order_relaxed);
  }
  return wide == 1;
}

bool ChooseWideLanes(bool wide) {
  const bool before = WideLanesChosen();
  // A build without the wide lanes runs their plain forms when asked: slower,
  // the same bits, and the way the tests reach those forms at all.
  gWide.store(wide && (WideLanesAvailable() || !kWideLanes) ? 1 : 0, std::memory_order_relaxed);
  return before;
}
