// Loading, registration, commands and the parameter table of the simulated host.
#include "sim/SimHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sim/SimCall.h"
#include "sim/SimRender.h"
#ifdef _WIN32
#include "sim/PiplResource.h"
#endif

namespace {

// What the opaque plug-in data pointer points to during registration, so that RecordRegistration,
// a plain function without captures, can find its way back to the host.
struct RegistrationTarget {
  SimHost* host;
};

const char* Text(const A_u_char* s) { return reinterpret_cast<const char*>(s); }

// The callback RegisterModule hands to the module. Each call overwrites the stored arguments, so
// after several calls the record shows the last one, while the call count keeps growing.
PF_Err RecordRegistration(PF_PluginDataPtr inPtr, const A_u_char* inNameZ,
                          const A_u_char* inMatchNameZ, const A_u_char* inCategoryZ,
                          const A_u_char* inEntryPointNameZ, A_long inType, A_long inApiVersionMajor,
                          A_long inApiVersionMinor, A_long inReservedInfo,
                          const A_u_char* inSupportURLZ) {
  auto* target = reinterpret_cast<RegistrationTarget*>(inPtr);
  // Refused before anything is recorded, so such a call does not show in the count either.
  if (!target || !target->host) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *target->host;
  SimRegistration& r = host.registration;
  ++r.calls;
  r.receivedPointer = inPtr;
  // Null strings are stored as empty ones below, so this flag is the only trace of the difference.
  r.anyNullString = !inNameZ || !inMatchNameZ || !inCategoryZ || !inEntryPointNameZ || !inSupportURLZ;
  r.name = inNameZ ? Text(inNameZ) : "";
  r.matchName = inMatchNameZ ? Text(inMatchNameZ) : "";
  r.category = inCategoryZ ? Text(inCategoryZ) : "";
  r.entryPoint = inEntryPointNameZ ? Text(inEntryPointNameZ) : "";
  r.kind = inType;
  r.apiMajor = inApiVersionMajor;
  r.apiMinor = inApiVersionMinor;
  r.reservedInfo = inReservedInfo;
  r.supportUrl = inSupportURLZ ? Text(inSupportURLZ) : "";
  // Asked last: even when the gate answers with an error, the record already holds what the module
  // sent.
  return HostGate(host, "register");
}

A_long TimeOfFrame(A_long frame, A_long timeStep) {
  // Multiplied in 64 bits and then clamped. With a 32-bit A_long, frame 100000 at step 100000
  // gives 10000000000, which becomes 2147483647 instead of wrapping around.
  const int64_t t = static_cast<int64_t>(frame) * timeStep;
  return static_cast<A_long>(std::clamp<int64_t>(t, std::numeric_limits<A_long>::min(),
                                                 std::numeric_limits<A_long>::max()));
}

// The entry at index 0, put there by OpenHost and again by SendCommand before a parameter setup,
// so that the module's own parameters start at index 1.
SimParam InputLayerParam() {
  SimParam input;
  input.def.param_type = PF_Param_LAYER;
  return input;
}

// Runs EffectMain for a prepared call; nothing may escape the module.
PF_Err CallModule(SimHost& host, SimCall& call, PF_Cmd cmd, PF_OutData& outData, void* extra,
                  PF_ParamDef** params, PF_LayerDef* output) {
  // Declared outside the try block, so it is still open while the handler records the fault, and
  // it closes on either way out.
  CurrentCallScope scope(&call);
  try {
    return host.effectMain(cmd, &call.inData, &outData, params, output, extra);
  } catch (...) {
    RecordBookFault(host, "an exception left EffectMain for command " + std::to_string(cmd));
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The parameter types that hold a single number. SetParamValue and SetParamValueAt refuse the
// rest, such as layers and groups.
bool IsValueParam(PF_ParamType type) {
  return type == PF_Param_POPUP || type == PF_Param_CHECKBOX || type == PF_Param_SLIDER ||
         type == PF_Param_FLOAT_SLIDER || type == PF_Param_ANGLE;
}

}  // namespace

SimHost::~SimHost() {
  // The deleters live in the module, so they run before it is unloaded.
  for (auto& [data, deleter] : heldPreRenderData) {
    // Entries without data or without a deleter have nothing to run and are just dropped by the
    // clear below.
    if (data && deleter) deleter(data);
  }
  heldPreRenderData.clear();
  pool.reset();
}

// Fills in_data afresh from the host's settings for one call. The call must stay at its address
// until the command returns, because effect_ref points at it.
void PrepareCall(SimHost& host, SimCall& call) {
  call.host = &host;
  PF_InData& in = call.inData;
  // Every field not set below reaches the effect as zero or null.
  std::memset(&in, 0, sizeof(in));
  in.inter = kSimInteract;
  in.utils = &kSimUtils;
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(&call);
  in.version_major = 13;
  in.version_minor = 29;
  in.current_time = TimeOfFrame(host.settings.frame, host.settings.timeStep);
  in.time_step = host.settings.timeStep;
  in.total_time = 0;
  in.time_scale = host.settings.timeScale;
  in.downsample_x = host.settings.downsampleX;
  in.downsample_y = host.settings.downsampleY;
  // Looked up with find, since operator[] would add an empty layer under that name. Without an
  // input layer, width and height stay 0; with one they are its full size, whatever the
  // downsampling.
  const auto input = host.layers.find(host.inputLayer);
  if (input != host.layers.end()) {
    in.width = input->second.width;
    in.height = input->second.height;
  }
  in.pica_basicP = &kSimBasicSuite;
}

// Each step needs the one before it: the PiPL names the entry point, the library supplies it, and
// registration must agree with the PiPL before any command is sent. Every early return destroys
// the half-built host, which also releases the library if it was loaded.
std::unique_ptr<SimHost> OpenHost(const std::string& modulePath, std::string& error,
                                  int threadCount) {
  auto host = std::make_unique<SimHost>();
  host->modulePath = modulePath;
  const std::string refused = "cannot use module " + modulePath + ": ";
  std::string reason;
  // The PiPL first: a file without one is not loaded at all. On Windows it is
  // the module's resource (read without running any of its code), elsewhere
  // a file beside the module.
#ifdef _WIN32
  const bool havePipl = ReadPiplResource(modulePath, host->pipl, reason);
#else
  const bool havePipl = ReadPiplFile(PiplPathForModule(modulePath), host->pipl, reason);
#endif
  if (!havePipl) {
    error = refused + reason;
    return nullptr;
  }
  host->library = OpenLibrary(modulePath, reason);
  if (!host->library) {
    error = refused + reason;
    return nullptr;
  }
  host->effectMain = reinterpret_cast<PF_EffectMainFunc>(
      FindLibrarySymbol(host->library.get(), host->pipl.entryPoint.c_str()));
  if (!host->effectMain) {
    error = refused + "its PiPL entry point \"" + host->pipl.entryPoint + "\" is not exported";
    return nullptr;
  }
  host->pluginDataEntry = reinterpret_cast<PF_PluginDataEntryFunc2>(
      FindLibrarySymbol(host->library.get(), "PluginDataEntryFunction2"));
  if (!host->pluginDataEntry) {
    error = refused + "PluginDataEntryFunction2 is not exported";
    return nullptr;
  }
  host->params.push_back(InputLayerParam());
  host->pool = CreateRowPool(threadCount);

  const PF_Err err = RegisterModule(*host);
  if (err != PF_Err_NONE) {
    error = refused + "registration failed with error " + std::to_string(err);
    return nullptr;
  }
  const SimRegistration& r = host->registration;
  // Only the match name and the entry point must agree; the display name and the category are
  // recorded but not compared.
  if (r.matchName != host->pipl.matchName || r.entryPoint != host->pipl.entryPoint) {
    error = refused + "it registers as \"" + r.matchName + "\" with entry point \"" + r.entryPoint +
            "\" but its PiPL says \"" + host->pipl.matchName + "\" and \"" +
            host->pipl.entryPoint + "\"";
    return nullptr;
  }
  // Global setup, whose flags must be the PiPL's.
  PF_OutData outData;
  // Zeroed so that flags the module leaves unset compare as 0 with the PiPL's.
  std::memset(&outData, 0, sizeof outData);
  SimCall call;
  PrepareCall(*host, call);
  const PF_Err setupErr = CallModule(*host, call, PF_Cmd_GLOBAL_SETUP, outData, nullptr, nullptr, nullptr);
  if (setupErr != PF_Err_NONE) {
    error = refused + "global setup failed with error " + std::to_string(setupErr);
    return nullptr;
  }
  // Kept for CommandAllowed, which checks every smart-render command against them.
  host->globalFlags = outData.out_flags;
  host->globalFlags2 = outData.out_flags2;
  if (static_cast<uint32_t>(outData.out_flags) != host->pipl.globalFlags ||
      static_cast<uint32_t>(outData.out_flags2) != host->pipl.globalFlags2) {
    error = refused + "global setup returns flags " + Hex(static_cast<uint32_t>(outData.out_flags)) + " and " +
            Hex(static_cast<uint32_t>(outData.out_flags2)) + " but its PiPL says " + Hex(host->pipl.globalFlags) +
            " and " + Hex(host->pipl.globalFlags2);
    return nullptr;
  }
  // The books start with the first command; registration and global setup are not in them.
  host->books = SimBooks{};
  return host;
}

// Returns the module's own result. An error from RecordRegistration goes to the module, and
// reaches the caller only if the module passes it on.
PF_Err RegisterModule(SimHost& host) {
  // The pointer is kept only as a value to compare; the target lives for the call.
  RegistrationTarget target{&host};
  host.registration.sentPointer = reinterpret_cast<PF_PluginDataPtr>(&target);
  const PF_Err err = host.pluginDataEntry(host.registration.sentPointer, RecordRegistration,
                                          &kSimBasicSuite, "Velund simulated host", "1.0");
  return err;
}

void SetThreadCount(SimHost& host, int threadCount) {
  // The old pool is let go first; assignment alone would build the new one while the old still
  // existed.
  host.pool.reset();
  host.pool = CreateRowPool(threadCount);
}

int ThreadCount(const SimHost& host) { return host.pool ? RowPoolThreadCount(*host.pool) : 0; }

// Only the two smart-render commands are checked; all others pass. The first unmet condition
// becomes the reason: at depth 16 a module needs both the smart-render and the deep-colour flag,
// at depth 8 only the first.
bool CommandAllowed(SimHost& host, PF_Cmd cmd) {
  if (cmd != PF_Cmd_SMART_PRE_RENDER && cmd != PF_Cmd_SMART_RENDER) return true;
  std::string reason;
  const int depth = host.settings.bitDepth;
  if (!(host.globalFlags2 & PF_OutFlag2_SUPPORTS_SMART_RENDER))
    reason = "the module does not declare smart render";
  else if (depth == 16 && !(host.globalFlags & PF_OutFlag_DEEP_COLOR_AWARE))
    reason = "the module does not declare 16-bit worlds";
  else if (depth == 32 && !(host.globalFlags2 & PF_OutFlag2_FLOAT_COLOR_AWARE))
    reason = "the module does not declare float worlds";
  if (reason.empty()) return true;
  // Commands may run on several threads, so the shared list of refusals is changed under the lock.
  std::lock_guard<std::mutex> lock(host.mutex);
  host.books.refusals.push_back("command " + std::to_string(cmd) + " not sent: " + reason);
  return false;
}

// A refused command returns before the parameter list, outData or the module is touched.
PF_Err SendCommand(SimHost& host, PF_Cmd cmd, PF_OutData& outData, void* extra,
                   PF_ParamDef** params, PF_LayerDef* output) {
  if (!CommandAllowed(host, cmd)) return PF_Err_INVALID_CALLBACK;
  // Cleared before the call, because the module adds its parameters while the call runs. Without
  // this a second setup would append to the first one's list.
  if (cmd == PF_Cmd_PARAMS_SETUP) {
    host.params.clear();
    host.params.push_back(InputLayerParam());
  }
  SimCall call;
  PrepareCall(host, call);
  const PF_Err err = CallModule(host, call, cmd, outData, extra, params, output);
  // Taken over only on success; after a failed setup the count from the last successful one stays.
  if (cmd == PF_Cmd_PARAMS_SETUP && err == PF_Err_NONE) host.numParams = outData.num_params;
  return err;
}

// Unlike CallModule this catches nothing: an exception from fn reaches the caller. CommandAllowed
// is not asked either.
PF_Err CallAsEffect(SimHost& host, PF_OutData& outData,
                    const std::function<PF_Err(PF_InData*, PF_OutData*)>& fn) {
  SimCall call;
  PrepareCall(host, call);
  CurrentCallScope scope(&call);
  return fn(&call.inData, &outData);
}

// Starts at 1 because index 0 is the input layer. Group ends are skipped, so a group's name finds
// its start, and among equal names the lowest index wins.
PF_ParamIndex FindParam(const SimHost& host, const std::string& name) {
  for (size_t i = 1; i < host.params.size(); ++i) {
    const PF_ParamDef& def = host.params[i].def;
    if (def.param_type != PF_Param_GROUP_END && name == def.name) return static_cast<PF_ParamIndex>(i);
  }
  return -1;
}

// Also drops the values set for single frames, so call it before SetParamValueAt. After 5 at frame
// 3, setting 2 here makes frame 3 use 2 as well. The value is stored without a range check.
bool SetParamValue(SimHost& host, PF_ParamIndex index, double value) {
  if (index <= 0 || index >= static_cast<PF_ParamIndex>(host.params.size())) return false;
  SimParam& param = host.params[static_cast<size_t>(index)];
  if (!IsValueParam(param.def.param_type)) return false;
  param.value = value;
  param.frameValues.clear();
  return true;
}

bool SetParamValueAt(SimHost& host, PF_ParamIndex index, A_long frame, double value) {
  if (index <= 0 || index >= static_cast<PF_ParamIndex>(host.params.size())) return false;
  SimParam& param = host.params[static_cast<size_t>(index)];
  if (!IsValueParam(param.def.param_type)) return false;
  // Replaces an earlier value for this frame; other frames keep theirs, or the common value.
  param.frameValues[frame] = value;
  return true;
}

// Stores the name, not the layer, so a layer replaced later through AddLayer needs no new choice.
// For index 0 the name goes to host.inputLayer, where PrepareCall looks it up, and not into the
// parameter entry.
bool ChooseLayer(SimHost& host, PF_ParamIndex index, const std::string& layerName) {
  if (!layerName.empty() && host.layers.find(layerName) == host.layers.end()) return false;
  if (index == 0) {
    host.inputLayer = layerName;
    return true;
  }
  if (index < 0 || index >= static_cast<PF_ParamIndex>(host.params.size())) return false;
  SimParam& param = host.params[static_cast<size_t>(index)];
  if (param.def.param_type != PF_Param_LAYER) return false;
  param.layer = layerName;
  return true;
}

// A replaced layer keeps its map slot and therefore its address, which is what cache entries are
// matched by. Worlds made from the old pixels must go, or they would pass for the new layer's.
void AddLayer(SimHost& host, const std::string& name, SimLayer layer) {
  SimLayer& slot = host.layers[name];
  if (host.keptWorlds) {
    auto& entries = host.keptWorlds->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&slot](const SimWorldCache::Entry& e) { return e.layer == &slot; }),
                  entries.end());
  }
  slot = std::move(layer);
}

void KeepLayerWorlds(SimHost& host) {
  // A repeated call keeps the existing cache and its worlds.
  if (!host.keptWorlds) host.keptWorlds = std::make_shared<SimWorldCache>();
}

void SetFaults(SimHost& host, const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(host.mutex);
  host.faults = plan;
}

// Returns a copy made under the lock, so the caller can read it while commands go on recording.
SimBooks Books(const SimHost& host) {
  std::lock_guard<std::mutex> lock(host.mutex);
  return host.books;
}

void ResetBooks(SimHost& host) {
  std::lock_guard<std::mutex> lock(host.mutex);
  host.books = SimBooks{};
}

// Checks a copy, so the lock is not held during the check.
std::vector<std::string> BookProblems(const SimHost& host) { return BookProblems(Books(host)); }
