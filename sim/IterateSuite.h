// The simulated host's row iteration: a pool of worker threads kept alive
// across iterations, with the calling thread taking part as thread index 0.
#pragma once

#include <memory>

#include "api/AeApi.h"

struct RowPool;

struct RowPoolDeleter {
  void operator()(RowPool* pool) const;
};
using RowPoolPtr = std::unique_ptr<RowPool, RowPoolDeleter>;

// The CPUs this process may run on: its affinity mask (taskset, a farm
// slot's cpuset), else the machine's cores; at least 1.
int UsableCores();

// threadCount is clamped to 1 .. UsableCores(). Threads are started
// here and joined by the deleter: never hold a pool in a static object.
RowPoolPtr CreateRowPool(int threadCount);
int RowPoolThreadCount(const RowPool& pool);
// Whether this thread is running a row of some pool's iteration (where a
// further RunRows on that pool would wait for itself).
bool InsideRowIteration();

// How rows are handed out. A real host may hand them out in any order and run
// thread index 0 on any of its threads; these make the pool do so.
enum class RowOrder { Increasing, Reversed, Shuffled };
struct RowHandOut {
  RowOrder order = RowOrder::Increasing;
  // Thread index 0 runs on a worker (the workers take indices 0 .. n-2) and
  // the calling thread only waits. A pool of one thread has no worker: there
  // the caller runs the rows as index 0.
  bool threadZeroOnPool = false;
  // Set when a callback threw. The row then counts as failed with
  // PF_Err_INTERNAL_STRUCT_DAMAGED, which a real host would not survive.
  bool* callbackThrew = nullptr;
};

// Calls fn(refcon, threadIndex, i, count) once for each i in 0 .. count-1,
// possibly on several threads at once, and returns after the last call. The
// first error a call returns is the result; no further rows start after it.
PF_Err RunRows(RowPool& pool, A_long count, void* refcon, PF_IterateGenericFunc fn,
               const RowHandOut& how = {});
