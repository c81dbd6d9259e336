// Registration, About, global setup, the commands left alone, the exception
// boundary and the suite rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/ErrorBoundary.h"
#include "host/SuiteScope.h"
#include "tests/module/ModuleHost.h"

namespace {

// The opaque pointer must reach the callback exactly as the host sent it, since it is how the host
// recognises its own data.
TEST(Registration, PassesTheTenArgumentsAndReturnsTheCallbackResult) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  const SimRegistration& r = host->registration;
  EXPECT_EQ(r.calls, 1);
  EXPECT_NE(r.sentPointer, nullptr);
  EXPECT_EQ(r.receivedPointer, r.sentPointer);
  EXPECT_FALSE(r.anyNullString);
  EXPECT_EQ(r.name, "Quiro Velund");
  EXPECT_EQ(r.matchName, "QUIRO Velund");
  EXPECT_EQ(r.category, "Quiro");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  // The four bytes spell 'eFKT', the same kind that the PiPL carries.
  EXPECT_EQ(r.kind, 0x65464B54);
  EXPECT_EQ(r.apiMajor, 13);
  EXPECT_EQ(r.apiMinor, 29);
  EXPECT_EQ(r.reservedInfo, 8);
  EXPECT_EQ(r.supportUrl, "");

  // A failing callback's result comes back unchanged, after exactly one call.
  FaultPlan plan;
  // Opening the host has already registered the module once, so registration.calls reaches 2
  // below. The books do not hold that first call and show only the failing one.
  plan.operation = "register";
  plan.failAt = 1;
  plan.error = 0x4321;
  SetFaults(*host, plan);
  EXPECT_EQ(RegisterModule(*host), 0x4321);
  EXPECT_EQ(host->registration.calls, 2);
  EXPECT_EQ(Books(*host).calls["register"], 1);

  // No callback to call: refused rather than followed.
  EXPECT_EQ(host->pluginDataEntry(nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_INVALID_CALLBACK);
}

TEST(About, WritesNameVersionAndDescription) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  PF_OutData out = ClearOutData();
  // Filling the buffer with 'x' exposes a missing terminator. The version and flags get arbitrary
  // values so that any write to them by this command shows.
  std::memset(out.return_msg, 'x', sizeof(out.return_msg));
  out.my_version = 7;
  out.out_flags = 0x11;
  ASSERT_EQ(SendCommand(*host, PF_Cmd_ABOUT, out), PF_Err_NONE);
  EXPECT_STREQ(out.return_msg,
               "Quiro Velund v0.5.0\r\rMaps a texture layer onto a render through its Quiro-UVPass UV pass.");
  EXPECT_EQ(out.my_version, 7u);
  EXPECT_EQ(out.out_flags, 0x11);
  // The text is formatted by the host's own sprintf callback, in a single call.
  EXPECT_EQ(Books(*host).calls["sprintf"], 1);
}

TEST(GlobalSetup, AssignsVersionAndFlagsOverEarlierBits) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  PF_OutData out = ClearOutData();
  // All bits are set beforehand, so a module that merged its flags into the old ones instead of
  // assigning them would fail the exact comparisons. The parameter count and message are there to
  // be left alone.
  out.my_version = 0xFFFFFFFFu;
  out.out_flags = 0x7FFFFFFF;
  out.out_flags2 = -1;
  out.num_params = 99;
  std::strcpy(out.return_msg, "kept");
  ASSERT_EQ(SendCommand(*host, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  // 163841 is 0x28001, the value the PiPL test expects under eVER.
  EXPECT_EQ(out.my_version, 163841u);
  EXPECT_EQ(out.out_flags, 0x02000000);
  EXPECT_EQ(out.out_flags2, 0x08001408);
  EXPECT_EQ(out.num_params, 99);
  EXPECT_STREQ(out.return_msg, "kept");
  EXPECT_EQ(Books(*host).totalCalls, 0);
}

TEST(Dispatch, OtherCommandsSucceedAndTouchNothing) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  std::vector<PF_Cmd> commands = {2, 3, PF_Cmd_RENDER, 25, 26, 1000, -1};
  // Adds the whole run from 5 to 22; a command that occurs twice in the list is simply sent twice.
  for (PF_Cmd cmd = 5; cmd <= 22; ++cmd) commands.push_back(cmd);
  for (const PF_Cmd cmd : commands) {
    PF_OutData out, before;
    // Every byte gets a known pattern, padding included, so the memcmp afterwards catches a write
    // anywhere in the structure.
    std::memset(&out, 0xA5, sizeof(out));
    std::memcpy(&before, &out, sizeof(out));
    EXPECT_EQ(SendCommand(*host, cmd, out), PF_Err_NONE) << cmd;
    EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0) << cmd;
  }
  EXPECT_EQ(Books(*host).totalCalls, 0);
}

