#include "sim/IterateSuite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// A woken thread can take milliseconds to run again on a virtual machine, so
// waiting threads spin this long before they block.
constexpr auto kSpin = std::chrono::microseconds(50);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until done() holds or kSpin has passed; true when done() held.
template <typename Done>
bool SpinUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return done();
  }
}

}  // namespace

struct RowPool {
  int threadCount = 1;
  std::vector<std::thread> workers;

  std::mutex runMutex;  // one iteration at a time per pool

  std::mutex m;
  std::condition_variable wake;  // workers: a new iteration or stop
  std::condition_variable idle;  // the caller: the last worker has left
  // Guarded by m; generation mirrored in an atomic for spinning workers.
  uint64_t generation = 0;
  bool open = false;  // workers may still join the current iteration
  bool stop = false;
  int sleepers = 0;  // workers blocked on wake: only then is a notify worth its cost
  A_long count = 0;
  void* refcon = nullptr;
  PF_IterateGenericFunc fn = nullptr;

  RowOrder order = RowOrder::Increasing;  // of the current iteration, set under m
  bool rotated = false;                   // workers take thread indices from 0
  std::vector<A_long> shuffled;           // the rows in their order, for RowOrder::Shuffled
  std::atomic<bool> threw{false};

  std::atomic<uint64_t> published{0};
  std::atomic<int> active{0};  // workers inside the current iteration; changed under m
  std::atomic<A_long> next{0};
  std::atomic<PF_Err> firstError{PF_Err_NONE};
};

namespace {

void RecordError(RowPool& pool, PF_Err err) {
  PF_Err expected = PF_Err_NONE;
  pool.firstError.compare_exchange_strong(expected, err, std::memory_order_acq_rel);
}

thread_local int tRowsRunning = 0;  // iterations this thread is inside

// Takes rows from the shared counter until none is left or an error is recorded.
void RunShare(RowPool& pool, A_long threadIndex, A_long count, void* refcon,
              PF_IterateGenericFunc fn) {
  struct Inside {
    Inside() { ++tRowsRunning; }
    ~Inside() { --tRowsRunning; }
  } inside;
  while (pool.firstError.load(std::memory_order_acquire) == PF_Err_NONE) {
    const A_long k = pool.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= count) break;
    const A_long i = pool.order == RowOrder::Reversed   ? count - 1 - k
                     : pool.order == RowOrder::Shuffled ? pool.shuffled[static_cast<size_t>(k)]
                                                        : k;
    PF_Err err = PF_Err_NONE;
    try {
      err = fn(refcon, threadIndex, i, count);
    } catch (...) {
      pool.threw.store(true, std::memory_order_relaxed);
      err = PF_Err_INTERNAL_STRUCT_DAMAGED;  // a callback must not throw into the host
    }
    if (err != PF_Err_NONE) RecordError(pool, err);
  }
}

void WorkerLoop(RowPool& pool, A_long threadIndex) {
  uint64_t seen = 0;
  for (;;) {
    SpinUntil([&] { return pool.published.load(std::memory_order_acquire) != seen; });
    A_long count = 0;
    void* refcon = nullptr;
    PF_IterateGenericFunc fn = nullptr;
    A_long index = threadIndex;
    {
      std::unique_lock<std::mutex> lock(pool.m);
      if (!pool.stop && pool.generation == seen) {
        ++pool.sleepers;
        pool.wake.wait(lock, [&] { return pool.stop || pool.generation != seen; });
        --pool.sleepers;
      }
      if (pool.stop) return;
      seen = pool.generation;
      if (!pool.open) continue;  // that iteration has already been finished
      pool.active.fetch_add(1, std::memory_order_relaxed);
      count = pool.count;
      refcon = pool.refcon;
      fn = pool.fn;
      index = pool.rotated ? threadIndex - 1 : threadIndex;
    }
    RunShare(pool, index, count, refcon, fn);
    {
      std::lock_guard<std::mutex> lock(pool.m);
      if (pool.active.fetch_sub(1, std::memory_order_acq_rel) == 1) pool.idle.notify_one();
    }
  }
}

}  // namespace

