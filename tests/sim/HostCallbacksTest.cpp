// The host's side of the callbacks, driven directly: the books, fault
// injection, the bounded formatter, the abort check and the row iteration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/IterateSuite.h"
#include "sim/SimHost.h"

namespace {

// Drives the host's callbacks without a real render: each test opens a host on the built module,
// then passes a lambda to CallAsEffect, which runs it in the effect's place with the PF_InData
// whose callbacks are being tested. What the lambda checks out, acquires or gives back is noted in
// the host's books, which outlive the call, so the tests read them afterwards through Books and
// BookProblems. Counts add up over successive calls on one host until ResetBooks. Fault plans,
// thread counts and cancel settings belong to the host too and must be in place before the call
// they are meant to affect.
std::unique_ptr<SimHost> Open(int threads = 1) {
  std::string error;
  auto host = OpenHost(VELUND_MODULE_PATH, error, threads);
  EXPECT_TRUE(host) << error;
  return host;
}

PF_Err AddFloat(PF_InData* in, const char* name, double value, A_long diskId) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_FLOAT_SLIDER;
  def.uu.id = diskId;
  std::strcpy(def.name, name);
  def.u.fs_d.value = value;
  return in->inter.add_param(in->effect_ref, -1, &def);
}

// Matches a part of the text, so a test names only the words it depends on.
bool HasProblem(const SimHost& host, const std::string& part) {
  for (const std::string& p : BookProblems(host)) {
    if (p.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(HostBooks, ParametersKeepTheirValuesAndTheirBooks) {
  auto host = Open();
  ASSERT_TRUE(host);
  PF_OutData out{};
  char choices[] = "One|Two";
  ASSERT_EQ(CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
              PF_ParamDef popup;
              std::memset(&popup, 0, sizeof(popup));
              popup.param_type = PF_Param_POPUP;
              std::strcpy(popup.name, "Choice");
              popup.uu.id = 1;
              popup.u.pd.u.namesptr = choices;
              popup.u.pd.num_choices = 2;
              popup.u.pd.value = 2;
              if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &popup)) return err;
              return AddFloat(in, "Amount", 1.5, 2);
            }), PF_Err_NONE);
  std::strcpy(choices, "xxxxxxx");  // the host kept its own copy
  // Index 0 is the input layer, so the popup added first is 1 and Amount is 2.
  ASSERT_EQ(FindParam(*host, "Amount"), 2);
  ASSERT_TRUE(SetParamValueAt(*host, 2, 7, 9.25));
  EXPECT_FALSE(SetParamValue(*host, 0, 1.0));  // the input layer has no value

  // The value 9.25 was set at frame 7 alone: frame 8 must fall back to the added 1.5 rather than
  // hold the earlier value.
  const struct { A_long frame; double amount; } cases[] = {{0, 1.5}, {7, 9.25}, {8, 1.5}};
  for (const auto& c : cases) {
    host->settings.frame = c.frame;
    host->settings.timeStep = 3;
    ASSERT_EQ(CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
                PF_ParamDef a, b;
                if (PF_Err err = in->inter.checkout_param(in->effect_ref, 1, in->current_time, in->time_step,
                                                          in->time_scale, &a))
                  return err;
                if (PF_Err err = in->inter.checkout_param(in->effect_ref, 2, in->current_time, in->time_step,
                                                          in->time_scale, &b))
                  return err;
                EXPECT_STREQ(a.u.pd.u.namesptr, "One|Two");
                EXPECT_EQ(a.u.pd.value, 2);
                EXPECT_EQ(b.u.fs_d.value, c.amount) << c.frame;
                // Both parameters go back before the lambda returns; otherwise the empty problem
                // list expected after the loop would not hold.
                in->inter.checkin_param(in->effect_ref, &a);
                in->inter.checkin_param(in->effect_ref, &b);
                return PF_Err_NONE;
              }), PF_Err_NONE);
  }
  EXPECT_TRUE(BookProblems(*host).empty());
  // One checkout of Amount in each of the three cases, counted across separate calls.
  EXPECT_EQ(Books(*host).paramCheckouts.at(2), 3);

  // One left out, one given back twice.
  PF_ParamDef kept, twice;
  CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
    // Never checked in, which is the first of the two problems expected below.
    in->inter.checkout_param(in->effect_ref, 1, 0, 1, 24, &kept);
    in->inter.checkout_param(in->effect_ref, 2, 0, 1, 24, &twice);
    in->inter.checkin_param(in->effect_ref, &twice);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &twice), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 9, 0, 1, 24, &twice), PF_Err_INVALID_INDEX);
    return PF_Err_NONE;
  });
  EXPECT_TRUE(HasProblem(*host, "parameter 1 still checked out"));
  EXPECT_TRUE(HasProblem(*host, "checked in twice"));
  // Exactly two: the refused checkout of index 9 handed nothing out, so it leaves nothing to give
  // back.
  EXPECT_EQ(BookProblems(*host).size(), 2u);
}

