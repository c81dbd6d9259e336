// Inside the simulated host: the state of one command call, and the single
// gate every host callback passes (counting and fault injection).
#pragma once

#include <vector>

#include "sim/SimHost.h"
#include "sim/SimRender.h"

// effect_ref points at this for the length of one command. Callbacks without
// an effect_ref (suites, sprintf, the row iteration) find it through the
// thread's current call.
struct SimCall {
  static constexpr unsigned kMagic = 0x51564831u;
  unsigned magic = kMagic;
  SimHost* host = nullptr;
  PF_InData inData{};
  std::vector<SimLayerRequest>* layerRequests = nullptr;  // during pre-render
  SimRenderState* render = nullptr;                       // during the render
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
extern const PF_SmartRenderCallbacks kSimRenderCallbacks;
extern const PF_WorldSuite2 kSimWorldSuite;
extern const PF_ChannelSuite1 kSimChannelSuite;

// The layer a layer parameter currently shows, or null (also for no layer);
// PF_Err_INVALID_INDEX in err when the index is no layer parameter.
const SimLayer* ChosenLayer(const SimHost& host, PF_ParamIndex index, PF_Err& err);

// The suites served, by name and version; null when there is none.
const void* FindSimSuite(const char* name, A_long version);
