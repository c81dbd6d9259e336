// The two commands answered with constants: About and global setup.
#pragma once

#include "api/AeApi.h"

// Writes "<name> v0.5.0\r\r<description>" into out_data->return_msg.
PF_Err About(PF_InData* in_data, PF_OutData* out_data);

// Assigns (not ORs) the version and the global flags; reads nothing of in_data.
PF_Err GlobalSetup(PF_OutData* out_data);
