#include "cli/LiveTemporaries.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// A few frames are written at a time; room to spare.
constexpr int kSlots = 64;

enum SlotState : int { Free = 0, Filling = 1, Live = 2, Removing = 3 };

struct Slot {
  std::atomic<int> state{Free};
  char path[PATH_MAX] = {};
};

Slot gSlots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int NoteTemporary(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int expected = Free;
    if (!gSlots[k].state.compare_exchange_strong(expected, Filling)) continue;
    std::memcpy(gSlots[k].path, path, length + 1);
    gSlots[k].state.store(Live);
    return k;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  // A slot being removed stays so: the process is ending.
  int expected = Live;
  gSlots[slot].state.compare_exchange_strong(expected, Free);
}

void RemoveNotedTemporaries() {
  for (Slot& slot : gSlots) {
    int expected = Live;
    // Taken first, so that no writer reuses the path while it is removed.
    if (slot.state.compare_exchange_strong(expected, Removing)) ::unlink(slot.path);
  }
}
