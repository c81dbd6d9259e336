// Whole frames through the simulated host and the built module: size x depth
// x filter x samples x threads, and grain cleaning at radius 2 and 8 on the
// default settings. Reports megapixels per second and the peak heap of the
// frame against what it must hold (input, texture and output worlds and the
// pyramid).
#include <benchmark/benchmark.h>

#include <map>
#include <thread>
#include <utility>

#include "bench/FrameHost.h"

namespace {

SimHost* Host(int w, int h, int texSide) {
  static std::map<std::pair<int, int>, std::unique_ptr<SimHost>> hosts;
  auto& slot = hosts[{w, texSide}];
  if (!slot) {
    std::string error;
    slot = OpenFrameHost(VELUND_MODULE_PATH, w, h, texSide, error);
  }
  return slot.get();
}

int64_t PyramidBytes(int side) {
  int64_t total = 0;
  for (int s = side; s > 1;) {
    s = (s + 1) / 2;
    total += int64_t{s} * s * 16;
  }
  return total;
}

// range: 0 size (1 = 1080p, 2 = 2160p), 1 depth bits, 2 filter, 3 samples,
// 4 grain radius (0: off), 5 threads (0: all cores).
void BM_Frame(benchmark::State& state) {
  const bool uhd = state.range(0) == 2;
  const int w = uhd ? 3840 : 1920, h = uhd ? 2160 : 1080, tex = uhd ? 4096 : 2048;
  const int depth = static_cast<int>(state.range(1));
  const int filter = static_cast<int>(state.range(2));
  const int threads = state.range(5) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(5));
  SimHost* host = Host(w, h, tex);
  if (!host) {
    state.SkipWithError("module not loaded");
    return;
  }
  if (!ConfigureFrame(*host, depth, filter, static_cast<int>(state.range(3)),
                      static_cast<int>(state.range(4)), threads)) {
    state.SkipWithError("settings refused");
    return;
  }
  int64_t peak = 0;
  for (auto _ : state) {
    // The host's spare blocks are in use before the frame but are the
    // frame's own memory once it takes them again.
    const int64_t before = HeapInUse() - SpareBlockBytes(host->blocks);
    ResetHeapPeak();
    SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
    peak = std::max(peak, HeapPeak() - before);
    if (frame.err != PF_Err_NONE) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  const int64_t bpp = depth == 32 ? 16 : depth == 16 ? 8 : 4;
  // The input is asked for 2 pixels beyond the output on each side.
  const int64_t needed = (int64_t{w} + 4) * (h + 4) * bpp + int64_t{tex} * tex * bpp +
                         int64_t{w} * h * bpp + (filter == 2 ? PyramidBytes(tex) : 0);
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak/needed"] = static_cast<double>(peak) / static_cast<double>(needed);
  state.counters["threads"] = ThreadCount(*host);
}

void FrameArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "depth", "filter", "samples", "grain", "threads"});
  for (int size : {1, 2})
    for (int depth : {32, 16, 8})
      for (int filter : {0, 1, 2})
        for (int samples : {1, 3, 8})
          for (int threads : {1, 0}) b->Args({size, depth, filter, samples, 0, threads});
  // Grain cleaning on the default settings (3 x 3, Bilinear), float.
  for (int size : {1, 2})
    for (int radius : {2, 8})
      for (int threads : {1, 0}) b->Args({size, 32, 1, 3, radius, threads});
}
BENCHMARK(BM_Frame)->Apply(FrameArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
