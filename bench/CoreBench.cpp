// The core's hot functions, the pyramid, the grain passes and whole frames
// through RenderRow on the simulated host's row pool (no module, no host
// worlds): what the render itself costs.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "bench/BenchScene.h"
#include "bench/PoolSuite.h"
#include "core/Footprint.h"
#include "core/GrainCleaner.h"
#include "core/GrainPasses.h"
#include "core/MipSampling.h"
#include "core/PixelShader.h"
#include "core/TextureSampling.h"
#include "sim/IterateSuite.h"

namespace {

constexpr int kHdW = 1920, kHdH = 1080;

// Scenes are large: made once per depth and size, kept for the whole run.
const BenchScene& Scene(PixelDepth d, int w, int h, int texSide) {
  // The scenes sit behind pointers, so references handed out earlier stay valid as the map grows.
  // Memory adds up until exit: a float HD scene takes about 33 MB each for the UV and output
  // worlds and 67 MB for the texture, before its pyramid.
  static std::map<std::tuple<int, int, int, int>, std::unique_ptr<BenchScene>> scenes;
  // Looking up a new key inserts a null pointer, which the next line takes as the sign to build
  // the scene.
  auto& slot = scenes[{static_cast<int>(d), w, h, texSide}];
  if (!slot) slot = std::make_unique<BenchScene>(d, w, h, texSide);
  return *slot;
}

// Benchmarks fetch this before their timed loop, so the first one to run builds the scene without
// the cost showing in its result.
const BenchScene& HdScene() { return Scene(PixelDepth::Float32, kHdW, kHdH, 2048); }

int AllCores() { return static_cast<int>(std::thread::hardware_concurrency()); }

void BM_DecodeUvAt(benchmark::State& state) {
  const BenchScene& s = HdScene();
  const MapSettings settings = BenchSettings();
  int y = 0;
  for (auto _ : state) {
    // DoNotOptimize forces each result to be produced; without it the compiler could drop a call
    // whose value nobody reads.
    for (int x = 0; x < kHdW; ++x) benchmark::DoNotOptimize(DecodeUvAt(s.uv, settings, x, y));
    // Moves to a new row per iteration and wraps after 1080, so the timing covers the whole plane
    // rather than one cached row.
    y = (y + 1) % kHdH;
  }
  state.SetItemsProcessed(state.iterations() * kHdW);
}
BENCHMARK(BM_DecodeUvAt);

// Positions along one far row of the plane: the texture is minified there.
void BM_SampleTexture(benchmark::State& state) {
  const BenchScene& s = HdScene();
  MapSettings settings = BenchSettings();
  // The argument is cast straight to the enum, so renumbering FilterMode changes what these runs
  // measure.
  settings.filter = static_cast<FilterMode>(state.range(0));
  for (auto _ : state) {
    for (int x = 0; x < kHdW; ++x) {
      // Pixel centres: u runs from about 0.00026 to 0.99974, while v drifts only from 0.37 to
      // 0.38.
      const double u = (x + 0.5) / kHdW;
      benchmark::DoNotOptimize(SampleTexture(s.texture, settings, u, 0.37 + u * 0.01));
    }
  }
  state.SetItemsProcessed(state.iterations() * kHdW);
}
BENCHMARK(BM_SampleTexture)->Arg(0)->Arg(1)->ArgName("filter");

void BM_SampleMipAniso(benchmark::State& state) {
  const BenchScene& s = HdScene();
  const MapSettings settings = BenchSettings();
  // For argument 3 the axes are (1.5, 0.3) and (0.2, 3), with lengths of about 1.53 and 3.01; for
  // 12 they are about 6.01 and 12. The ratio stays near 2, so only the footprint's size changes.
  const Vec2d dX{state.range(0) / 2.0, 0.3};
  const Vec2d dY{0.2, state.range(0) * 1.0};  // anisotropy 2: two taps
  for (auto _ : state) {
    for (int x = 0; x < kHdW; ++x) {
      const double u = (x + 0.5) / kHdW;
      benchmark::DoNotOptimize(SampleMipAniso(s.texture, settings, u, 0.37, dX, dY));
    }
  }
  state.SetItemsProcessed(state.iterations() * kHdW);
}
BENCHMARK(BM_SampleMipAniso)->Arg(3)->Arg(12)->ArgName("texels");

void BM_EstimateFootprint(benchmark::State& state) {
  const BenchScene& s = HdScene();
  const MapSettings settings = BenchSettings();
  int y = 0;
  for (auto _ : state) {
    for (int x = 0; x < kHdW; ++x)
      benchmark::DoNotOptimize(EstimateFootprint(s.uv, settings, s.texture, x, y));
    y = (y + 1) % kHdH;
  }
  state.SetItemsProcessed(state.iterations() * kHdW);
}
BENCHMARK(BM_EstimateFootprint);

// One row of the far part of the plane per iteration, per output mode, at the
// default 3 x 3 Bilinear (Mipmap for mode 4).
void BM_ShadePixel(benchmark::State& state) {
  const BenchScene& s = HdScene();
  MapSettings settings = BenchSettings();
  const int mode = static_cast<int>(state.range(0));
  // Mode 4 is no OutputMode of its own: it reuses output 0 and differs only in the filter set
  // below.
  settings.output = static_cast<OutputMode>(mode == 4 ? 0 : mode);
  if (mode == 4) settings.filter = FilterMode::Mipmap;
  int y = 0;
  for (auto _ : state) {
    for (int x = 0; x < kHdW; ++x)
      benchmark::DoNotOptimize(ShadePixel(s.uv, s.texture, settings, x, y));
    // Stays in the first 360 rows. Since 7 and 360 share no factor, each of them is visited once
    // before any repeats: 0, 7, ... 357, then 4.
    y = (y + 7) % (kHdH / 3);
  }
  state.SetItemsProcessed(state.iterations() * kHdW);
  state.SetLabel(mode == 4 ? "mapped, mipmap" : mode == 0 ? "mapped" : mode == 1 ? "clean UV"
                 : mode == 2 ? "diagnostic UV" : "diagnostic mask");
}
BENCHMARK(BM_ShadePixel)->DenseRange(0, 4)->ArgName("mode");

void BM_BuildMipPyramid(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  // Only the texture matters here, so the UV and output worlds are kept at 64 x 64.
  const BenchScene& s = Scene(PixelDepth::Float32, 64, 64, side);
  for (auto _ : state) {
    // A fresh pyramid per iteration, so allocating and freeing its levels is part of the measured
    // time.
    MipPyramid p;
    benchmark::DoNotOptimize(BuildMipPyramid(p, s.texture));
  }
  // The rate counts pixels of the full-size texture, not of the levels built: side 2048 is 4.19
  // MP, so 20 ms per build reads as about 210 MP/s.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(side) * side * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildMipPyramid)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// The pyramid as the module builds it: level by level in bands of rows on the
// simulated host's row pool (all cores, or one thread).
void BM_BuildMipPyramidOnRows(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const BenchScene& s = Scene(PixelDepth::Float32, 64, 64, side);
  // Created before the loop so that starting threads is not timed. It must outlive the PF_InData
  // made from it.
  RowPoolPtr pool = CreateRowPool(state.range(1) == 0 ? AllCores() : 1);
  PF_InData in = BenchPoolInData(*pool);
  for (auto _ : state) {
    MipPyramid p;
    if (BuildMipPyramidOnRows(p, s.texture, &in) != PF_Err_NONE) state.SkipWithError("build failed");
  }
  state.counters["threads"] = RowPoolThreadCount(*pool);
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(side) * side * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is used because the CPU time of the calling thread would leave out the work done on
// the pool's other threads.
BENCHMARK(BM_BuildMipPyramidOnRows)
    ->ArgsProduct({{2048, 4096}, {0, 1}})
    ->ArgNames({"side", "single"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The three grain passes one after another on one thread, over a full-HD region.
void BM_GrainPass(benchmark::State& state) {
  const BenchScene& s = HdScene();
  const int pass = static_cast<int>(state.range(0));
  const int r = static_cast<int>(state.range(1));
  GrainCleaner c;
  c.uv = s.uv;
  c.settings = BenchSettings();
  c.radius = r;
  c.regionWidth = kHdW;
  c.regionHeight = kHdH;
  // The padded grid reaches r + 1 beyond the region on each side and the median grid r. For r = 2
  // that is 1926 x 1086 from (-3, -3) and 1924 x 1084. A changed margin must be carried through
  // origins, sizes and buffers alike.
  c.paddedX0 = -r - 1;
  c.paddedY0 = -r - 1;
  c.paddedWidth = kHdW + 2 * r + 2;
  c.paddedHeight = kHdH + 2 * r + 2;
  c.medianWidth = kHdW + 2 * r;
  c.medianHeight = kHdH + 2 * r;
  const size_t padded = static_cast<size_t>(c.paddedWidth) * c.paddedHeight;
  const size_t median = static_cast<size_t>(c.medianWidth) * c.medianHeight;
  c.rawU.assign(padded, 0.0f);
  c.rawV.assign(padded, 0.0f);
  c.valid.assign(padded, 0);
  c.medianU.assign(median, 0.0f);
  c.medianV.assign(median, 0.0f);
  c.cleanU.assign(static_cast<size_t>(kHdW) * kHdH, 0.0f);
  c.cleanV.assign(static_cast<size_t>(kHdW) * kHdH, 0.0f);
  // Fill and median run once untimed, so that whichever pass is measured finds real input from the
  // passes before it instead of zeros.
  for (int j = 0; j < c.paddedHeight; ++j) GrainFillRow(c, j);
  for (int j = 0; j < c.medianHeight; ++j) GrainMedianRow(c, j);
  for (auto _ : state) {
    if (pass == 0)
      for (int j = 0; j < c.paddedHeight; ++j) GrainFillRow(c, j);
    else if (pass == 1)
      for (int j = 0; j < c.medianHeight; ++j) GrainMedianRow(c, j);
    else
      for (int j = 0; j < c.regionHeight; ++j) GrainPlaneFitRow(c, j);
    // The passes write into vectors and return nothing used here; this makes the compiler treat
    // those writes as observed.
    benchmark::ClobberMemory();
  }
  // Counts region pixels without the margins, so the rates of the passes and radii share one base
  // of 2.07 MP.
  state.counters["MP/s"] = benchmark::Counter(kHdW * kHdH * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(pass == 0 ? "fill" : pass == 1 ? "median" : "plane fit");
}
BENCHMARK(BM_GrainPass)
    ->ArgsProduct({{0, 1, 2}, {2, 8}})
    ->ArgNames({"pass", "radius"})
    ->Unit(benchmark::kMillisecond);

// Whole frames through RenderRow: depth x filter x samples x threads.
void BM_RenderRows(benchmark::State& state) {
  const PixelDepth depth = static_cast<PixelDepth>(state.range(0));
  const bool uhd = state.range(4) == 1;
  const int w = uhd ? 3840 : kHdW;
  const int h = uhd ? 2160 : kHdH;
  const BenchScene& s = Scene(depth, w, h, uhd ? 4096 : 2048);
  MapSettings settings = BenchSettings();
  settings.filter = static_cast<FilterMode>(state.range(1));
  settings.samplesPerSide = static_cast<int>(state.range(2));
  RowPoolPtr pool = CreateRowPool(state.range(3) == 0 ? AllCores() : 1);
  // Holds pointers to settings and to the cached scene, so both must outlive the loop. Context
  // casts const away from the output world: each frame overwrites the last one in the shared
  // scene.
  RowRenderContext ctx = s.Context(settings);
  for (auto _ : state) {
    if (RunRows(*pool, h, &ctx, RenderRow) != PF_Err_NONE) state.SkipWithError("render failed");
  }
  state.counters["threads"] = RowPoolThreadCount(*pool);
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
// 3 x 3 x 3 x 2 x 2 = 108 runs over six cached scenes, one per depth and size.
BENCHMARK(BM_RenderRows)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 3, 8}, {0, 1}, {0, 1}})
    ->ArgNames({"depth", "filter", "samples", "single", "4k"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Placed outside the namespace because it defines main, which must be global. The BENCHMARK lines
// above have registered their functions during static initialisation by the time it runs.
BENCHMARK_MAIN();
