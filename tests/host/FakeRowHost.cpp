/*
 * Stands in for a host with plain function tables whose behaviour comes from the FakeRowHost that
 * gHost points at. UsePool resets host_, points gHost at it and puts the abort check and the basic
 * suite into in_. Code given in_ then acquires the iterate table, and its function runs the rows
 * on the pool, behind a gate if asked, or in order. UsePool must come before a call through in_,
 * because the callbacks follow gHost without a null check.
 */
#include "tests/host/FakeRowHost.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

FakeRowHost* gHost = nullptr;

struct ThreadZeroGate {
  PF_IterateGenericFunc fn = nullptr;
  void* refcon = nullptr;
  std::atomic<bool> zeroDone{false};
};

PF_Err GatedRow(void* refcon, A_long thread, A_long i, A_long count) {
  auto& gate = *static_cast<ThreadZeroGate*>(refcon);
  // Spins until thread 0 has finished a row, so thread 0 must be given at least one or the others
  // wait forever.
  if (thread != 0)
    while (!gate.zeroDone.load()) std::this_thread::yield();
  const PF_Err err = gate.fn(gate.refcon, thread, i, count);
  // Set whether or not the row failed, so that an error on thread 0 still releases the waiting
  // threads.
  if (thread == 0) gate.zeroDone.store(true);
  return err;
}

PF_Err FakeIterateGeneric(A_long iterations, void* refcon, PF_IterateGenericFunc fn) {
  gHost->iterationCounts.push_back(iterations);
  gHost->currentIteration = static_cast<int>(gHost->iterationCounts.size()) - 1;
  if (gHost->iterateResult != PF_Err_NONE) return gHost->iterateResult;
  if (!gHost->pool) {
    for (A_long i = 0; i < iterations; ++i)
      if (const PF_Err err = fn(refcon, gHost->serialThread, i, iterations)) return err;
    return PF_Err_NONE;
  }
  if (!gHost->threadZeroFirst) return RunRows(*gHost->pool, iterations, refcon, fn);
  ThreadZeroGate gate;
  gate.fn = fn;
  gate.refcon = refcon;
  return RunRows(*gHost->pool, iterations, &gate, GatedRow);
}
const PF_Iterate8Suite2 kIterateSuite = {FakeIterateGeneric};
const PF_Iterate8Suite2 kEmptyIterateSuite = {nullptr};

A_Err FakeAcquire(const char* name, A_long version, const void** suite) {
  if (gHost->refuseIterate || std::string(name) != kPFIterate8Suite ||
      version != kPFIterate8SuiteVersion2)
    return A_Err_MISSING_SUITE;
  ++gHost->acquires;
  *suite = gHost->noIterateFunction ? &kEmptyIterateSuite : &kIterateSuite;
  return A_Err_NONE;
}
A_Err FakeRelease(const char*, A_long) {
  ++gHost->releases;
  return A_Err_NONE;
}
SPBasicSuite gBasic = {FakeAcquire, FakeRelease};

// Called on thread index 0 only, so no lock is needed.
PF_Err FakeAbort(PF_ProgPtr) {
  // Counts on through all iterations of a test, so cancelAtPoll is a position in the whole run.
  const int poll = gHost->polls++;
  if (poll == gHost->cancelAtPoll) return PF_Interrupt_CANCEL;
  if (gHost->cancelIteration >= 0 && gHost->currentIteration == gHost->cancelIteration)
    return PF_Interrupt_CANCEL;
  return PF_Err_NONE;
}

}  // namespace

void FakeRowHostTest::TearDown() { gHost = nullptr; }

void FakeRowHostTest::UsePool(int threads) {
  pool_ = threads > 0 ? CreateRowPool(threads) : RowPoolPtr{};
  host_ = FakeRowHost{};
  host_.pool = pool_.get();
  gHost = &host_;
  in_ = PF_InData{};
  in_.inter.abort = FakeAbort;
  in_.pica_basicP = &gBasic;
}
