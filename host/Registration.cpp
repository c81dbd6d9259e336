// Registration: tells the host the effect's names, entry point, kind and API version.
#include "host/Exports.h"
#include "host/Identity.h"

namespace {
const A_u_char* Bytes(const char* text) { return reinterpret_cast<const A_u_char*>(text); }
}  // namespace

extern "C" PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                           PF_PluginDataCB2 inPluginDataCallBackPtr,
                                           SPBasicSuite* /*inSPBasicSuitePtr*/,
                                           const char* /*inHostName*/,
                                           const char* /*inHostVersion*/) {
  // A host that hands no callback cannot be told anything.
  if (!inPluginDataCallBackPtr) return PF_Err_INVALID_CALLBACK;
  return inPluginDataCallBackPtr(inPtr, Bytes(kEffectName), Bytes(kEffectMatchName),
                                 Bytes(kEffectCategory), Bytes(kEffectEntryPointName),
                                 kEffectKind, kEffectApiMajor, kEffectApiMinor,
                                 kRegistrationReservedInfo, Bytes(kEffectSupportUrl));
}
