#include "cli/ThreadRoom.h"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

bool AddressSpaceLimited() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

int StartableThreads(int wanted) {
  if (wanted <= 0 || !AddressSpaceLimited()) return wanted;
  // A little room to spare for what the library maps as it starts them.
  constexpr int spare = 2;
  wanted += spare;
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int k = 0; k < wanted; ++k) {
      // Each waits, so that all their stacks are there at once.
      threads.emplace_back([&] {
        // A thread's first allocation sets up the allocator's arena for
        // threads (64 MB of address space, kept for good): here, not in
        // the pool after the probe.
        void* volatile block = std::malloc(64);
        std::free(block);
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return done; });
      });
    }
  } catch (const std::system_error&) {
    // As many as started.
  } catch (const std::bad_alloc&) {
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  released.notify_all();
  for (std::thread& t : threads) t.join();
  return std::max(0, static_cast<int>(threads.size()) - spare);
}
