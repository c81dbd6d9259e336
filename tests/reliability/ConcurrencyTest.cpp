// Frames of different scenes rendered at once on separate threads through
// the one loaded module, each with its own host and its own row threads:
// each frame equals its render alone on one row thread (and the thread
// sanitizer, in its build, sees no race).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/reliability/SweepScene.h"

namespace reliability {
namespace {

TEST(Concurrency, FramesAtOnceEqualFramesAlone) {
  constexpr int kRounds = 4;
  const size_t n = std::size(kScenes);
  std::vector<SimBytes> alone(n);
  for (size_t i = 0; i < n; ++i) {
    auto host = SceneHost(kScenes[i], 1);
    ASSERT_TRUE(host);
    const FrameRun run = RunFrame(*host);
    ASSERT_EQ(run.err, PF_Err_NONE) << kScenes[i].name;
    alone[i] = run.pixels;
  }

  std::vector<std::unique_ptr<SimHost>> hosts;
  for (size_t i = 0; i < n; ++i) {
    hosts.push_back(SceneHost(kScenes[i], 3));
    ASSERT_TRUE(hosts.back());
  }
  // dlopen hands every host the same loaded module.
  for (const auto& h : hosts) EXPECT_EQ(h->effectMain, hosts[0]->effectMain);

  std::vector<std::vector<FrameRun>> runs(n);
  std::atomic<size_t> ready{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < n) std::this_thread::yield();  // start together
      for (int r = 0; r < kRounds; ++r) runs[i].push_back(RunFrame(*hosts[i]));
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kScenes[i].name);
    ASSERT_EQ(runs[i].size(), static_cast<size_t>(kRounds));
    for (const FrameRun& run : runs[i]) {
      EXPECT_EQ(run.err, PF_Err_NONE);
      EXPECT_TRUE(run.problems.empty()) << Lines(run.problems);
      EXPECT_EQ(run.pixels, alone[i]);
    }
  }
}

}  // namespace
}  // namespace reliability
