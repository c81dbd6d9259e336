// Ctrl-C during a render: SIGINT sets the simulated host's cancel flag, so the
// effect sees the host's abort result at its next poll, and the tool leaves
// without writing the frame. The handler does nothing but lock-free atomic
// stores.
#pragma once

#include <atomic>

// While alive, SIGINT stores true into `cancel` and marks the interrupt;
// the previous handler comes back on destruction. One at a time.
struct InterruptScope {
  explicit InterruptScope(std::atomic<bool>& cancel);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Whether SIGINT arrived since the current scope began.
bool InterruptRequested();
// Whether a scope is active (for tests that send the signal).
bool InterruptArmed();
