/*
 * Splits an index range into contiguous chunks and runs them on short-lived threads plus the
 * calling one. The thread count is a process-wide atomic setting, read when a loop starts; the
 * first exception caught is kept under a mutex until the threads are joined.
 */
#include "cli/ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/IterateSuite.h"

namespace {

std::atomic<int> gThreads{0};

}  // namespace

void SetToolThreads(int threads) { gThreads.store(std::max(threads, 0)); }

int ToolThreadsSetting() { return gThreads.load(); }

int ToolThreads() {
  const int set = gThreads.load();
  return set > 0 ? set : UsableCores();
}

void ForEachChunk(std::int64_t count, std::int64_t minChunk,
                  const std::function<void(std::int64_t, std::int64_t)>& task) {
  if (count <= 0) return;
  const std::int64_t cores = ToolThreads();
  // Rounding down keeps chunks from falling below minChunk unless count itself does: 200000
  // indices at 65536 give 3 chunks.
  const std::int64_t chunks = std::clamp<std::int64_t>(count / std::max<std::int64_t>(minChunk, 1), 1, cores);
  std::exception_ptr error;
  std::mutex errorMutex;
  const auto run = [&](std::int64_t c) {
    try {
      // Neighbours compute their shared bound by the same formula, so nothing is skipped or
      // repeated: 10 indices in 3 chunks give 0-3, 3-6 and 6-10.
      task(count * c / chunks, count * (c + 1) / chunks);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(chunks - 1));
  std::int64_t started = 1;
  try {
    // If a thread cannot be created, `started` still names the first chunk without one, where the
    // loop below takes over.
    for (; started < chunks; ++started) threads.emplace_back(run, started);
  } catch (const std::system_error&) {
    // No thread to be had: the rest run here.
  }
  run(0);
  for (std::int64_t c = started; c < chunks; ++c) run(c);
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}
