// The simulated host: loads an effect module file, reads its PiPL, registers
// it and sends it commands, serving the callbacks and suites the effect uses.
// It knows the effect only through the module's two exports.
//
// Settings, layers, parameter values and the fault plan are changed between
// commands only; commands for different frames may run on several threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/AeApi.h"
#include "sim/DynamicLibrary.h"
#include "sim/IterateSuite.h"
#include "sim/SimBlocks.h"
#include "sim/PiplReader.h"
#include "sim/SimBooks.h"
#include "sim/SimFaults.h"
#include "sim/SimLayer.h"
#include "sim/SimWorldLayout.h"

struct SimWorldCache;

struct SimSettings {
  A_long frame = 0;            // current_time = frame * timeStep
  A_long timeStep = 1;
  A_u_long timeScale = 24;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  A_short bitDepth = 8;        // 8, 16 or 32: the render depth the host asks for
  // How iterate_generic hands rows out to the effect (see RowHandOut).
  RowOrder rowOrder = RowOrder::Increasing;
  bool threadZeroOnPool = false;
};

// What the module told the registration callback, argument by argument.
struct SimRegistration {
  long calls = 0;
  PF_PluginDataPtr sentPointer = nullptr;      // what the host handed in
  PF_PluginDataPtr receivedPointer = nullptr;  // what came back in the callback
  bool anyNullString = false;
  std::string name, matchName, category, entryPoint;
  A_long kind = 0, apiMajor = 0, apiMinor = 0, reservedInfo = 0;
  std::string supportUrl;
};

// One parameter as the module declared it, kept by value. The strings behind
// the module's pointers are copied, so the list stays valid on its own.
struct SimParam {
  PF_ParamDef def{};          // as added, with its string pointers cleared
  std::string choices;        // popup items, "a|b|c"
  std::string checkboxLabel;
  double value = 0.0;         // the value at every frame without its own (see SetParamValue)
  std::map<A_long, double> frameValues;
  std::string layer;          // layer parameters: the chosen host layer, "" for none
};

// One checkout_layer request of a pre-render, with the host's answer.
struct SimLayerRequest {
  PF_ParamIndex index = 0;
  A_long checkoutId = 0;
  PF_RenderRequest request{};
  A_long time = 0, timeStep = 0;
  A_u_long timeScale = 0;
  PF_CheckoutResult result{};
  PF_Err err = PF_Err_NONE;
};

struct SimPreRenderOutcome {
  PF_Err err = PF_Err_NONE;
  PF_RenderRequest request{};             // the output request it answered
  std::vector<SimLayerRequest> requests;  // in call order, failed ones included
  PF_PreRenderOutput output{};            // as the effect left it
};

// Test hooks of the render: answers the host would not normally give.
struct SimRenderHooks {
  std::set<A_long> nullWorlds;         // checkout IDs answered with success and no world
  std::set<A_long> worldsWithoutData;  // checkout IDs answered with a world whose data is null
  bool nullOutput = false;             // checkout_output succeeds without a world
  // Nonzero: PF_GetPixelFormat reports this code. The worlds stay at the
  // settings' depth, so only codes the effect reads as that depth are safe
  // (any unknown code reads as 8-bit).
  PF_PixelFormat pixelFormat = 0;
  // Checkout ID -> (dx, dy): the layer lies at that offset for this checkout,
  // so its world covers the requested rectangle moved back by (dx, dy) and
  // comes with its origin moved by (dx, dy) (saturating).
  std::map<A_long, std::pair<A_long, A_long>> worldOriginShifts;
  // How the input, texture and glare worlds are laid out (the output world
  // keeps the host's own layout). Anything but the plain layout hands out a
  // copy made for the checkout.
  SimWorldLayout layerLayout;
};

// The memory of one checked-out channel chunk: a copy of the channel whose
// rows are longer than its samples, the rest of each row holding a guard,
// compared with the channel at check-in (the effect may only read it).
struct SimChunkMemory {
  const SimChannel* channel = nullptr;
  int64_t rowFloats = 0;
  std::vector<float> floats;
};

struct SimHost {
  // Declared first so that it is unloaded last, after everything that may
  // still call into the module.
  LibraryPtr library;
  std::string modulePath;
  PiplInfo pipl;
  PF_EffectMainFunc effectMain = nullptr;
  PF_PluginDataEntryFunc2 pluginDataEntry = nullptr;
  SimRegistration registration;
  // What global setup returned when the module was loaded (and its PiPL says).
  PF_OutFlags globalFlags = 0;
  PF_OutFlags2 globalFlags2 = 0;

  SimSettings settings;
  std::map<std::string, SimLayer> layers;
  std::string inputLayer;       // the layer the effect is applied to
  std::vector<SimParam> params; // by index; index 0 is the input layer
  A_long numParams = 0;         // what the last successful parameter setup reported
  // checkout_layer answers by checkout ID that replace the layer-based answer
  // (result_rect, max_result_rect, ref_width, ref_height are taken from here).
  std::map<A_long, PF_CheckoutResult> checkoutAnswers;
  SimRenderHooks renderHooks;

