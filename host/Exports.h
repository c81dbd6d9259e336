// The module's only two exported functions. Everything else in the module is
// hidden (compiled with hidden visibility and cut by the linker's version script).
#pragma once

#include "api/AeApi.h"

#define VELUND_EXPORT __attribute__((visibility("default")))

extern "C" {

VELUND_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                              PF_PluginDataCB2 inPluginDataCallBackPtr,
                                              SPBasicSuite* inSPBasicSuitePtr,
                                              const char* inHostName, const char* inHostVersion);

VELUND_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"
