// The render pass of the smart-render protocol.
#pragma once

#include "host/AeApi.h"

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