void RowPoolDeleter::operator()(RowPool* pool) const {
  if (!pool) return;
  {
    std::lock_guard<std::mutex> lock(pool->m);
    pool->stop = true;
    pool->published.fetch_add(1, std::memory_order_release);
  }
  pool->wake.notify_all();
  for (std::thread& t : pool->workers) t.join();
  delete pool;
}

int UsableCores() {
#if defined(__linux__)
  // hardware_concurrency counts the machine's cores whatever the mask: on a
  // slot of two cores it would start a thread per core of the machine.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0) return allowed;
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

RowPoolPtr CreateRowPool(int threadCount) {
  const int cores = UsableCores();
  RowPoolPtr pool(new RowPool);
  pool->threadCount = std::clamp(threadCount, 1, cores);
  pool->workers.reserve(static_cast<size_t>(pool->threadCount - 1));
  // A failure to start a thread leaves the pool smaller; the deleter joins the rest.
  for (int t = 1; t < pool->threadCount; ++t) {
    try {
      pool->workers.emplace_back(WorkerLoop, std::ref(*pool), static_cast<A_long>(t));
    } catch (...) {
      pool->threadCount = t;
      break;
    }
  }
  return pool;
}

int RowPoolThreadCount(const RowPool& pool) { return pool.threadCount; }

bool InsideRowIteration() { return tRowsRunning > 0; }

PF_Err RunRows(RowPool& pool, A_long count, void* refcon, PF_IterateGenericFunc fn, const RowHandOut& how) {
  if (!fn) return PF_Err_BAD_CALLBACK_PARAM;
  if (count <= 0) return PF_Err_NONE;
  std::lock_guard<std::mutex> run(pool.runMutex);
  // No worker is inside an iteration here, so the counters can be reset.
  pool.next.store(0, std::memory_order_relaxed);
  pool.firstError.store(PF_Err_NONE, std::memory_order_relaxed);
  pool.threw.store(false, std::memory_order_relaxed);
  pool.order = how.order;
  if (how.order == RowOrder::Shuffled) {
    // The same order for the same count: a failing test fails again.
    pool.shuffled.resize(static_cast<size_t>(count));
    for (A_long i = 0; i < count; ++i) pool.shuffled[static_cast<size_t>(i)] = i;
    std::mt19937 random(static_cast<uint32_t>(count));
    std::shuffle(pool.shuffled.begin(), pool.shuffled.end(), random);
  }
  const bool rotated = how.threadZeroOnPool && !pool.workers.empty();
  pool.rotated = rotated;
  const bool helpers = !pool.workers.empty() && (count > 1 || rotated);
  if (helpers) {
    bool notify = false;
    {
      std::lock_guard<std::mutex> lock(pool.m);
      pool.count = count;
      pool.refcon = refcon;
      pool.fn = fn;
      pool.open = true;
      ++pool.generation;
      pool.published.store(pool.generation, std::memory_order_release);
      notify = pool.sleepers > 0;
    }
    // Spinning workers see the new generation by themselves.
    if (notify) pool.wake.notify_all();
  }
  if (rotated) {
    // The workers run every row: wait until all are taken (or an error
    // stopped them) and no worker is still inside one. A row is taken only
    // by a worker counted in `active`, so both together mean done.
    const auto finished = [&] {
      return (pool.next.load(std::memory_order_acquire) >= count ||
              pool.firstError.load(std::memory_order_acquire) != PF_Err_NONE) &&
             pool.active.load(std::memory_order_acquire) == 0;
    };
    if (!SpinUntil(finished)) {
      std::unique_lock<std::mutex> lock(pool.m);
      pool.idle.wait(lock, finished);
    }
  } else {
    RunShare(pool, 0, count, refcon, fn);
  }
  if (helpers) {
    {
      std::lock_guard<std::mutex> lock(pool.m);
      pool.open = false;  // late wakers skip this iteration
    }
    if (!SpinUntil([&] { return pool.active.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock<std::mutex> lock(pool.m);
      pool.idle.wait(lock, [&] { return pool.active.load(std::memory_order_acquire) == 0; });
    }
  }
  if (how.callbackThrew) *how.callbackThrew = pool.threw.load(std::memory_order_relaxed);
  return pool.firstError.load(std::memory_order_acquire);
}
