// The stages of one `velund render` frame, timed inside one process as a
// sequence runs them: read (both files decoded and made into host layers),
// render (the module through the simulated host) and write (encoding and
// writing the output file). Frames run one after another at the tool's
// defaults (32-bit float, all cores), and each stage's median is printed.
// scripts/bench-process.sh sets a sequence's time per frame against the
// slowest of them.
//
// Usage: velund_bench_stages UV TEXTURE OUT.exr [FRAMES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/EffectRun.h"
#include "cli/FrameInputs.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: velund_bench_stages UV TEXTURE OUT.exr [FRAMES]\n");
    return 2;
  }
  const int frames = argc == 5 ? std::atoi(argv[4]) : 5;
  if (frames < 1 || frames > 1000) {
    std::fprintf(stderr, "velund_bench_stages: FRAMES '%s': expected 1 .. 1000\n", argv[4]);
    return 2;
  }
  try {
    std::unique_ptr<SimHost> host = OpenEffect(VELUND_MODULE_PATH, 0);
    host->settings.bitDepth = static_cast<A_short>(RenderDepth::Float32);
    FrameInputs inputs;
    inputs.uv = ParseFramePath(argv[1], "--uv");
    inputs.texture = ParseFramePath(argv[2], "--texture");
    inputs.depth = RenderDepth::Float32;
    inputs.warnings.say = [](const std::string&) {};
    std::vector<double> read, render, write;
    for (int frame = 0; frame < frames; ++frame) {
      Clock::time_point start = Clock::now();
      // Both files every frame, on the path `velund render` reads them on
      // (straight into the host's float worlds).
      inputs.textureLoaded = false;
      LoadFrameInputs(*host, inputs, frame);
      read.push_back(MsSince(start));
      host->settings.frame = frame;
      start = Clock::now();
      const SimFrameResult result = RenderFrame(*host, SimFrameRequest{});
      render.push_back(MsSince(start));
      if (result.err != PF_Err_NONE) {
        std::fprintf(stderr, "velund_bench_stages: the render failed with %s\n", DescribeEffectError(result.err).c_str());
        return 1;
      }
      start = Clock::now();
      WriteFrame(result, argv[3], ExrAlpha::Premultiplied);
      write.push_back(MsSince(start));
    }
    std::printf("read %.1f\nrender %.1f\nwrite %.1f\n", Median(read), Median(render), Median(write));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velund_bench_stages: %s\n", e.what());
    return 1;
  }
  return 0;
}