  // Abort check: a cancel flag, or cancel after a number of polls (the first
  // cancelAfterPolls polls go on; -1 = never).
  std::atomic<bool> cancel{false};
  std::atomic<long> cancelAfterPolls{-1};
  std::atomic<long> abortPolls{0};

  mutable std::mutex mutex;  // guards faults, books, logCalls, heldPreRenderData and chunkMemory
  FaultPlan faults;
  SimBooks books;
  bool logCalls = false;  // keep every operation name in books.callLog
  std::vector<std::pair<void*, PF_DeletePreRenderDataFunc>> heldPreRenderData;
  std::map<long, SimChunkMemory> chunkMemory;  // by the books' chunk number, until check-in

  RowPoolPtr pool;
  // Layer-world memory kept from frame to frame.
  std::shared_ptr<SimBlockPool> blocks = std::make_shared<SimBlockPool>();
  // Layer worlds kept from frame to frame, as a host keeps the buffers of
  // layers that did not change (null: every frame makes its own). While set,
  // a layer changes only through AddLayer, which drops the worlds made from it.
  std::shared_ptr<SimWorldCache> keptWorlds;

  SimHost() = default;
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;
  ~SimHost();  // frees held pre-render data while the module is still loaded
};

// Loads the module, reads its PiPL (on Windows its PIPL resource, elsewhere
// the .pipl file beside it), resolves the PiPL's entry point
// and PluginDataEntryFunction2, registers, and runs global setup. Null with a
// one-line reason when any of that fails, the registration disagrees with
// the PiPL, or global setup returns other flags than the PiPL's 'eGLO' and
// 'eGL2'. The books start empty after this.
//
// The flags are honoured from then on: no smart-render command is sent to a
// module that does not declare smart render, no 16-bit render to one that is
// not deep-colour aware and no float render to one that is not float-colour
// aware. Such a command is not sent: it returns PF_Err_INVALID_CALLBACK with
// the reason in books.refusals.
std::unique_ptr<SimHost> OpenHost(const std::string& modulePath, std::string& error,
                                  int threadCount = 1);

// Calls PluginDataEntryFunction2 once more; its result as returned.
PF_Err RegisterModule(SimHost& host);

// Number of row threads: 1 .. the machine's cores. Between commands only.
void SetThreadCount(SimHost& host, int threadCount);
int ThreadCount(const SimHost& host);

// Sends one command through EffectMain with in_data made from the settings.
// Before PF_Cmd_PARAMS_SETUP the parameter list is cleared to the input layer.
// Smart-render commands only to a module that declares smart render.
PF_Err SendCommand(SimHost& host, PF_Cmd cmd, PF_OutData& outData, void* extra = nullptr,
                   PF_ParamDef** params = nullptr, PF_LayerDef* output = nullptr);

// Runs fn as if it were a command handler of the module: with the same
// in_data, callbacks and suites. For tests of the host itself.
PF_Err CallAsEffect(SimHost& host, PF_OutData& outData,
                    const std::function<PF_Err(PF_InData*, PF_OutData*)>& fn);

// PF_Cmd_SMART_PRE_RENDER for one output request. A checkout ID already
// requested (successfully) in it is refused, and recorded in the books. The output starts as
// `initial` (rectangles, usually empty). A PreRenderData left by the effect is
// held by the host until FreePreRenderData or the host's end.
SimPreRenderOutcome RunPreRender(SimHost& host, const PF_RenderRequest& request,
                                 PF_OutData& outData, const PF_PreRenderOutput& initial = {});
void FreePreRenderData(SimHost& host, SimPreRenderOutcome& outcome);

// Whether the module's flags let the host send this smart-render command at
// the settings' depth; when not, the reason is in books.refusals.
bool CommandAllowed(SimHost& host, PF_Cmd cmd);

// Parameters by UI name: the index, or -1.
PF_ParamIndex FindParam(const SimHost& host, const std::string& name);
// Sets a parameter's value for every frame (or for one frame). Popups and
// checkboxes take their number, angles degrees; false for an unknown index
// or a group/layer parameter.
bool SetParamValue(SimHost& host, PF_ParamIndex index, double value);
bool SetParamValueAt(SimHost& host, PF_ParamIndex index, A_long frame, double value);
// Chooses the layer of a layer parameter (index 0: the input); "" for none.
// False when the index is no layer parameter or the layer is unknown.
bool ChooseLayer(SimHost& host, PF_ParamIndex index, const std::string& layerName);
// Adds or replaces the layer (and drops the kept worlds of the one it replaces).
void AddLayer(SimHost& host, const std::string& name, SimLayer layer);
// Keeps layer worlds from one frame to the next from now on (see keptWorlds).
void KeepLayerWorlds(SimHost& host);

// The fault plan and the books, under the host's lock.
void SetFaults(SimHost& host, const FaultPlan& plan);
SimBooks Books(const SimHost& host);
void ResetBooks(SimHost& host);
std::vector<std::string> BookProblems(const SimHost& host);