TEST(HostBooks, SuitesAreCountedPerName) {
  auto host = Open();
  ASSERT_TRUE(host);
  PF_OutData out{};
  CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
    const void* suite = nullptr;
    SPBasicSuite* basic = in->pica_basicP;
    EXPECT_EQ(basic->AcquireSuite(kPFIterate8Suite, 2, &suite), A_Err_NONE);
    EXPECT_NE(suite, nullptr);
    EXPECT_EQ(basic->AcquireSuite(kPFIterate8Suite, 2, &suite), A_Err_NONE);
    EXPECT_NE(basic->AcquireSuite(kPFIterate8Suite, 1, &suite), A_Err_NONE);  // no such version
    // The pointer still held the table from the acquire before, so null here shows that a refusal
    // clears it.
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(basic->ReleaseSuite(kPFIterate8Suite, 2), A_Err_NONE);
    EXPECT_NE(basic->ReleaseSuite("PF World Suite", 2), A_Err_NONE);  // never held
    return PF_Err_NONE;
  });
  const SimBooks books = Books(*host);
  // Two acquires succeeded and one was given back, which leaves the one still held; the refused
  // version 1 is not counted.
  EXPECT_EQ(books.suiteAcquires.at(kPFIterate8Suite), 2);
  EXPECT_EQ(books.suiteReleases.at(kPFIterate8Suite), 1);
  EXPECT_TRUE(HasProblem(*host, "suite \"PF Iterate8 Suite\" still held 1"));
  EXPECT_TRUE(HasProblem(*host, "release of suite \"PF World Suite\" version 2 not held"));

  // A refused suite answers with the chosen error.
  FaultPlan plan;
  plan.refusedSuites = {kPFIterate8Suite};
  plan.refusalError = 0x5001;
  SetFaults(*host, plan);
  CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
    const void* suite = nullptr;
    EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &suite), 0x5001);
    return PF_Err_NONE;
  });
}

