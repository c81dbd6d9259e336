// The in_data callbacks: parameters, the abort check and the formatter.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>

#include "sim/SimCall.h"

namespace {

// Starts null on each thread and is written only by CurrentCallScope, so a thread outside any
// scope has no current call.
thread_local SimCall* tCurrentCall = nullptr;

A_long ClampToLong(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<A_long>::min())) return std::numeric_limits<A_long>::min();
  if (v >= static_cast<double>(std::numeric_limits<A_long>::max())) return std::numeric_limits<A_long>::max();
  return static_cast<A_long>(std::lround(v));
}

// Longest string the host copies from the module (choice lists are short).
constexpr size_t kMaxModuleString = 1 << 16;

// Null is accepted and leaves `out` empty; false is returned only when no terminator lies within
// the limit.
bool CopyModuleString(const char* text, std::string& out) {
  out.clear();
  if (!text) return true;
  const void* end = std::memchr(text, 0, kMaxModuleString);
  // A string longer than the limit is taken as garbage, not read further.
  // (memchr may stop early at the terminator; it never reads past it.)
  if (!end) return false;
  out.assign(text, static_cast<const char*>(end) - text);
  return true;
}

// Integer division drops the part within a frame: time 250 at step 100 is frame 2. A zero or
// negative step gives frame 0 instead of dividing by it.
A_long FrameAt(A_long time, A_long timeStep) { return timeStep > 0 ? time / timeStep : 0; }

// A value set for this exact frame wins; otherwise the parameter's constant value is used. There
// is no interpolation between frames.
void ApplyValue(const SimParam& param, A_long frame, PF_ParamDef& def) {
  const auto found = param.frameValues.find(frame);
  const double v = found != param.frameValues.end() ? found->second : param.value;
  switch (def.param_type) {
    case PF_Param_POPUP: def.u.pd.value = ClampToLong(v); break;
    case PF_Param_CHECKBOX: def.u.bd.value = ClampToLong(v); break;
    case PF_Param_SLIDER: def.u.sd.value = ClampToLong(v); break;
    case PF_Param_FLOAT_SLIDER: def.u.fs_d.value = v; break;
    // Angles are 16.16 fixed point in the record and plain degrees in the host: 45.5 becomes
    // 2981888. AddParam divides by the same factor.
    case PF_Param_ANGLE: def.u.ad.value = ClampToLong(v * 65536.0); break;
    default: break;
  }
}

// "a <= b <= c ...", false for any NaN.
template <typename T>
bool InOrder(std::initializer_list<T> values) {
  // Pointing into the list is fine because its array lives until the call returns. Equal
  // neighbours pass: 0, 0, 50, 100, 100 is in order.
  const T* previous = nullptr;
  for (const T& v : values) {
    if (!(v == v)) return false;
    if (previous && !(*previous <= v)) return false;
    previous = &v;
  }
  return true;
}

// What a real host refuses in a definition, beyond its type: a name that
// fills its field, a disk ID already taken, a popup whose item count is not
// its choice string's, slider ranges out of order. "" when none of these.
std::string DefinitionFault(const SimHost& host, const PF_ParamDef& def, const std::string& choices) {
  // The definition is not appended yet, so the current size is the index it would get.
  const std::string index = "parameter " + std::to_string(host.params.size());
  // Must come first: the messages below read the name as a C string and rely on its terminator.
  if (!std::memchr(def.name, 0, sizeof(def.name)))
    return index + ": its name fills the " + std::to_string(sizeof(def.name)) + "-byte field without a terminating zero";
  const std::string named = index + " \"" + def.name + "\"";
  // Starts at 1, so parameter 0's ID is not compared.
  for (size_t i = 1; i < host.params.size(); ++i) {
    if (host.params[i].def.uu.id == def.uu.id)
      return named + ": disk ID " + std::to_string(def.uu.id) + " is already used by parameter " + std::to_string(i);
  }
  switch (def.param_type) {
    case PF_Param_POPUP: {
      // Items are separated by bars: "A|B|C" has two bars and so three items. An empty string
      // counts as one item.
      const long items = static_cast<long>(std::count(choices.begin(), choices.end(), '|')) + 1;
      if (items != def.u.pd.num_choices)
        return named + ": " + std::to_string(def.u.pd.num_choices) + " choices declared, " + std::to_string(items) +
               " in its choice string";
      break;
    }
    case PF_Param_SLIDER: {
      const PF_SliderDef& d = def.u.sd;
      if (!InOrder<A_long>({d.valid_min, d.slider_min, d.dephault, d.slider_max, d.valid_max}))
        return named + ": slider range out of order (valid min <= slider min <= default <= slider max <= valid max)";
      break;
    }
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& d = def.u.fs_d;
      if (!InOrder<float>({d.valid_min, d.slider_min, d.dephault, d.slider_max, d.valid_max}))
        return named + ": slider range out of order (valid min <= slider min <= default <= slider max <= valid max)";
      break;
    }
    default: break;
  }
  return "";
}

