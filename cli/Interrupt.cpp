#include "cli/Interrupt.h"

#include <csignal>

namespace {

std::atomic<std::atomic<bool>*> gCancel{nullptr};
std::atomic<bool> gRequested{false};
struct sigaction gPrevious {};

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
  gRequested.store(true);
  if (std::atomic<bool>* cancel = gCancel.load()) cancel->store(true);
}

}  // namespace

InterruptScope::InterruptScope(std::atomic<bool>& cancel) {
  gRequested.store(false);
  gCancel.store(&cancel);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &gPrevious);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &gPrevious, nullptr);
  gCancel.store(nullptr);
}

bool InterruptRequested() { return gRequested.load(); }
bool InterruptArmed() { return gCancel.load() != nullptr; }
