// The simulated host's own work per frame, apart from the module: making the
// layer worlds it hands out (a 1080p UV pass and a 2048 x 2048 texture, at
// each depth and at half resolution) and the zeroed output world. Beside each
// conversion, the same conversion done pixel by pixel through StoreChannel
// (the straightforward form) for the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/IterateSuite.h"
#include "sim/SimWorld.h"

namespace {

SimLayer BenchLayer(int side) {
  SimLayer layer;
  layer.width = side;
  layer.height = side;
  layer.rgba.resize(static_cast<size_t>(side) * static_cast<size_t>(side) * 4);
  for (size_t i = 0; i < layer.rgba.size(); ++i)
    layer.rgba[i] = static_cast<float>(i % 1021) / 900.0f - 0.05f;  // a few out of 0 .. 1
  return layer;
}

const SimLayer& Layer() {
  static const SimLayer layer = BenchLayer(2048);
  return layer;
}

// range: 0 depth bits, 1 downsample denominator (1 or 2), 2 world: 1 the
// 1080p UV pass, 2 the whole texture (before the downsampling).
PF_LRect Rect(const benchmark::State& state) {
  return state.range(2) == 1 ? PF_LRect{0, 0, 1920, 1080} : PF_LRect{0, 0, 2048, 2048};
}

// range 3: threads of the host's row pool (0: all cores).
void BM_LayerWorld(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const PF_RationalScale scale{1, static_cast<A_u_long>(state.range(1))};
  const PF_LRect rect = ClipRect(Rect(state), ScaledExtent(Layer(), scale, scale));
  const int threads = state.range(3) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(3));
  RowPoolPtr pool = CreateRowPool(threads);
  for (auto _ : state) {
    SimLayerWorld world;
    MakeLayerWorld(Layer(), rect, scale, scale, depth, world, pool.get());
    benchmark::DoNotOptimize(world.bytes.get());
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(rect.right - rect.left) * (rect.bottom - rect.top) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate);
}

// The straightforward conversion, pixel by pixel, for comparison.
void BM_LayerWorldPerPixel(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const int64_t den = state.range(1);
  const PF_RationalScale scale{1, static_cast<A_u_long>(den)};
  const PF_LRect rect = ClipRect(Rect(state), ScaledExtent(Layer(), scale, scale));
  const SimLayer& layer = Layer();
  for (auto _ : state) {
    SimWorld world;
    MakeZeroWorld(rect, depth, world);
    const int64_t e = BytesPerPixel(depth) / 4;
    for (A_long row = 0; row < world.world.height; ++row) {
      unsigned char* dst = world.bytes.data() + int64_t{row} * world.world.rowbytes;
      const int64_t y0 = row * den, y1 = std::min<int64_t>(y0 + den, layer.height);
      for (A_long col = 0; col < world.world.width; ++col) {
        const int64_t x0 = col * den, x1 = std::min<int64_t>(x0 + den, layer.width);
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x)
            for (int c = 0; c < 4; ++c)
              sum[c] += layer.rgba[static_cast<size_t>((y * layer.width + x) * 4 + c)];
        const float count = static_cast<float>((y1 - y0) * (x1 - x0));
        const float argb[4] = {sum[3], sum[0], sum[1], sum[2]};
        for (int c = 0; c < 4; ++c) StoreChannel(argb[c] / count, depth, dst + (int64_t{col} * 4 + c) * e);
      }
    }
    benchmark::DoNotOptimize(world.bytes.data());
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(rect.right - rect.left) * (rect.bottom - rect.top) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OutputWorld(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const PF_LRect rect{0, 0, 1920, 1080};
  for (auto _ : state) {
    SimWorld world;
    MakeZeroWorld(rect, depth, world);
    benchmark::DoNotOptimize(world.bytes.data());
  }
}

void WorldArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"depth", "down", "world"});
  for (int side : {1, 2})
    for (int depth : {32, 16, 8})
      for (int down : {1, 2}) b->Args({depth, down, side});
}
void PoolArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"depth", "down", "world", "threads"});
  for (int side : {1, 2})
    for (int depth : {32, 16, 8})
      for (int down : {1, 2})
        for (int threads : {1, 0}) b->Args({depth, down, side, threads});
}
BENCHMARK(BM_LayerWorld)->Apply(PoolArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerWorldPerPixel)->Apply(WorldArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutputWorld)->ArgName("depth")->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
