// The basic suite and the suites the host serves through it.
#include <cstring>
#include <string>

#include "sim/SimCall.h"

namespace {

// Runs fn_func for the effect through RunRows on the host's own pool, in the row order and thread
// setting taken from host.settings. Without a current call or a pool the answer is
// PF_Err_INVALID_CALLBACK, and no row runs.
PF_Err IterateGeneric(A_long iterationsL, void* refconPV, PF_IterateGenericFunc fn_func) {
  SimCall* call = CurrentCall();
  if (!call) return PF_Err_INVALID_CALLBACK;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "iterate_generic")) return err;
  if (!host.pool) return PF_Err_INVALID_CALLBACK;
  bool threw = false;
  RowHandOut how;
  how.order = host.settings.rowOrder;
  how.threadZeroOnPool = host.settings.threadZeroOnPool;
  // RunRows reports an exception through this flag, so it is read only after RunRows has returned.
  how.callbackThrew = &threw;
  const PF_Err err = RunRows(*host.pool, iterationsL, refconPV, fn_func, how);
  // A real host has no net under its row callbacks.
  if (threw) RecordBookFault(host, "an exception left a row callback of iterate_generic");
  return err;
}

const PF_Iterate8Suite2 kIterateSuite = {IterateGeneric};

// The table is untyped because each suite has its own struct; name and version together tell the
// caller which one to cast to.
struct SuiteEntry {
  const char* name;
  A_long version;
  const void* table;
};

// The suites on offer.
const SuiteEntry kSuites[] = {
    {kPFIterate8Suite, kPFIterate8SuiteVersion2, &kIterateSuite},
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kSimWorldSuite},
    {kPFChannelSuite1, kPFChannelSuiteVersion1, &kSimChannelSuite},
};

// A failing gate or a null argument leaves *suite untouched, while a refused or unknown suite
// leaves it null. The books count successful acquires only.
A_Err AcquireSuite(const char* name, A_long version, const void** suite) {
  SimCall* call = CurrentCall();
  if (!call) return A_Err_MISSING_SUITE;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "AcquireSuite")) return err;
  if (!name || !suite) return PF_Err_BAD_CALLBACK_PARAM;
  *suite = nullptr;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    if (host.faults.refusedSuites.count(name)) return host.faults.refusalError;
  }
  const void* table = FindSimSuite(name, version);
  if (!table) return A_Err_MISSING_SUITE;
  *suite = table;
  std::lock_guard<std::mutex> lock(host.mutex);
  ++host.books.suiteAcquires[name];
  ++host.books.suitesHeld[name];
  // Counted per version as well, since ReleaseSuite matches on both: two acquires of one version
  // allow two releases of it.
  ++host.books.suiteVersionsHeld[{name, version}];
  return A_Err_NONE;
}

A_Err ReleaseSuite(const char* name, A_long version) {
  SimCall* call = CurrentCall();
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  bool held = false;
  if (name) {
    std::lock_guard<std::mutex> lock(host.mutex);
    // Only the name and version that were acquired give the suite back.
    const auto found = host.books.suiteVersionsHeld.find({name, version});
    // An entry stays in the map with count 0 after its last release, so finding it is not enough.
    held = found != host.books.suiteVersionsHeld.end() && found->second > 0;
    if (held) {
      --found->second;
      --host.books.suitesHeld[name];
      ++host.books.suiteReleases[name];
    } else {
      host.books.faults.push_back(std::string("release of suite \"") + name + "\" version " +
                                  std::to_string(version) + " not held");
    }
  } else {
    RecordBookFault(host, "release of a suite without a name");
  }
  // The release above stands even when the call is made to fail.
  if (const PF_Err err = HostGate(host, "ReleaseSuite")) return err;
  // A gate error returned above takes precedence over the error for a suite not held.
  return held ? A_Err{A_Err_NONE} : A_Err{PF_Err_BAD_CALLBACK_PARAM};
}

}  // namespace

SPBasicSuite kSimBasicSuite = {AcquireSuite, ReleaseSuite};

// The version must match exactly; a newer or older one gives null, which AcquireSuite turns into
// A_Err_MISSING_SUITE. The name must not be null, as strcmp reads it.
const void* FindSimSuite(const char* name, A_long version) {
  for (const SuiteEntry& entry : kSuites) {
    if (std::strcmp(entry.name, name) == 0 && entry.version == version) return entry.table;
  }
  return nullptr;
}
