// Ctrl-C, a scheduler's SIGTERM and a closed terminal's SIGHUP during a
// render: the signal sets the simulated host's cancel flag, so the effect sees
// the host's abort result at its next poll, and the tool leaves without
// writing the frame, exiting 128 + the signal's number as a shell would
// report it.
//
// A cancel always ends the process: work that reaches no cancel point within
// kCancelGraceSeconds (a decoder inside the image library that never
// returns), or a second signal (Ctrl-C pressed again), ends it from the
// signal handler itself: the temporary files being written are removed, one
// line is written and the process exits with the signal's code. A signal that
// was ignored when the scope began (nohup's SIGHUP, a background job's SIGINT)
// stays ignored. The handlers make only async-signal-safe calls.
#pragma once

#include <atomic>

inline constexpr unsigned kCancelGraceSeconds = 2;

// While alive, SIGINT, SIGTERM and SIGHUP store true into `cancel` and mark
// the interrupt; the previous handlers come back on destruction. One at a time.
struct InterruptScope {
  explicit InterruptScope(std::atomic<bool>& cancel);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Whether one of the signals arrived since the current scope began.
bool InterruptRequested();
// The first signal that arrived (SIGINT, SIGTERM or SIGHUP), 0 when none.
int InterruptSignal();
// Whether a scope's handlers are in place, so that a signal sent now is
// handled (for tests that send the signal).
bool InterruptArmed();

// 128 + the number of the signal that interrupted the run (130 for SIGINT).
int InterruptExitCode();
// "SIGINT", "SIGTERM", "SIGHUP".
const char* InterruptSignalName();

// Writes to a closed pipe or socket fail with EPIPE instead of ending the
// process: a reader that goes away (`velund ... | head -1`) must not stop a
// render. Process-wide and permanent.
void IgnoreBrokenPipes();
