#include "host/About.h"

#include "host/Identity.h"

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  // The host's formatter writes into its own bounded message buffer; its
  // result says nothing we could act on.
  if (in_data && out_data && in_data->utils && in_data->utils->ansi.sprintf) {
    (void)in_data->utils->ansi.sprintf(out_data->return_msg, "%s v%d.%d.%d\r\r%s", kEffectName,
                                       kEffectMajorVersion, kEffectMinorVersion,
                                       kEffectFixVersion, kEffectDescription);
  }
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_OutData* out_data) {
  if (!out_data) return PF_Err_NONE;
  out_data->my_version = kEffectVersion;
  out_data->out_flags = kGlobalOutFlags;
  out_data->out_flags2 = kGlobalOutFlags2;
  return PF_Err_NONE;
}
