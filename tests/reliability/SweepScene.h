// Small scenes for the reliability tests: a 16 x 12 UV pass (a warped ramp
// with grain, a hole and soft coverage at its rim, premultiplied) in the
// input's pixels and in "uv.*" channels, a texture it minifies, and a glare
// layer. Small, so that a render per injected fault stays cheap.
#pragma once

#include <memory>
#include <string>

#include "tests/render/RenderHost.h"
#include "tests/render/WarpScene.h"

namespace reliability {

inline constexpr int kW = 16, kH = 12, kTW = 40, kTH = 30;

struct Scene {
  const char* name;
  bool exr;       // UV from the channels, else from the input's pixels
  int output;     // 1 mapped, 2 clean UV, 3 diagnostic UV, 4 diagnostic mask
  int filter;     // 1 nearest, 2 bilinear, 3 mipmap
  int samples;    // popup value: 1 one sample, 2 2x2, ...
  bool grain;
  double glare;   // percent
  int maskFrom;   // 1 blue, 2 alpha, 3 none
  int depth;      // 8, 16, 32
};

inline std::string Describe(const Scene& s) { return s.name; }

// 16 x 12: small, so that a render per injected fault stays cheap.
inline constexpr WarpShape kShape{kW,    kH,    0.5f, 1.7f, 0.05f, 0.7f, 1.2f, 0.04f, 0.5f, 0.01f, 5,
                                  10.0f, 5.0f,  1.5f, 3.0f, kTW,   kTH,  3,    7,    37,   true,  true};

inline void BuildScene(SimHost& host, const Scene& s) {
  BuildWarpScene(host, kShape, s.exr);
  Set(host, "Output", s.output);
  Set(host, "Filter", s.filter);
  Set(host, "Samples per pixel", s.samples);
  Set(host, "Clean UV grain", s.grain ? 1 : 0);
  Set(host, "Glare amount", s.glare);
  Set(host, "Mask from", s.maskFrom);
  Set(host, "Outside the texture", 2);
  host.settings.bitDepth = static_cast<A_short>(s.depth);
}

inline std::unique_ptr<SimHost> SceneHost(const Scene& s, int threads = 1) {
  auto host = OpenRenderHost(threads);
  if (host) BuildScene(*host, s);
  return host;
}

// The scenes every sweep runs: both UV routes, every output, Mipmap, grain
// cleaning, glare, every mask source and depth.
inline const Scene kScenes[] = {
    {"pixels, mapped, mipmap 2x2, grain, glare, float", false, 1, 3, 2, true, 50, 1, 32},
    {"channels, mapped, mipmap, grain, glare, 16-bit", true, 1, 3, 1, true, 50, 1, 16},
    {"channels, mapped, bilinear, mask from alpha, 8-bit", true, 1, 2, 1, false, 0, 2, 8},
    {"pixels, clean UV, grain, float", false, 2, 3, 1, true, 50, 1, 32},
    {"channels, diagnostic UV, grain, no mask, 8-bit", true, 3, 1, 1, true, 0, 3, 8},
    {"channels, diagnostic mask, grain on, float", true, 4, 3, 1, true, 50, 1, 32},
    {"pixels, mapped, mipmap 3x3, no grain, 8-bit", false, 1, 3, 3, false, 0, 1, 8},
};

// One frame: the pre-render and the render of the whole scene, the
// PreRenderData freed, and what the host saw.
struct FrameRun {
  PF_Err err = PF_Err_NONE;
  bool preRenderFailed = false;
  PF_OutData out{};  // the render's out_data (the pre-render's when it failed)
  SimBytes pixels;
  SimBooks books;
  std::vector<std::string> problems;
  long polls = 0;
};

inline constexpr PF_LRect kWholeFrame{0, 0, kW, kH};

inline FrameRun RunFrame(SimHost& host, const FaultPlan& plan = FaultPlan{}, long cancelAfter = -1,
                         const PF_LRect& rect = kWholeFrame) {
  FrameRun run;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    host.books = SimBooks{};
    host.faults = plan;
    host.logCalls = true;
  }
  host.abortPolls = 0;
  host.cancelAfterPolls = cancelAfter;
  std::memset(&run.out, 0, sizeof run.out);
  PF_RenderRequest request{};
  request.rect = rect;
  request.field = PF_Field_FRAME;
  request.channel_mask = PF_ChannelMask_ARGB;
  SimPreRenderOutcome pre = RunPreRender(host, request, run.out);
  if (pre.err != PF_Err_NONE) {
    run.err = pre.err;
    run.preRenderFailed = true;
  } else {
    SimRenderOutcome render = RunRender(host, pre);
    run.err = render.err;
    run.out = render.outData;
    if (render.output) run.pixels = render.output->bytes;
  }
  SetFaults(host, FaultPlan{});
  host.cancelAfterPolls = -1;
  FreePreRenderData(host, pre);
  run.books = Books(host);
  run.problems = BookProblems(run.books);
  run.polls = host.abortPolls.load();
  return run;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return all;
}

}  // namespace reliability
