// A minimal basic suite whose only suite is the row iteration, run on the
// simulated host's row pool: how the benchmarks hand the host-side builders
// (grain cleaner, pyramid) a host without loading the module.
#pragma once

#include <cstring>

#include "api/AeApi.h"
#include "sim/IterateSuite.h"

// The pool the suite's iterate_generic runs on; set before each use.
inline RowPool* gBenchPool = nullptr;

inline PF_Err BenchPoolIterate(A_long iterations, void* refcon, PF_IterateGenericFunc fn) {
  return RunRows(*gBenchPool, iterations, refcon, fn);
}
inline const PF_Iterate8Suite2 kBenchIterate = {BenchPoolIterate};

inline A_Err BenchPoolAcquire(const char* name, A_long, const void** suite) {
  if (std::strcmp(name, kPFIterate8Suite) != 0) return A_Err_MISSING_SUITE;
  *suite = &kBenchIterate;
  return A_Err_NONE;
}
inline A_Err BenchPoolRelease(const char*, A_long) { return A_Err_NONE; }
inline SPBasicSuite gBenchBasic = {BenchPoolAcquire, BenchPoolRelease};

// In-data whose basic suite runs the row iteration on `pool`.
inline PF_InData BenchPoolInData(RowPool& pool) {
  gBenchPool = &pool;
  PF_InData in{};
  in.pica_basicP = &gBenchBasic;
  return in;
}
