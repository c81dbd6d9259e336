// The grain cleaner on a full-HD float UV pass, all cores, through the
// simulated host's row pool behind a minimal basic suite.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/GrainCleaner.h"
#include "host/RowIteration.h"
#include "bench/PoolSuite.h"
#include "sim/IterateSuite.h"

namespace {

// Stands in for the host's abort callback, which BenchPoolInData leaves null; returning no error
// means no pass is cut short.
PF_Err NoAbort(PF_ProgPtr) { return PF_Err_NONE; }

// A premultiplied noisy ramp with full coverage, as three float planes.
struct UvPass {
  static constexpr int kW = 1920, kH = 1080;
  std::vector<float> u, v, mask;
  UvPass() : u(size_t(kW) * kH), v(size_t(kW) * kH), mask(size_t(kW) * kH, 1.0f) {
    uint32_t seed = 7;
    const auto noise = [&] {
      // The product wraps modulo 2^32, and the top 24 bits fit a float exactly, giving -0.5 up to
      // but not including 0.5.
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The noise shifts U by at most 0.002, nearly four pixels of the ramp (0.002 * 1920 =
        // 3.84).
        u[size_t(y) * kW + x] = static_cast<float>(x) / kW + 0.004f * noise();
        v[size_t(y) * kW + x] = 1.0f - static_cast<float>(y) / kH + 0.004f * noise();
      }
  }
  // Borrows the plane, which must outlive the view; strides are in bytes, 7680 a row.
  static ChannelView View(const std::vector<float>& plane) {
    ChannelView view;
    view.data = reinterpret_cast<const unsigned char*>(plane.data());
    view.pixelStride = 4;
    view.rowBytes = int64_t{kW} * 4;
    view.width = kW;
    view.height = kH;
    return view;
  }
};

void BM_GrainCleaner(benchmark::State& state) {
  // Static, so repeated calls for calibration and for each radius share one input.
  static const UvPass pass;
  RowPoolPtr pool = CreateRowPool(static_cast<int>(std::thread::hardware_concurrency()));
  PF_InData in = BenchPoolInData(*pool);
  in.inter.abort = NoAbort;
  const MapSettings settings;
  const int radius = static_cast<int>(state.range(0));
  for (auto _ : state) {
    UvSource uv;
    uv.u = UvPass::View(pass.u);
    uv.v = UvPass::View(pass.v);
    uv.mask = UvPass::View(pass.mask);
    GrainCleaner cleaner;
    const PF_Err err =
        RunGrainCleaner(cleaner, uv, settings, radius, 0, 0, UvPass::kW, UvPass::kH, &in);
    if (err != PF_Err_NONE) state.SkipWithError("cleaner failed");
    benchmark::DoNotOptimize(cleaner.cleanU.data());
  }
  state.counters["threads"] = RowPoolThreadCount(*pool);
  state.SetItemsProcessed(state.iterations() * int64_t{UvPass::kW} * UvPass::kH);
  // The pool dies on return, so the global must not keep pointing at it.
  gBenchPool = nullptr;
}
// Wall time, since CPU time of the calling thread would miss work done on the pool's other
// threads.
BENCHMARK(BM_GrainCleaner)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
