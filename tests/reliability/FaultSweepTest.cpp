// Every host call of a good frame made to fail in turn, in every way the host
// can fail: the frame must return what that failure calls for and leave the
// host's books square (nothing outstanding, nothing given back twice). Leaks
// are the address sanitizer's business at exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/reliability/SweepScene.h"

namespace reliability {
namespace {

constexpr PF_Err kInjected = 0x5002;

enum class Way { ReturnOutOfMemory, ReturnOther, Throw, ThrowOther, Refuse };

struct WayCase {
  Way way;
  const char* name;
  FaultAction action;
  PF_Err error;
};

const WayCase kWays[] = {
    {Way::ReturnOutOfMemory, "returns out of memory", FaultAction::ReturnError, PF_Err_OUT_OF_MEMORY},
    {Way::ReturnOther, "returns an error", FaultAction::ReturnError, kInjected},
    {Way::Throw, "throws an integer error", FaultAction::ThrowError, kInjected},
    {Way::ThrowOther, "throws another exception", FaultAction::ThrowOther, kInjected},
    // A refusal is the host's missing-suite answer to an acquisition.
    {Way::Refuse, "refuses the suite", FaultAction::ReturnError, A_Err_MISSING_SUITE},
};

// Failures of these calls are no error of the frame.
bool Ignored(const std::string& op) {
  // A release's result is ignored; a channel list the host cannot give means
  // the UV is unavailable (the fallback colour), not a failed frame.
  return op == "ReleaseSuite" || op == "PF_GetLayerChannelCount" ||
         op == "PF_GetLayerChannelIndexedRefAndDesc" || op == "sprintf";
}

struct Expectation {
  PF_Err err = PF_Err_NONE;
  bool message = false;  // the missing-suite flag and message
};

Expectation Expected(const std::string& op, const WayCase& w) {
  const bool thrown = w.action != FaultAction::ReturnError;
  const PF_Err thrownResult = w.action == FaultAction::ThrowError ? w.error : PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (op == "ReleaseSuite") return {};  // ignored however it fails
  if (op == "AcquireSuite") return thrown ? Expectation{thrownResult, false} : Expectation{A_Err_MISSING_SUITE, true};
  // The abort check runs inside a row callback, which stops what is thrown
  // there (the host has no net under it): the thrown error is the row's.
  if (thrown) return {thrownResult, false};
  return {Ignored(op) ? PF_Err_NONE : w.error, false};
}

class FaultSweep : public ::testing::TestWithParam<Scene> {};

TEST_P(FaultSweep, EveryCallFailingInEveryWay) {
  const Scene& scene = GetParam();
  auto host = SceneHost(scene, 1);  // one row thread: the calls come in a fixed order
  ASSERT_TRUE(host);
  const FrameRun good = RunFrame(*host);
  ASSERT_EQ(good.err, PF_Err_NONE);
  ASSERT_TRUE(good.problems.empty()) << Lines(good.problems);
  const long total = good.books.totalCalls;
  ASSERT_EQ(static_cast<long>(good.books.callLog.size()), total);
  ASSERT_GT(total, 50);

  long injected = 0;
  std::set<std::string> operations;
  for (long k = 1; k <= total; ++k) {
    const std::string& op = good.books.callLog[static_cast<size_t>(k - 1)];
    operations.insert(op);
    for (const WayCase& w : kWays) {
      if (w.way == Way::Refuse && op != "AcquireSuite") continue;
      SCOPED_TRACE("call " + std::to_string(k) + " (" + op + ") " + w.name);
      FaultPlan plan;
      plan.failAt = k;
      plan.action = w.action;
      plan.error = w.error;
      const FrameRun run = RunFrame(*host, plan);
      ++injected;
      // The calls before the fault are those of the good frame.
      ASSERT_GE(run.books.callLog.size(), static_cast<size_t>(k));
      ASSERT_EQ(run.books.callLog[static_cast<size_t>(k - 1)], op);
      const Expectation e = Expected(op, w);
      EXPECT_EQ(run.err, e.err);
      EXPECT_TRUE(run.problems.empty()) << Lines(run.problems);
      const bool flagged = (run.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
      EXPECT_EQ(flagged, e.message);
      if (e.message) {
        EXPECT_STREQ(run.out.return_msg, "Not able to acquire AEFX Suite.");
      }
      // A failed release changes nothing the frame shows.
      if (op == "ReleaseSuite") {
        EXPECT_EQ(run.pixels, good.pixels);
      }
    }
  }
  // Every kind of host operation the frame uses was made to fail.
  for (const char* op : {"checkout_layer", "checkout_param", "checkin_param", "checkout_layer_pixels",
                         "checkout_output", "AcquireSuite", "ReleaseSuite", "PF_GetPixelFormat",
                         "iterate_generic", "abort"}) {
    EXPECT_TRUE(operations.count(op)) << op;
  }
  if (scene.exr) {
    for (const char* op : {"PF_GetLayerChannelCount", "PF_GetLayerChannelIndexedRefAndDesc",
                           "PF_CheckoutLayerChannel", "PF_CheckinLayerChannel"}) {
      EXPECT_TRUE(operations.count(op)) << op;
    }
  }
  std::printf("[ sweep    ] %s: %ld host calls, %ld faults injected\n", scene.name, total, injected);
}

// From call k on every call fails, each with its own code: the frame reports
// the first failure that counts as an error, never a later one.
TEST_P(FaultSweep, TheFirstErrorWins) {
  const Scene& scene = GetParam();
  auto host = SceneHost(scene, 1);
  ASSERT_TRUE(host);
  const FrameRun good = RunFrame(*host);
  ASSERT_EQ(good.err, PF_Err_NONE);
  constexpr PF_Err kBase = 0x6000;
  long injected = 0;
  for (long k = 1; k <= good.books.totalCalls; ++k) {
    SCOPED_TRACE("calls from " + std::to_string(k) + " (" + good.books.callLog[static_cast<size_t>(k - 1)] + ") on");
    FaultPlan plan;
    plan.failAt = k;
    plan.andLater = true;
    plan.error = kBase;
    plan.errorStep = 1;
    const FrameRun run = RunFrame(*host, plan);
    injected += static_cast<long>(run.books.callLog.size()) - (k - 1);
    PF_Err expected = PF_Err_NONE;
    for (size_t i = static_cast<size_t>(k - 1); i < run.books.callLog.size(); ++i) {
      const std::string& op = run.books.callLog[i];
      if (op == "AcquireSuite") {
        expected = A_Err_MISSING_SUITE;
        break;
      }
      if (Ignored(op)) continue;
      expected = kBase + static_cast<PF_Err>(i - static_cast<size_t>(k - 1));
      break;
    }
    EXPECT_EQ(run.err, expected);
    EXPECT_TRUE(run.problems.empty()) << Lines(run.problems);
  }
  std::printf("[ sweep    ] %s: %ld faults injected from each call on\n", scene.name, injected);
}

INSTANTIATE_TEST_SUITE_P(Scenes, FaultSweep, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           return "Scene" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace reliability
