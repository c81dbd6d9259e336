// The simulated host's row pool: every row once, the thread count, the first
// error, and many short iterations in a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/IterateSuite.h"

namespace {

struct RowLog {
  std::vector<std::atomic<int>> hits;
  std::atomic<int> inFlight{0};
  std::atomic<int> maxThread{-1};
  std::atomic<int> badThread{0};
  std::thread::id caller;
  std::atomic<int> zeroNotCaller{0};
  int threads = 1;
  A_long failRow = -1;  // returns 1000 + row there
  A_long failRow2 = -1;
  std::atomic<bool> failed{false};
  std::atomic<int> startedAfterFailure{0};
  bool slow = false;
  explicit RowLog(A_long n) : hits(static_cast<size_t>(std::max<A_long>(n, 0))) {}
};

PF_Err LogRow(void* refcon, A_long thread, A_long i, A_long) {
  auto& log = *static_cast<RowLog*>(refcon);
  // A row that starts after the failing row set its flag lingers, so that the
  // error is surely recorded before its thread asks for another row.
  const bool late = log.failed.load();
  if (late) log.startedAfterFailure.fetch_add(1);
  log.inFlight.fetch_add(1);
  if (late) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (thread < 0 || thread >= log.threads) log.badThread.fetch_add(1);
  if (thread == 0 && std::this_thread::get_id() != log.caller) log.zeroNotCaller.fetch_add(1);
  log.hits[static_cast<size_t>(i)].fetch_add(1);
  if (log.slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
  log.inFlight.fetch_sub(1);
  if (i == log.failRow || i == log.failRow2) {
    log.failed.store(true);
    return 1000 + i;
  }
  return PF_Err_NONE;
}

TEST(RowPool, RunsEveryRowOnceAndWaitsForAllCalls) {
  for (const int threads : {1, 3, 8}) {
    RowPoolPtr pool = CreateRowPool(threads);
    const int actual = RowPoolThreadCount(*pool);
    EXPECT_EQ(actual, std::min(threads, UsableCores()));
    for (const A_long count : {0, 1, 2, 7, 1000}) {
      for (const bool slow : {false, true}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " rows");
        RowLog log(count);
        log.threads = actual;
        log.caller = std::this_thread::get_id();
        log.slow = slow && count <= 100;
        ASSERT_EQ(RunRows(*pool, count, &log, LogRow), PF_Err_NONE);
        EXPECT_EQ(log.inFlight.load(), 0);
        EXPECT_EQ(log.badThread.load(), 0);
        EXPECT_EQ(log.zeroNotCaller.load(), 0);
        for (A_long i = 0; i < count; ++i) ASSERT_EQ(log.hits[size_t(i)].load(), 1) << i;
      }
    }
  }
}

// On request rows come reversed or shuffled (the same permutation for the
// same count), thread index 0 runs on a worker while the caller only waits,
// and a callback that throws is reported besides failing its row.
TEST(RowPool, RowsHandedOutInAnyOrderOnAnyThread) {
  struct OrderLog {
    std::vector<A_long> rows;  // one thread: in call order
    std::vector<A_long> threads;
    std::thread::id caller;
    bool callerRan = false;
  };
  const auto record = [](void* refcon, A_long thread, A_long i, A_long) -> PF_Err {
    auto& log = *static_cast<OrderLog*>(refcon);
    log.rows.push_back(i);
    log.threads.push_back(thread);
    if (std::this_thread::get_id() == log.caller) log.callerRan = true;
    return PF_Err_NONE;
  };
  {
    RowPoolPtr pool = CreateRowPool(1);
    OrderLog reversed, shuffled, again;
    RowHandOut how;
    how.order = RowOrder::Reversed;
    ASSERT_EQ(RunRows(*pool, 5, &reversed, record, how), PF_Err_NONE);
    EXPECT_EQ(reversed.rows, (std::vector<A_long>{4, 3, 2, 1, 0}));
    how.order = RowOrder::Shuffled;
    ASSERT_EQ(RunRows(*pool, 50, &shuffled, record, how), PF_Err_NONE);
    ASSERT_EQ(RunRows(*pool, 50, &again, record, how), PF_Err_NONE);
    EXPECT_EQ(again.rows, shuffled.rows);
    std::vector<A_long> sorted = shuffled.rows;
    std::sort(sorted.begin(), sorted.end());
    for (A_long i = 0; i < 50; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
    EXPECT_FALSE(std::is_sorted(shuffled.rows.begin(), shuffled.rows.end()));
  }
  // Two threads, index 0 on the pool: the one worker runs every row as index 0.
  RowPoolPtr pool = CreateRowPool(2);
  if (RowPoolThreadCount(*pool) < 2) GTEST_SKIP() << "one core";
  for (const A_long count : {1, 2, 100}) {
    OrderLog log;
    log.caller = std::this_thread::get_id();
    RowHandOut how;
    how.threadZeroOnPool = true;
    ASSERT_EQ(RunRows(*pool, count, &log, record, how), PF_Err_NONE);
    EXPECT_EQ(log.rows.size(), static_cast<size_t>(count));
    EXPECT_FALSE(log.callerRan);
    EXPECT_TRUE(std::all_of(log.threads.begin(), log.threads.end(), [](A_long t) { return t == 0; }));
  }
  bool threw = false;
  RowHandOut how;
  how.callbackThrew = &threw;
  const auto throwing = [](void*, A_long, A_long i, A_long) -> PF_Err {
    if (i == 3) throw 7;
    return PF_Err_NONE;
  };
  EXPECT_EQ(RunRows(*pool, 10, nullptr, throwing, how), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(threw);
  const auto quiet = [](void*, A_long, A_long, A_long) -> PF_Err { return PF_Err_NONE; };
  EXPECT_EQ(RunRows(*pool, 10, nullptr, quiet, how), PF_Err_NONE);
  EXPECT_FALSE(threw);
}

TEST(RowPool, ThreadCountIsClamped) {
  const int cores = UsableCores();
  EXPECT_EQ(RowPoolThreadCount(*CreateRowPool(0)), 1);
  EXPECT_EQ(RowPoolThreadCount(*CreateRowPool(-4)), 1);
  EXPECT_EQ(RowPoolThreadCount(*CreateRowPool(cores + 50)), cores);
}

TEST(RowPool, FirstErrorIsReturnedAndNoRowStartsAfterIt) {
  // One thread: exact order, the first failing row's error wins.
  {
    RowPoolPtr pool = CreateRowPool(1);
    RowLog log(100);
    log.caller = std::this_thread::get_id();
    log.failRow = 5;
    log.failRow2 = 8;
    EXPECT_EQ(RunRows(*pool, 100, &log, LogRow), 1005);
    for (A_long i = 0; i < 100; ++i) EXPECT_EQ(log.hits[size_t(i)].load(), i <= 5 ? 1 : 0) << i;
  }
  // Several threads: the error comes back, every started call has finished,
  // and only the calls already under way when it was returned may follow it.
  RowPoolPtr pool = CreateRowPool(8);
  const int threads = RowPoolThreadCount(*pool);
  for (int round = 0; round < 10; ++round) {
    RowLog log(20000);
    log.threads = threads;
    log.caller = std::this_thread::get_id();
    log.failRow = 300;
    EXPECT_EQ(RunRows(*pool, 20000, &log, LogRow), 1300);
    EXPECT_EQ(log.inFlight.load(), 0);
    EXPECT_EQ(log.hits[300].load(), 1);
    // How many rows ran before the error is a matter of scheduling (on a loaded
    // machine the failing call may be descheduled while the others finish), so
    // only the rows begun after it are bounded.
    // Each other thread may have begun one row while the error was on its way.
    EXPECT_LE(log.startedAfterFailure.load(), 2 * (threads - 1));
  }
}

TEST(RowPool, ManyShortIterationsInARow) {
  // The grain passes and the final render run back to back on one pool.
  RowPoolPtr pool = CreateRowPool(8);
  std::atomic<int64_t> sum{0};
  const auto add = [](void* refcon, A_long, A_long i, A_long) -> PF_Err {
    static_cast<std::atomic<int64_t>*>(refcon)->fetch_add(i + 1);
    return PF_Err_NONE;
  };
  int64_t expected = 0;
  for (int k = 0; k < 3000; ++k) {
    const A_long count = 1 + k % 17;
    expected += int64_t{count} * (count + 1) / 2;
    ASSERT_EQ(RunRows(*pool, count, &sum, add), PF_Err_NONE);
  }
  EXPECT_EQ(sum.load(), expected);
  EXPECT_EQ(RunRows(*pool, 10, &sum, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
