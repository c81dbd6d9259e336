// Where a frame's wall time goes when its rows run on several threads: renders
// frames of the benchmark scene through RenderRow on a row pool and reports,
// per frame, the wall time, the time the threads spent inside rows, the start
// of the first row and the end of the last, and how long threads sat idle at
// the end of the frame. With 1 and with all threads side by side, the growth
// of the row time itself (memory shared by the cores) is told apart from the
// time lost in the hand-out and the frame's tail.
//
// Usage: velund_row_scaling nearest|bilinear|mipmap samples threads [frames] [hd|4k] [texture side]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchScene.h"
#include "bench/PoolSuite.h"
#include "sim/IterateSuite.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadTimes {
  double busyMs = 0;
  double firstStartMs = 1e300;
  double lastEndMs = 0;
  int rows = 0;
  char pad[64]{};  // one cache line a thread
};

struct TimedRows {
  RowRenderContext* ctx = nullptr;
  Clock::time_point start;
  std::vector<ThreadTimes> threads;
};

double Since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

PF_Err TimedRow(void* refcon, A_long threadIndex, A_long row, A_long count) {
  auto* timed = static_cast<TimedRows*>(refcon);
  const Clock::time_point t0 = Clock::now();
  const PF_Err err = RenderRow(timed->ctx, threadIndex, row, count);
  const Clock::time_point t1 = Clock::now();
  ThreadTimes& t = timed->threads[static_cast<size_t>(threadIndex)];
  t.busyMs += Since(t0, t1);
  t.firstStartMs = std::min(t.firstStartMs, Since(timed->start, t0));
  t.lastEndMs = std::max(t.lastEndMs, Since(timed->start, t1));
  ++t.rows;
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s nearest|bilinear|mipmap samples threads [frames] [hd|4k] [texture side]\n",
                 argv[0]);
    return 2;
  }
  MapSettings settings;
  if (!BenchSettingsFrom(argv[0], argv[1], argv[2], settings)) return 2;
  const int threads = std::atoi(argv[3]);
  const int frames = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const bool uhd = !(argc > 5 && std::strcmp(argv[5], "hd") == 0);
  const int w = uhd ? 3840 : 1920;
  const int h = uhd ? 2160 : 1080;
  const int texSide = argc > 6 ? std::atoi(argv[6]) : uhd ? 4096 : 2048;
  const BenchScene scene(PixelDepth::Float32, w, h, texSide);
  RowPoolPtr pool = CreateRowPool(threads);
  const int n = RowPoolThreadCount(*pool);
  RowRenderContext ctx = scene.Context(settings);
  std::printf("%s %d x %d, %d x %d, %d threads\n", argv[1], settings.samplesPerSide,
              settings.samplesPerSide, w, h, n);
  // The Mipmap rows read a pyramid built for each frame on the same pool, as
  // the module builds it; its time is shown apart.
  const bool mipmap = settings.filter == FilterMode::Mipmap;
  TextureSource texture = scene.texture;
  texture.pyramid = nullptr;
  ctx.texture = &texture;
  std::printf("%8s %8s %8s %8s %8s %8s %8s %8s\n", "pyramid", "wall", "rows", "busy/n", "1st max", "end min",
              "idle", "ms/row");
  for (int f = 0; f < frames; ++f) {
    MipPyramid pyramid;
    double pyramidMs = 0;
    if (mipmap) {
      const Clock::time_point t0 = Clock::now();
      PF_InData in = BenchPoolInData(*pool);
      if (BuildMipPyramidOnRows(pyramid, texture, &in) != PF_Err_NONE) return 1;
      texture.pyramid = &pyramid;
      pyramidMs = Since(t0, Clock::now());
    }
    TimedRows timed{&ctx, Clock::now(), std::vector<ThreadTimes>(static_cast<size_t>(n))};
    if (RunRows(*pool, h, &timed, TimedRow) != PF_Err_NONE) return 1;
    const double wall = Since(timed.start, Clock::now());
    double busy = 0, firstMax = 0, endMin = 1e300, idle = 0;
    int rows = 0;
    for (const ThreadTimes& t : timed.threads) {
      if (t.rows == 0) continue;
      busy += t.busyMs;
      rows += t.rows;
      firstMax = std::max(firstMax, t.firstStartMs);
      endMin = std::min(endMin, t.lastEndMs);
      idle += wall - t.lastEndMs;
    }
    texture.pyramid = nullptr;
    std::printf("%8.1f %8.1f %8d %8.1f %8.2f %8.1f %8.2f %8.3f\n", pyramidMs, wall, rows, busy / n, firstMax, endMin,
                idle / n, busy / rows);
  }
  return 0;
}
