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

// threadCount is clamped to 1 .. the machine's core count. Threads are started
// here and joined by the deleter: never hold a pool in a static object.
RowPoolPtr CreateRowPool(int threadCount);
int RowPoolThreadCount(const RowPool& pool);
// Whether this thread is running a row of some pool's iteration (where a
// further RunRows on that pool would wait for itself).
bool InsideRowIteration();

// Calls fn(refcon, threadIndex, i, count) once for each i in 0 .. count-1,
// possibly on several threads at once, and returns after the last call. The
// first error a call returns is the result; no further rows start after it.
PF_Err RunRows(RowPool& pool, A_long count, void* refcon, PF_IterateGenericFunc fn);
