// The render half of the smart-render protocol: PF_Cmd_SMART_RENDER after a
// pre-render of the same frame, with the layer and output worlds it asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/AeApi.h"
#include "sim/SimWorld.h"
#include "sim/SimWorldLayout.h"

struct SimPreRenderOutcome;
struct SimHost;

// Layer worlds made by earlier renders, for the renders that follow: the
// tiles of one frame ask for the same texture world again and again. An
// entry is used while its layer, rectangle (clipped), depth and downsampling
// are the same; a render drops the entries it did not use, so what stays is
// what the last render needed. The layers must stay put (not changed or
// replaced) while a cache is in use: RenderFrame keeps one for its own length,
// or uses the host's kept one, which AddLayer keeps in step with the layers.
struct SimWorldCache {
  struct Entry {
    const SimLayer* layer = nullptr;
    PF_LRect rect{};
    int depth = 8;
    PF_RationalScale sx{1, 1}, sy{1, 1};
    std::shared_ptr<const SimLayerWorld> world;
    uint64_t lastRender = 0;
  };
  std::vector<Entry> entries;  // a handful: one per layer and rectangle
  uint64_t renders = 0;
  long conversions = 0;        // worlds made (not found) so far
};

// A layer world as handed to the effect by one checkout: its own header
// (origin and data as the test hooks leave them) over shared pixels.
struct SimLayerCheckout {
  PF_EffectWorld world{};
  int depth = 8;
  std::shared_ptr<const SimLayerWorld> pixels;
  std::unique_ptr<SimLaidOutPages> laidOut;  // the copy handed out instead, under a test's layout
};

// One checkout_layer_pixels call of the render, with the host's answer.
struct SimPixelCheckout {
  A_long checkoutId = 0;
  PF_Err err = PF_Err_NONE;
  bool nullWorld = false;
};

// The render's state inside the host for the length of one command.
struct SimRenderState {
  const SimPreRenderOutcome* preRender = nullptr;  // the requests of the same frame
  int depth = 8;
  std::vector<SimPixelCheckout> checkouts;
  SimWorldCache* cache = nullptr;  // where layer worlds are found and kept
  std::vector<std::unique_ptr<SimLayerCheckout>> layerWorlds;  // kept until the render returns
  std::unique_ptr<SimWorld> output;
  long outputCheckouts = 0;
  long formatQueries = 0;
};

struct SimRenderOutcome {
  PF_Err err = PF_Err_NONE;
  PF_OutData outData{};
  std::vector<SimPixelCheckout> checkouts;  // in call order, failed ones included
  long outputCheckouts = 0;
  long formatQueries = 0;
  std::unique_ptr<SimWorld> output;  // null when no output world was handed out
};

// PF_Cmd_SMART_RENDER at settings.bitDepth with the pre-render's result: its
// requests decide the layer worlds, its result_rect the output world, and its
// PreRenderData is handed over. The output world comes filled with the
// unwritten pattern (MakeOutputWorld). Records a book fault when the effect
// wrote into the padding of the output's rows, or returned success with
// 16-bit output pixels it never wrote. Layer worlds come from `cache` when
// given (and stay there for the next render), else from a cache of this
// render alone. The effect must only read them.
SimRenderOutcome RunRender(SimHost& host, const SimPreRenderOutcome& preRender,
                           SimWorldCache* cache = nullptr);