// Validates a definition completely before appending it, so a refused one leaves the parameter
// list unchanged. The gate runs before the argument checks, so calls with bad arguments are
// counted too.
PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "add_param")) return err;
  if (!def) return PF_Err_BAD_CALLBACK_PARAM;
  // Appending is all this host offers: -1 or the next free index.
  if (index != -1 && index != static_cast<PF_ParamIndex>(host.params.size())) return PF_Err_INVALID_INDEX;

  SimParam param;
  std::memcpy(&param.def, def, sizeof(PF_ParamDef));  // every byte, as the module left it
  bool ok = true;
  switch (def->param_type) {
    case PF_Param_POPUP:
      ok = CopyModuleString(def->u.pd.u.namesptr, param.choices);
      // The text now lives in param.choices, so the module's pointer is not kept. CheckoutParam
      // supplies the host's pointer instead.
      param.def.u.pd.u.namesptr = nullptr;
      param.value = def->u.pd.value;
      break;
    case PF_Param_CHECKBOX:
      ok = CopyModuleString(def->u.bd.u.nameptr, param.checkboxLabel);
      param.def.u.bd.u.nameptr = nullptr;
      param.value = def->u.bd.value;
      break;
    case PF_Param_SLIDER: param.value = def->u.sd.value; break;
    case PF_Param_FLOAT_SLIDER: param.value = def->u.fs_d.value; break;
    case PF_Param_ANGLE: param.value = def->u.ad.value / 65536.0; break;
    case PF_Param_LAYER:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END: break;
    default: return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  if (!ok) return PF_Err_BAD_CALLBACK_PARAM;
  // Runs before the append, otherwise the new parameter's disk ID would clash with itself.
  const std::string fault = DefinitionFault(host, *def, param.choices);
  if (!fault.empty()) {
    RecordBookFault(host, "add_param refused " + fault);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  host.params.push_back(std::move(param));
  return PF_Err_NONE;
}

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long /*time_scale*/, PF_ParamDef* def) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "checkout_param")) return err;
  if (!def) return PF_Err_BAD_CALLBACK_PARAM;
  if (index < 0 || index >= static_cast<PF_ParamIndex>(host.params.size())) return PF_Err_INVALID_INDEX;

  const SimParam& param = host.params[static_cast<size_t>(index)];
  *def = param.def;
  // The strings stay the host's own, valid until the next parameter setup.
  if (def->param_type == PF_Param_POPUP) def->u.pd.u.namesptr = param.choices.c_str();
  if (def->param_type == PF_Param_CHECKBOX) def->u.bd.u.nameptr = param.checkboxLabel.c_str();
  // The stored definition holds the value from setup; this overwrites it with the one for the
  // requested frame.
  ApplyValue(param, FrameAt(what_time, time_step), *def);

  // Taken only after the gate, which locks the same mutex itself. Failed checkouts return earlier
  // and so leave nothing outstanding.
  std::lock_guard<std::mutex> lock(host.mutex);
  ++host.books.paramCheckouts[index];
  // Records are keyed by their address. Reusing one before check-in is noted as a fault, but the
  // checkout still succeeds and the newer index replaces the old one.
  if (!host.books.outstandingParams.emplace(def, index).second) {
    // Pushed directly because RecordBookFault would lock the mutex already held here.
    host.books.faults.push_back("parameter " + std::to_string(index) +
                                " checked out into a record still checked out");
    host.books.outstandingParams[def] = index;
  }
  return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* def) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    const auto found = host.books.outstandingParams.find(def);
    if (found != host.books.outstandingParams.end()) {
      known = true;
      ++host.books.paramCheckins[found->second];
      host.books.paramCheckinOrder.push_back(found->second);
      // Erased last, since the counts above still read the index through `found`. A second
      // check-in of the same record then lands in the fault branch.
      host.books.outstandingParams.erase(found);
    } else {
      host.books.faults.push_back("check-in of a parameter record not checked out (checked in twice?)");
    }
  }
  // The check-in above stands even when the call is made to fail.
  if (const PF_Err err = HostGate(host, "checkin_param")) return err;
  return known ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err Abort(PF_ProgPtr effect_ref) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "abort")) return err;
  // A call failed by the gate does not count as a poll. With a limit of 3, polls 1 to 3 pass and
  // the fourth cancels; 0 cancels at the first, and a negative limit turns this off.
  const long polls = ++host.abortPolls;
  const long after = host.cancelAfterPolls.load();
  if (host.cancel.load() || (after >= 0 && polls > after)) return PF_Interrupt_CANCEL;
  return PF_Err_NONE;
}

