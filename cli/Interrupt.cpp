#include "cli/Interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "cli/LiveTemporaries.h"

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<std::atomic<bool>*> gCancel{nullptr};
std::atomic<int> gSignal{0};
// Set once every handler is in place: a signal from then on is handled.
std::atomic<bool> gArmed{false};
struct sigaction gPrevious[3] {};
bool gInstalled[3] = {};
struct sigaction gPreviousAlarm {};

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

const char* NameOf(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGINT";
  }
}

void WriteError(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// From a signal handler: the temporaries go, one line, the signal's code.
[[noreturn]] void EndNow(int signal, const char* why) {
  RemoveNotedTemporaries();
  WriteError("velund: cancelled by ");
  WriteError(NameOf(signal));
  WriteError(why);
  ::_exit(128 + signal);
}

extern "C" void OnGraceOver(int) {
  EndNow(gSignal.load(), "; the work did not stop in time, so the process ends now\n");
}

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, signal)) EndNow(signal, " again; the process ends now\n");
  if (std::atomic<bool>* cancel = gCancel.load()) cancel->store(true);
  ::alarm(kCancelGraceSeconds);
}

}  // namespace

InterruptScope::InterruptScope(std::atomic<bool>& cancel) {
  gSignal.store(0);
  gCancel.store(&cancel);
  struct sigaction grace {};
  grace.sa_handler = OnGraceOver;
  sigemptyset(&grace.sa_mask);
  sigaction(SIGALRM, &grace, &gPreviousAlarm);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // While one of the handlers runs the others wait, so that the first signal
  // is recorded before a second one is seen.
  for (const int s : HandledSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGALRM);
  action.sa_flags = SA_RESTART;
  for (std::size_t k = 0; k < std::size(HandledSignals); ++k) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    sigaction(HandledSignals[k], nullptr, &gPrevious[k]);
    gInstalled[k] = gPrevious[k].sa_handler != SIG_IGN;
    if (gInstalled[k]) sigaction(HandledSignals[k], &action, nullptr);
  }
  gArmed.store(true);
}

InterruptScope::~InterruptScope() {
  gArmed.store(false);
  for (std::size_t k = 0; k < std::size(HandledSignals); ++k) {
    if (gInstalled[k]) sigaction(HandledSignals[k], &gPrevious[k], nullptr);
    gInstalled[k] = false;
  }
  ::alarm(0);
  sigaction(SIGALRM, &gPreviousAlarm, nullptr);
  gCancel.store(nullptr);
}

bool InterruptRequested() { return gSignal.load() != 0; }
int InterruptSignal() { return gSignal.load(); }
bool InterruptArmed() { return gArmed.load(); }

int InterruptExitCode() {
  const int signal = gSignal.load();
  return 128 + (signal != 0 ? signal : SIGINT);
}

const char* InterruptSignalName() { return NameOf(gSignal.load()); }

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}