// A host callback that throws unwinds through the module (both sides are C++
// from one toolchain) into its exception boundary.
struct ThrowCase {
  // The thrown value matters only for ThrowError, where it must come back unchanged. ThrowOther
  // rows leave it at 0 and expect the fixed internal error.
  const char* operation;
  PF_Cmd command;
  FaultAction action;
  PF_Err thrown;
  PF_Err expected;
};

TEST(ExceptionBoundary, IntegerErrorsComeBackAsIsEverythingElseAs512) {
  const ThrowCase cases[] = {
      {"add_param", PF_Cmd_PARAMS_SETUP, FaultAction::ThrowError, 77, 77},
      {"add_param", PF_Cmd_PARAMS_SETUP, FaultAction::ThrowError, A_Err_MISSING_SUITE, 13},
      {"add_param", PF_Cmd_PARAMS_SETUP, FaultAction::ThrowOther, 0, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"sprintf", PF_Cmd_ABOUT, FaultAction::ThrowError, 1234, 1234},
      {"sprintf", PF_Cmd_ABOUT, FaultAction::ThrowOther, 0, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"checkout_layer", PF_Cmd_SMART_PRE_RENDER, FaultAction::ThrowError, -5, -5},
      {"checkout_param", PF_Cmd_SMART_PRE_RENDER, FaultAction::ThrowOther, 0, PF_Err_INTERNAL_STRUCT_DAMAGED},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " / " + std::to_string(c.expected));
    auto host = OpenTestHost();
    ASSERT_TRUE(host);
    PF_OutData out = ClearOutData();
    // The pre-render needs declared parameters. They are set up before the fault is armed, so the
    // failure falls on the command under test.
    if (c.command == PF_Cmd_SMART_PRE_RENDER) {
      ASSERT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), 0);
    }
    FaultPlan plan;
    plan.operation = c.operation;
    plan.failAt = 1;
    plan.action = c.action;
    plan.error = c.thrown;
    SetFaults(*host, plan);
    PF_Err err = 0;
    if (c.command == PF_Cmd_SMART_PRE_RENDER) {
      PF_RenderRequest request{};
      request.rect = {0, 0, 10, 10};
      SimPreRenderOutcome outcome = RunPreRender(*host, request, out);
      err = outcome.err;
      // After a throw no render data may be handed over, since the host would otherwise hold a
      // pointer from an unfinished pre-render.
      EXPECT_EQ(outcome.output.pre_render_data, nullptr);
    } else {
      err = SendCommand(*host, c.command, out);
    }
    EXPECT_EQ(err, c.expected);
    EXPECT_TRUE(BookProblems(*host).empty());  // nothing escaped EffectMain
  }
}

// The suite rule, on the real SuiteScope and boundary against the simulated host.
struct SuiteCase {
  // The refusal error is used only when refuse is set. The other way to fail is a suite name the
  // host does not know.
  const char* name;
  bool refuse;          // refused by the host (else simply not served)
  A_Err refusalError;
  bool withOutData;
};

