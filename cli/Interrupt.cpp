/*
 * Turns three termination signals into a flag that a render can poll. InterruptScope installs the
 * handler, which records the signal and sets the caller's flag. The record is process-wide and
 * outlives the scope until the next one clears it, so the exit code can still be asked for
 * afterwards.
 */
#include "cli/Interrupt.h"

#include <csignal>
#include <iterator>

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<std::atomic<bool>*> gCancel{nullptr};
std::atomic<int> gSignal{0};
struct sigaction gPrevious[3] {};

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  // The exchange succeeds only from 0, so SIGINT followed by SIGTERM stays SIGINT.
  gSignal.compare_exchange_strong(none, signal);
  if (std::atomic<bool>* cancel = gCancel.load()) cancel->store(true);
}

}  // namespace

InterruptScope::InterruptScope(std::atomic<bool>& cancel) {
  gSignal.store(0);
  // Set before the handlers go in, so that a signal arriving at once finds its flag.
  gCancel.store(&cancel);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t k = 0; k < std::size(HandledSignals); ++k) sigaction(HandledSignals[k], &action, &gPrevious[k]);
}

InterruptScope::~InterruptScope() {
  // The handlers go back first, while `cancel` is still registered.
  for (std::size_t k = 0; k < std::size(HandledSignals); ++k) sigaction(HandledSignals[k], &gPrevious[k], nullptr);
  gCancel.store(nullptr);
}

bool InterruptRequested() { return gSignal.load() != 0; }
int InterruptSignal() { return gSignal.load(); }
bool InterruptArmed() { return gCancel.load() != nullptr; }

int InterruptExitCode() {
  const int signal = gSignal.load();
  return 128 + (signal != 0 ? signal : SIGINT);
}

const char* InterruptSignalName() {
  switch (gSignal.load()) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGINT";
  }
}

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}
