// Inside the simulated host: the state of one command call, and the single
// gate every host callback passes (counting and fault injection).
#pragma once

#include <vector>

#include "sim/SimHost.h"

// effect_ref points at this for the length of one command. Callbacks without
// an effect_ref (suites, sprintf, the row iteration) find it through the
// thread's current call.
struct SimCall {
  static constexpr unsigned kMagic = 0x51564831u;
  unsigned magic = kMagic;
  SimHost* host = nullptr;
  PF_InData inData{};
  std::vector<SimLayerRequest>* layerRequests = nullptr;  // during pre-render
};

// Sets the thread's current call for a scope, restoring the previous one.
struct CurrentCallScope {
  explicit CurrentCallScope(SimCall* call);
  ~CurrentCallScope();
  CurrentCallScope(const CurrentCallScope&) = delete;
  CurrentCallScope& operator=(const CurrentCallScope&) = delete;
  SimCall* previous;
};

SimCall* CurrentCall();
SimCall* CallFromRef(PF_ProgPtr effect_ref);

// Counts one call of `operation` and applies the fault plan: returns the
// injected error, throws for the throwing actions, else PF_Err_NONE.
PF_Err HostGate(SimHost& host, const char* operation);

// Under the host's lock: records a fault in the books.
void RecordBookFault(SimHost& host, const std::string& what);

// Fills in_data for a command on this host (callbacks, times, suites).
void PrepareCall(SimHost& host, SimCall& call);

// The callbacks themselves (SimCallbacks.cpp, SimPreRender.cpp, SimSuites.cpp).
extern const PF_InteractCallbacks kSimInteract;
extern PF_UtilCallbacks kSimUtils;
extern SPBasicSuite kSimBasicSuite;
extern const PF_PreRenderCallbacks kSimPreRenderCallbacks;

// The suites served, by name and version; null when there is none.
const void* FindSimSuite(const char* name, A_long version);
