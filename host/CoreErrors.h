// The host's error code for each of the core's results.
#pragma once

#include "api/AeApi.h"
#include "core/CoreStatus.h"

inline PF_Err HostError(CoreStatus status) {
  return status == CoreStatus::Ok ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}