// Writes into a message buffer of the host's fixed size, never past it. A
// message that does not fit is a fault of the effect's (the books name it),
// not something to cut silently.
A_long Sprintf(A_char* buffer, const A_char* format, ...) {
  // There is no effect_ref here. Without a current call the text is still formatted, but nothing
  // is counted or recorded.
  SimCall* call = CurrentCall();
  if (call) {
    if (HostGate(*call->host, "sprintf") != PF_Err_NONE) return -1;
  }
  if (!buffer || !format) return -1;
  constexpr size_t kSize = PF_MAX_EFFECT_MSG_LEN + 1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kSize, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // vsnprintf returns the full length without the terminator, so a length equal to kSize is
  // already one too many. The return value is then the length actually kept.
  if (n >= static_cast<int>(kSize)) {
    if (call)
      RecordBookFault(*call->host, "a message of " + std::to_string(n) + " characters does not fit return_msg (" +
                                       std::to_string(kSize - 1) + " at most)");
    return static_cast<A_long>(kSize - 1);
  }
  return n;
}

}  // namespace

const PF_InteractCallbacks kSimInteract = {CheckoutParam, CheckinParam, AddParam, Abort};
PF_UtilCallbacks kSimUtils = {{Sprintf}};

// The old call is saved before the new one is set, so nested scopes must end in reverse order, as
// automatic objects do.
CurrentCallScope::CurrentCallScope(SimCall* call) : previous(tCurrentCall) { tCurrentCall = call; }
CurrentCallScope::~CurrentCallScope() { tCurrentCall = previous; }

SimCall* CurrentCall() { return tCurrentCall; }

// Null means the reference is unusable, either because the tag does not match or because no host
// is attached; the callbacks turn that into PF_Err_BAD_CALLBACK_PARAM.
SimCall* CallFromRef(PF_ProgPtr effect_ref) {
  SimCall* call = reinterpret_cast<SimCall*>(effect_ref);
  if (!call || call->magic != SimCall::kMagic || !call->host) return nullptr;
  return call;
}

void RecordBookFault(SimHost& host, const std::string& what) {
  std::lock_guard<std::mutex> lock(host.mutex);
  host.books.faults.push_back(what);
}

// Takes the host's mutex, so callers must not hold it. The count rises even for a call that then
// fails.
PF_Err HostGate(SimHost& host, const char* operation) {
  FaultAction action = FaultAction::ReturnError;
  PF_Err error = PF_Err_NONE;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    const long total = ++host.books.totalCalls;
    const long mine = ++host.books.calls[operation];
    if (host.logCalls) host.books.callLog.emplace_back(operation);
    const FaultPlan& plan = host.faults;
    // An empty operation compares the plan with the total over all calls; a named one uses only
    // that operation's own count.
    const bool fires = plan.operation.empty() ? FaultFires(plan, total)
                                              : (plan.operation == operation && FaultFires(plan, mine));
    if (!fires) return PF_Err_NONE;
    action = plan.action;
    const long count = plan.operation.empty() ? total : mine;
    // With failAt 3, error 500 and errorStep 2, call 5 yields 504.
    error = static_cast<PF_Err>(plan.error + (count - plan.failAt) * plan.errorStep);
  }
  switch (action) {
    // Cast so that the thrown type is exactly A_Err, which is what a handler for that type
    // matches.
    case FaultAction::ThrowError: throw static_cast<A_Err>(error);
    case FaultAction::ThrowOther: throw std::runtime_error(std::string("injected fault in ") + operation);
    case FaultAction::ReturnError: break;
  }
  return error;
}