TEST(SuiteScope, AMissingSuiteGives13WithFlagAndMessageAndReleasesEarlierOnes) {
  const SuiteCase cases[] = {
      {"PF Unserved Suite", false, 0, true},         // not served by this host
      {kPFIterate8Suite, true, A_Err_MISSING_SUITE, true},
      {kPFIterate8Suite, true, 0x5001, true},        // any refusal becomes 13
      {kPFIterate8Suite, true, 0x5001, false},       // no out_data: no flag, no message
  };
  for (const SuiteCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.withOutData ? " with out_data" : " without"));
    auto host = OpenTestHost();
    ASSERT_TRUE(host);
    FaultPlan plan;
    if (c.refuse) {
      plan.refusedSuites = {c.name};
      plan.refusalError = c.refusalError;
    }
    PF_OutData out = ClearOutData();
    // An earlier flag and message, to show what the failing scope adds, replaces or leaves alone.
    out.out_flags = 0x02000001;
    std::strcpy(out.return_msg, "earlier");
    bool reachedEnd = false;
    const PF_Err err = CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData* outData) -> PF_Err {
      // The guard sits inside the callback, outside the scopes. The exception from the failing
      // scope first unwinds second and then first, releasing both suites, and only then becomes
      // the returned error code.
      return RunGuarded([&]() -> PF_Err {
        PF_OutData* given = c.withOutData ? outData : nullptr;
        // Two scopes that succeed (before the refusal takes effect), then the failing one.
        SuiteScope<PF_Iterate8Suite2> first(in, kPFIterate8Suite, kPFIterate8SuiteVersion2, given);
        SuiteScope<PF_Iterate8Suite2> second(in, kPFIterate8Suite, kPFIterate8SuiteVersion2, given);
        EXPECT_NE(first.Get(), nullptr);
        // Armed only now because three of the cases refuse the very suite that the first two
        // scopes acquire.
        SetFaults(*host, plan);
        SuiteScope<PF_Iterate8Suite2> failing(in, c.name, kPFIterate8SuiteVersion2, given);
        // Never reached: a scope that cannot get its suite throws from its constructor.
        reachedEnd = true;
        return PF_Err_NONE;
      });
    });
    EXPECT_EQ(err, A_Err_MISSING_SUITE);
    EXPECT_FALSE(reachedEnd);
    if (c.withOutData) {
      // The message flag 0x100 is added to the earlier 0x02000001, giving 0x02000101, so bits
      // already set survive.
      EXPECT_EQ(out.out_flags, 0x02000101);
      EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");
    } else {
      EXPECT_EQ(out.out_flags, 0x02000001);
      EXPECT_STREQ(out.return_msg, "earlier");
    }
    const SimBooks books = Books(*host);
    // The refused request does not count as an acquire, so two acquires must be balanced by
    // exactly two releases.
    EXPECT_EQ(books.suiteAcquires.at(kPFIterate8Suite), 2);
    EXPECT_EQ(books.suiteReleases.at(kPFIterate8Suite), 2);
    EXPECT_EQ(books.calls.at("ReleaseSuite"), 2);  // the failed scope released nothing
    EXPECT_TRUE(BookProblems(books).empty());
  }
}

}  // namespace

namespace {

// The render refuses missing callbacks the way the pre-render does, before it
// reads anything through them.
TEST(Dispatch, RenderAndPreRenderRefuseMissingCallbacks) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  PF_OutData out = ClearOutData();
  // With the parameters declared first, a refusal below can only come from what is missing in the
  // extra.
  ASSERT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  PF_SmartRenderInput renderInput{};
  PF_SmartRenderCallbacks noRenderCallbacks{};
  PF_SmartRenderExtra renderWithoutCb{&renderInput, nullptr};
  PF_SmartRenderExtra renderWithEmptyCb{&renderInput, &noRenderCallbacks};
  PF_PreRenderInput preInput{};
  PF_PreRenderOutput preOutput{};
  PF_PreRenderExtra preWithoutCb{&preInput, &preOutput, nullptr};
  // The extra can be absent, can hold a null callback pointer, or can point to a callback
  // structure whose functions are all null. The render is tried with all three, the pre-render
  // with the first two.
  const struct { PF_Cmd cmd; void* extra; const char* what; } cases[] = {
      {PF_Cmd_SMART_RENDER, nullptr, "render, no extra"},
      {PF_Cmd_SMART_RENDER, &renderWithoutCb, "render, no callbacks"},
      {PF_Cmd_SMART_RENDER, &renderWithEmptyCb, "render, empty callbacks"},
      {PF_Cmd_SMART_PRE_RENDER, nullptr, "pre-render, no extra"},
      {PF_Cmd_SMART_PRE_RENDER, &preWithoutCb, "pre-render, no callbacks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendCommand(*host, c.cmd, out, c.extra), PF_Err_INVALID_CALLBACK);
  }
  // Nothing was asked of the host, so nothing is left outstanding.
  EXPECT_EQ(Books(*host).calls.count("checkout_param"), 0u);
  EXPECT_TRUE(BookProblems(*host).empty());
  // Without in_data at all.
  EXPECT_EQ(host->effectMain(PF_Cmd_SMART_RENDER, nullptr, &out, nullptr, nullptr, nullptr),
            PF_Err_INVALID_CALLBACK);
}

TEST(SuiteScope, WithoutInDataTheFlagIsSetAndNothingIsRead) {
  PF_OutData out = ClearOutData();
  std::strcpy(out.return_msg, "earlier");
  const PF_Err err = RunGuarded([&]() -> PF_Err {
    SuiteScope<PF_Iterate8Suite2> scope(nullptr, kPFIterate8Suite, kPFIterate8SuiteVersion2, &out);
    return PF_Err_NONE;
  });
  EXPECT_EQ(err, A_Err_MISSING_SUITE);
  // The flags started at zero, so equality with this one flag shows that no other bit was set.
  EXPECT_EQ(out.out_flags, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ(out.return_msg, "earlier");  // no formatter to write the message with
}

}  // namespace
