// A simulated host on the built module set up for renders, the books check
// every render test makes, and the small scenes the render tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/Params.h"  // the parameter indices only
#include "sim/SimFrame.h"
#include "sim/SimHost.h"
#include "sim/SimRender.h"

inline constexpr PF_ParamIndex kTextureLayer = ParamTextureLayer, kGlareLayer = ParamGlareLayer;

// Fails the test with every problem the books show: anything still checked
// out or held, anything given back twice.
inline void ExpectBooksSquare(const SimHost& host) {
  const std::vector<std::string> problems = BookProblems(host);
  std::string all;
  for (const std::string& p : problems) all += "\n  " + p;
  EXPECT_TRUE(problems.empty()) << "books not square:" << all;
}

inline std::unique_ptr<SimHost> OpenRenderHost(int threads = 1) {
  std::string error;
  auto host = OpenHost(VELUND_MODULE_PATH, error, threads);
  EXPECT_TRUE(host) << error;
  if (!host) return host;
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  EXPECT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  return host;
}

inline void Set(SimHost& host, const char* name, double value) {
  const PF_ParamIndex index = FindParam(host, name);
  ASSERT_GT(index, 0) << name;
  ASSERT_TRUE(SetParamValue(host, index, value)) << name;
}

// Puts a scene's layers on the host: the UV pass as the input, the texture
// and glare layers chosen in "Texture layer" and "Glare layer", and the UV
// source (its channels or its pixels). Every scene of the render and
// reliability tests is put on the host here.
inline void InstallScene(SimHost& host, SimLayer uv, SimLayer texture, SimLayer glare,
                         bool uvInChannels) {
  AddLayer(host, "uv", std::move(uv));
  AddLayer(host, "texture", std::move(texture));
  AddLayer(host, "glare", std::move(glare));
  EXPECT_TRUE(ChooseLayer(host, 0, "uv"));
  EXPECT_TRUE(ChooseLayer(host, kTextureLayer, "texture"));
  EXPECT_TRUE(ChooseLayer(host, kGlareLayer, "glare"));
  Set(host, "UV source", uvInChannels ? 1 : 2);
}

// One pre-render and render of `rect`, the PreRenderData freed afterwards and
// the books checked.
struct RenderRun {
  SimPreRenderOutcome pre;
  SimRenderOutcome render;
};

// `between` runs after the pre-render (fault plans for the render go there).
inline RenderRun RenderOnce(SimHost& host, const PF_LRect& rect, bool withPreRenderData = true,
                            const std::function<void(SimHost&)>& between = {}) {
  RenderRun run;
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  PF_RenderRequest request{};
  request.rect = rect;
  request.channel_mask = PF_ChannelMask_ARGB;
  run.pre = RunPreRender(host, request, out);
  EXPECT_EQ(run.pre.err, PF_Err_NONE);
  if (between) between(host);
  if (withPreRenderData) {
    run.render = RunRender(host, run.pre);
  } else {
    SimPreRenderOutcome without = run.pre;
    without.output.pre_render_data = nullptr;
    run.render = RunRender(host, without);
  }
  SetFaults(host, FaultPlan{});
  FreePreRenderData(host, run.pre);
  ExpectBooksSquare(host);
  return run;
}

inline std::vector<A_long> CheckoutIds(const SimRenderOutcome& r) {
  std::vector<A_long> ids;
  for (const SimPixelCheckout& c : r.checkouts) ids.push_back(c.checkoutId);
  return ids;
}

// Straight RGBA floats of an output world.
inline std::vector<float> WorldRgba(const SimWorld& w) {
  SimFrameResult f;
  f.depth = w.depth;
  f.width = w.world.width;
  f.height = w.world.height;
  f.rowBytes = w.world.rowbytes;
  f.pixels = w.bytes;
  return FrameToRgba(f);
}

// A value as a world of the depth stores it, read back as a float.
inline float Quantized(float v, int depth) {
  const float c = std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f);
  if (depth == 8) return static_cast<float>(std::trunc(c * 255.0f + 0.5f)) / 255.0f;
  if (depth == 16) return static_cast<float>(std::trunc(c * 32768.0f + 0.5f)) / 32768.0f;
  return v;
}

inline SimLayer FilledLayer(int w, int h, float r, float g, float b, float a) {
  const float rgba[4] = {r, g, b, a};
  SimLayer layer;
  EXPECT_TRUE(MakeLayer(w, h, rgba, layer));
  return layer;
}

inline SimChannel Channel(const std::string& name, int w, int h, float value, int dimension = 1) {
  SimChannel c;
  EXPECT_TRUE(MakeChannel(name, w, h, dimension, value, c));
  return c;
}
