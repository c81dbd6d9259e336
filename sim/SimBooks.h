// The host's books: how often each operation was called, and every checkout
// and acquisition with its return, so that anything left outstanding or given
// back twice shows up.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/AeApi.h"

struct SimBooks {
  long totalCalls = 0;                 // every host operation the effect called
  std::map<std::string, long> calls;   // per operation name
  std::vector<std::string> callLog;    // every call's operation, in order (only with logCalls)

  std::map<PF_ParamIndex, long> paramCheckouts;  // successful checkouts per index
  std::map<PF_ParamIndex, long> paramCheckins;
  std::vector<PF_ParamIndex> paramCheckinOrder;  // every known check-in, in call order
  std::map<const PF_ParamDef*, PF_ParamIndex> outstandingParams;  // by the effect's record

  std::map<std::string, long> suiteAcquires;  // successful acquisitions per suite name
  std::map<std::string, long> suiteReleases;
  std::map<std::string, long> suitesHeld;
  // By name and version: a release must name both as they were acquired.
  std::map<std::pair<std::string, A_long>, long> suiteVersionsHeld;

  std::map<std::string, long> chunkCheckouts;  // successful channel checkouts per channel name
  std::map<std::string, long> chunkCheckins;
  std::map<long, std::string> outstandingChunks;  // by the host's chunk number
  std::vector<long> chunkCheckoutOrder;  // the channel index of each successful checkout
  long lastChunkNumber = 0;

  // Faults seen as they happened: double check-ins, releases of suites not held.
  std::vector<std::string> faults;
  // Commands the host would not send, and why: a module that does not declare
  // smart render, or the depth asked for (not a fault of the effect's calls).
  std::vector<std::string> refusals;
};

// Everything wrong with the books, one line each: the recorded faults, then
// parameters and channel chunks still checked out and suites still held. Empty when all is square.
std::vector<std::string> BookProblems(const SimBooks& books);
