// The render pass: gathers parameters, layers and channels and drives the mapping core.
#pragma once

#include "api/AeApi.h"

PF_Err SmartRender(PF_InData* inData, PF_OutData* outData, PF_SmartRenderExtra* extra);
