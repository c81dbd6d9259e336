// Fault injection: the k-th call of a host operation (counted over all
// operations, or over one named operation) fails, and named suites are refused.
#pragma once

#include <set>
#include <string>

#include "api/AeApi.h"

enum class FaultAction {
  ReturnError,  // the call does nothing and returns `error`
  ThrowError,   // the callback throws `error` as the host's integer error type
  ThrowOther    // the callback throws a standard exception (not an integer)
};

// Operation names: "register", "sprintf", "add_param", "checkout_param",
// "checkin_param", "abort", "checkout_layer", "AcquireSuite", "ReleaseSuite",
// "iterate_generic"; for the render "checkout_layer_pixels",
// "checkin_layer_pixels", "checkout_output", "PF_GetPixelFormat",
// "PF_GetLayerChannelCount", "PF_GetLayerChannelIndexedRefAndDesc",
// "PF_CheckoutLayerChannel", "PF_CheckinLayerChannel".
//
// Check-ins and releases take effect even when their call is made to fail:
// only the result changes, so the books still show what the effect did.
// The throwing actions unwind through the module; that is sound here because
// host and module are C++ built by the same toolchain. A throw out of a row
// callback is a fault of the effect in the books (a real host has no net
// there); the row pool stops the iteration with an error.
struct FaultPlan {
  long failAt = 0;            // 1-based number of the failing call; 0 = none
  std::string operation;      // empty: count over all operations
  bool andLater = false;      // every later call fails too
  PF_Err error = PF_Err_INTERNAL_STRUCT_DAMAGED;
  // Call failAt + n fails with error + n * errorStep, so that with andLater
  // each failure has its own code and the one the effect reports is known.
  PF_Err errorStep = 0;
  FaultAction action = FaultAction::ReturnError;

  std::set<std::string> refusedSuites;     // AcquireSuite fails for these names
  A_Err refusalError = A_Err_MISSING_SUITE;
};

// Whether call number `count` (1-based) of its counting scheme fails.
bool FaultFires(const FaultPlan& plan, long count);
