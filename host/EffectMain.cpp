// The command entry point: dispatch of the five commands the effect answers,
// all of it inside the exception boundary.
#include "host/About.h"
#include "host/ErrorBoundary.h"
#include "host/Exports.h"
#include "host/Params.h"
#include "host/PreRender.h"
#include "host/SmartRender.h"

namespace {

// The command decides what extra points to, so each cast below holds only under its own case: a
// PF_PreRenderExtra for smart pre-render, a PF_SmartRenderExtra for smart render.
PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(out_data);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data, params, output);
    case PF_Cmd_SMART_PRE_RENDER:
      return SmartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    // A command with no case is answered with PF_Err_NONE and touches neither out_data nor extra.
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

// The lambda borrows the arguments by reference, which holds because RunGuarded calls it before
// returning.
extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                             PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return RunGuarded([&] { return Dispatch(cmd, in_data, out_data, params, output, extra); });
}