TEST(HostFaults, TheKthCallFailsOverAllOrOneOperation) {
  // failAt counts from 1, over all calls when the operation is empty and otherwise over calls of
  // that name; 0 injects nothing. For example, the aborts stand at positions 1, 2, 4 and 6, so the
  // third is position 4, and andLater adds 6.
  const struct { long failAt; const char* operation; bool andLater; std::vector<int> failing; } cases[] = {
      // Calls: abort, abort, checkin_param, abort, checkin_param, abort
      {3, "", false, {3}},
      {2, "abort", false, {2}},
      {2, "checkin_param", false, {5}},
      {3, "abort", true, {4, 6}},
      {0, "", false, {}},
  };
  const char* sequence[] = {"abort", "abort", "checkin_param", "abort", "checkin_param", "abort"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.failAt));
    auto host = Open();
    ASSERT_TRUE(host);
    // Starts the counts at zero, so the total checked below covers the six calls of the sequence
    // and nothing earlier.
    ResetBooks(*host);
    FaultPlan plan;
    plan.failAt = c.failAt;
    plan.operation = c.operation;
    plan.andLater = c.andLater;
    plan.error = 0x99;
    SetFaults(*host, plan);
    std::vector<int> failing;
    PF_OutData out{};
    CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
      // Was never checked out, so the host may refuse it on its own account; only the plan's 0x99
      // is counted as an injected failure.
      PF_ParamDef unknown{};
      for (int k = 0; k < 6; ++k) {
        const PF_Err err = std::string(sequence[k]) == "abort" ? in->inter.abort(in->effect_ref)
                                                               : in->inter.checkin_param(in->effect_ref, &unknown);
        if (err == 0x99) failing.push_back(k + 1);
      }
      return PF_Err_NONE;
    });
    EXPECT_EQ(failing, c.failing);
    // Calls that were made to fail are counted like the others.
    EXPECT_EQ(Books(*host).totalCalls, 6);
  }

  // The throwing actions.
  auto host = Open();
  ASSERT_TRUE(host);
  FaultPlan plan;
  plan.failAt = 1;
  plan.error = 42;
  plan.action = FaultAction::ThrowError;
  SetFaults(*host, plan);
  PF_OutData out{};
  auto pollOnce = [&] {
    return CallAsEffect(*host, out, [](PF_InData* in, PF_OutData*) -> PF_Err { return in->inter.abort(in->effect_ref); });
  };
  // The exception has to travel out through the lambda and CallAsEffect with its type unchanged,
  // here the plain error value and below a std::runtime_error.
  EXPECT_THROW(pollOnce(), A_Err);
  plan.action = FaultAction::ThrowOther;
  // Begins the count again, so the next poll is the first call that failAt = 1 refers to.
  ResetBooks(*host);
  SetFaults(*host, plan);
  EXPECT_THROW(pollOnce(), std::runtime_error);
}

TEST(HostCallbacks, SprintfStaysInsideTheMessageBuffer) {
  auto host = Open();
  ASSERT_TRUE(host);
  // The guard lies behind the whole PF_OutData and shows a write that runs on past its end.
  struct Guarded {
    PF_OutData out;
    char guard[64];
  } g;
  std::memset(&g, 0x5A, sizeof(g));
  const std::string longText(400, 'q');
  A_long written = 0;
  CallAsEffect(*host, g.out, [&](PF_InData* in, PF_OutData* out) -> PF_Err {
    written = in->utils->ansi.sprintf(out->return_msg, "%s|%d", longText.c_str(), 7);
    return PF_Err_NONE;
  });
  // The full text is 400 + 2 = 402 characters, but the returned length is that of the cut text,
  // unlike the C function's.
  EXPECT_EQ(written, PF_MAX_EFFECT_MSG_LEN);
  EXPECT_EQ(std::strlen(g.out.return_msg), static_cast<size_t>(PF_MAX_EFFECT_MSG_LEN));
  for (char c : g.guard) ASSERT_EQ(c, 0x5A);
  // Cut to fit, and named in the books rather than cut silently.
  EXPECT_TRUE(HasProblem(*host, "a message of 402 characters does not fit return_msg (255 at most)"));

  // One that fits exactly is no problem.
  ResetBooks(*host);
  // The longest text that fits, one character short of being cut once the terminator is added.
  const std::string fits(PF_MAX_EFFECT_MSG_LEN, 'f');
  CallAsEffect(*host, g.out, [&](PF_InData* in, PF_OutData* out) -> PF_Err {
    written = in->utils->ansi.sprintf(out->return_msg, "%s", fits.c_str());
    return PF_Err_NONE;
  });
  EXPECT_EQ(written, PF_MAX_EFFECT_MSG_LEN);
  EXPECT_TRUE(BookProblems(*host).empty());
}

