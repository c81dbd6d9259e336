// Cancellation at every poll of the abort check: in each of the three grain
// passes and in the final render. The frame returns the host's cancel result,
// stops at once (no later row, pass or render polls again) and leaves the
// books square.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/reliability/SweepScene.h"

namespace reliability {
namespace {

// Polls of the abort check made by each row iteration, in order.
std::vector<long> PollsPerIteration(const std::vector<std::string>& log) {
  std::vector<long> polls;
  for (const std::string& op : log) {
    if (op == "iterate_generic") polls.push_back(0);
    if (op == "abort" && !polls.empty()) ++polls.back();
  }
  return polls;
}

// The frame is one output world, handed out holding the unwritten pattern.
bool AnyPixelWritten(const SimBytes& bytes, int depth) {
  const size_t bpp = static_cast<size_t>(BytesPerPixel(depth));
  const size_t rowBytes = (kW + 1) * bpp;  // the host's rows carry one pixel of padding
  for (size_t y = 0; y < kH; ++y)
    for (size_t x = 0; x < kW; ++x)
      if (!PixelUnwritten(&bytes[y * rowBytes + x * bpp], depth)) return true;
  return false;
}

class CancelSweep : public ::testing::TestWithParam<Scene> {};

TEST_P(CancelSweep, CancelAtEveryRowOfEveryIteration) {
  const Scene& scene = GetParam();
  auto host = SceneHost(scene, 1);  // only thread 0 polls: one thread makes the order fixed
  ASSERT_TRUE(host);
  const FrameRun good = RunFrame(*host);
  ASSERT_EQ(good.err, PF_Err_NONE);
  const std::vector<long> perIteration = PollsPerIteration(good.books.callLog);
  const bool cleans = scene.grain && scene.output != 4;
  ASSERT_EQ(perIteration.size(), cleans ? 4u : 1u);
  long sum = 0;
  for (const long n : perIteration) sum += n;
  ASSERT_EQ(good.polls, sum);
  EXPECT_EQ(perIteration.back(), kH);  // one poll per output row
  const long beforeFinal = sum - perIteration.back();

  for (long n = 0; n < good.polls; ++n) {
    SCOPED_TRACE("cancelled at poll " + std::to_string(n + 1) + " of " + std::to_string(good.polls));
    const FrameRun run = RunFrame(*host, FaultPlan{}, n);
    EXPECT_EQ(run.err, PF_Interrupt_CANCEL);
    EXPECT_EQ(run.polls, n + 1);
    EXPECT_TRUE(run.problems.empty()) << Lines(run.problems);
    // A cancelled grain pass skips the final render: nothing is drawn.
    if (n < beforeFinal) {
      EXPECT_FALSE(AnyPixelWritten(run.pixels, scene.depth));
    }
  }
  const FrameRun after = RunFrame(*host, FaultPlan{}, good.polls);  // never reached
  EXPECT_EQ(after.err, PF_Err_NONE);
  EXPECT_EQ(after.pixels, good.pixels);
  std::string passes;
  for (const long n : perIteration) {
    passes.push_back(' ');
    passes.append(std::to_string(n));
  }
  std::printf("[ cancel   ] %s: %ld cancellation points (polls per iteration:%s)\n", scene.name, good.polls,
              passes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Scenes, CancelSweep, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           return "Scene" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace reliability
