// A small fake host for the core's passes on the host's row iteration: the
// basic suite hands out the iterate suite, whose iteration runs on the
// simulated host's row pool (or in order on one given thread index), and the
// abort check cancels where a test asks. The basic suite is a plain C table,
// so the fake's state is reached through one pointer that the fixture sets
// for the length of each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "api/AeApi.h"
#include "sim/IterateSuite.h"

struct FakeRowHost {
  RowPool* pool = nullptr;  // null: every row runs in order on serialThread
  A_long serialThread = 0;
  bool refuseIterate = false;      // the basic suite refuses the iterate suite
  bool noIterateFunction = false;  // the iterate suite has no iterate function
  PF_Err iterateResult = PF_Err_NONE;  // returned instead of iterating when set
  int acquires = 0;
  int releases = 0;
  std::vector<A_long> iterationCounts;  // the rows of each iteration, in order
  int currentIteration = -1;
  // Abort check (called on thread index 0 only): cancel at this poll
  // (counted from 0) or at every poll during the iteration cancelIteration;
  // -1 disables each.
  int polls = 0;
  int cancelAtPoll = -1;
  int cancelIteration = -1;
  // Holds the other threads' rows until thread 0 has finished one, so that
  // thread 0 surely polls the abort check in every iteration.
  bool threadZeroFirst = false;
};

// A fake host with a row pool for the length of a test; in_ carries its
// basic suite and abort check.
class FakeRowHostTest : public ::testing::Test {
 protected:
  void SetUp() override { UsePool(4); }
  void TearDown() override;

  // threads 0: no pool, the rows in order on host_.serialThread.
  void UsePool(int threads);

  RowPoolPtr pool_;
  FakeRowHost host_;
  PF_InData in_{};
};
