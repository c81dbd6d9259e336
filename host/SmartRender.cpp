#include "host/SmartRender.h"

// Not drawing yet: the render pass arrives in a later change.
PF_Err SmartRender(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                   PF_SmartRenderExtra* /*extra*/) {
  return PF_Err_NONE;
}
