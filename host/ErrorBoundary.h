// The one place where exceptions stop: the host's integer error comes back as
// the result, anything else as PF_Err_INTERNAL_STRUCT_DAMAGED.
#pragma once

#include "api/AeApi.h"

template <typename Body>
PF_Err RunGuarded(Body&& body) noexcept {
  try {
    return body();
  } catch (A_Err& err) {
    return err;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