TEST(HostCallbacks, AbortByFlagOrAfterPolls) {
  auto host = Open();
  ASSERT_TRUE(host);
  PF_OutData out{};
  auto poll = [&] {
    return CallAsEffect(*host, out, [](PF_InData* in, PF_OutData*) -> PF_Err { return in->inter.abort(in->effect_ref); });
  };
  EXPECT_EQ(poll(), PF_Err_NONE);
  host->cancel = true;
  EXPECT_EQ(poll(), PF_Interrupt_CANCEL);
  // The flag cancels by itself, so it has to be cleared before the poll limit can be seen at work.
  host->cancel = false;
  // The earlier polls must not use up the limit: counting from 0, two polls pass, and the third
  // and those after it cancel.
  host->abortPolls = 0;
  host->cancelAfterPolls = 2;
  EXPECT_EQ(poll(), PF_Err_NONE);
  EXPECT_EQ(poll(), PF_Err_NONE);
  EXPECT_EQ(poll(), PF_Interrupt_CANCEL);
  EXPECT_EQ(poll(), PF_Interrupt_CANCEL);
}

// Shared by the rows of one iteration. The visit counts and badThread are atomic because rows may
// run at the same time; threads and failRow are plain, so they are set before the iteration starts
// and only read during it.
struct RowLog {
  std::vector<std::atomic<int>> visits;
  std::atomic<int> badThread{0};
  A_long threads = 1;
  A_long failRow = -1;
  explicit RowLog(size_t n) : visits(n) {}
};

// Notes the visit before reporting the chosen failure, so the failing row counts as visited. A
// wrong row count is added to badThread as well as a thread index outside 0 to threads - 1.
PF_Err VisitRow(void* refcon, A_long thread, A_long i, A_long count) {
  auto* log = static_cast<RowLog*>(refcon);
  if (thread < 0 || thread >= log->threads || count != static_cast<A_long>(log->visits.size())) ++log->badThread;
  ++log->visits[static_cast<size_t>(i)];
  return i == log->failRow ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
}

TEST(HostSuites, IterateRunsEveryRowOnceOnTheHostsThreads) {
  const int cores = UsableCores();
  // The request is held between 1 and the usable cores: 0 gives 1, 100000 gives all cores, and 4
  // gives 2 on a machine with two.
  const struct { int asked; int threads; A_long failRow; PF_Err result; } cases[] = {
      {1, 1, -1, PF_Err_NONE}, {4, std::min(4, cores), -1, PF_Err_NONE},
      {0, 1, -1, PF_Err_NONE}, {100000, cores, -1, PF_Err_NONE}, {3, std::min(3, cores), 17, PF_Err_OUT_OF_MEMORY},
  };
  auto host = Open();
  ASSERT_TRUE(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    SetThreadCount(*host, c.asked);
    EXPECT_EQ(ThreadCount(*host), c.threads);
    RowLog log(64);
    log.threads = c.threads;
    log.failRow = c.failRow;
    PF_OutData out{};
    const PF_Err err = CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
      const void* table = nullptr;
      if (A_Err e = in->pica_basicP->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2, &table)) return e;
      const auto* suite = static_cast<const PF_Iterate8Suite2*>(table);
      // The result is kept until the suite is released, so a failing row does not leave the suite
      // held in the books.
      const PF_Err result = suite->iterate_generic(64, &log, VisitRow);
      in->pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2);
      return result;
    });
    EXPECT_EQ(err, c.result);
    EXPECT_EQ(log.badThread.load(), 0);
    // After a failure the remaining rows may not have run, so one visit per row is required only
    // of the runs that succeed.
    if (c.failRow < 0) {
      for (auto& v : log.visits) EXPECT_EQ(v.load(), 1);
    }
    EXPECT_TRUE(BookProblems(*host).empty());
  }
}

}  // namespace
