// Holds one acquired host suite for the length of a block. A suite that
// cannot be acquired sets the host's error flag and message (when out_data is
// given) and throws A_Err_MISSING_SUITE; the effect's entry point turns that
// into its result.
#pragma once

#include "api/AeApi.h"

template <typename Suite>
struct SuiteScope {
  const Suite* suite = nullptr;
  SPBasicSuite* basic = nullptr;
  const char* name = nullptr;
  A_long version = 0;

  SuiteScope(PF_InData* inData, const char* suiteName, A_long suiteVersion, PF_OutData* outData)
      : basic(inData ? inData->pica_basicP : nullptr), name(suiteName), version(suiteVersion) {
    const void* acquired = nullptr;
    // A host without a basic suite is treated like one that refuses the suite.
    const A_Err err = (basic && basic->AcquireSuite) ? basic->AcquireSuite(name, version, &acquired)
                                                     : static_cast<A_Err>(A_Err_MISSING_SUITE);
    if (err == A_Err_NONE && acquired) {
      suite = static_cast<const Suite*>(acquired);
      return;
    }
    // An "acquired" suite without a function table cannot be used: give it back.
    if (err == A_Err_NONE) Release();
    if (outData) {
      outData->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
      if (inData && inData->utils && inData->utils->ansi.sprintf)
        inData->utils->ansi.sprintf(outData->return_msg, "Not able to acquire AEFX Suite.");
    }
    throw static_cast<A_Err>(A_Err_MISSING_SUITE);
  }

  ~SuiteScope() {
    if (suite) Release();
  }

  SuiteScope(const SuiteScope&) = delete;
  SuiteScope& operator=(const SuiteScope&) = delete;
  SuiteScope(SuiteScope&&) = delete;
  SuiteScope& operator=(SuiteScope&&) = delete;

  const Suite* Get() const { return suite; }

  // The release's result is ignored, and so is anything the host throws from
  // it: this runs in a destructor, where an exception would end the process.
  void Release() noexcept {
    if (!basic || !basic->ReleaseSuite) return;
    try {
      (void)basic->ReleaseSuite(name, version);
    } catch (...) {
    }
  }
};
