// Renders frames of the benchmark scene through RenderRow on one thread and
// exits: a fixed amount of work for instruction counts (callgrind), where
// wall times on a shared machine are not repeatable. The difference between
// the counts of two runs that differ only in the frame count is one frame.
//
// Usage: velund_frame_once nearest|bilinear|mipmap samples [frames] [hd|4k] [texture side]
//        [grain radius]
// A grain radius of 1 .. 8 runs the grain cleaner on the UV pass before each
// frame (on the same one-thread pool), as "Clean UV grain" does.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/BenchScene.h"
#include "bench/PoolSuite.h"
#include "core/GrainCleaner.h"
#include "host/RowIteration.h"
#include "sim/IterateSuite.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s nearest|bilinear|mipmap samples [frames] [hd|4k] [texture side] "
                 "[grain radius]\n",
                 argv[0]);
    return 2;
  }
  MapSettings settings;
  if (!BenchSettingsFrom(argv[0], argv[1], argv[2], settings)) return 2;
  const int frames = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool uhd = argc > 4 && std::strcmp(argv[4], "4k") == 0;
  const int w = uhd ? 3840 : 1920;
  const int h = uhd ? 2160 : 1080;
  const int texSide = argc > 5 ? std::atoi(argv[5]) : uhd ? 4096 : 2048;
  const int grainRadius = argc > 6 ? std::atoi(argv[6]) : 0;
  if (grainRadius < 0 || grainRadius > 8) {
    std::fprintf(stderr, "%s: grain radius must be 0 (off) .. 8, not '%s'\n", argv[0], argv[6]);
    return 2;
  }
  const BenchScene scene(PixelDepth::Float32, w, h, texSide);
  RowPoolPtr pool = CreateRowPool(1);
  RowRenderContext ctx = scene.Context(settings);
  PF_InData in = BenchPoolInData(*pool);
  for (int f = 0; f < frames; ++f) {
    // The cleaner's arrays live until the frame's rows are rendered.
    GrainCleaner cleaner;
    UvSource uv = scene.uv;
    ctx.uv = &scene.uv;
    if (grainRadius > 0) {
      if (RunGrainCleaner(cleaner, uv, settings, grainRadius, 0, 0, w, h, &in) != PF_Err_NONE) {
        std::fprintf(stderr, "%s: grain cleaner failed\n", argv[0]);
        return 1;
      }
      ctx.uv = &uv;
    }
    // The render's shared record, made once per frame as the module makes it.
    const RowRenderSharedPtr shared = ShareRowRender(ctx);
    if (RunRows(*pool, h, &ctx, RenderRow) != PF_Err_NONE) {
      std::fprintf(stderr, "%s: render failed\n", argv[0]);
      return 1;
    }
  }
  // A checksum of the output, so that runs can be told apart by their values too.
  uint64_t sum = 0;
  for (unsigned char b : scene.outWorld.bytes) sum = sum * 1099511628211ull + b;
  std::printf("%016llx\n", static_cast<unsigned long long>(sum));
  return 0;
}
