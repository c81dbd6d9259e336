// The render half of the smart-render protocol: PF_Cmd_SMART_RENDER after a
// pre-render of the same frame, with the layer and output worlds it asks for.
#pragma once

#include <memory>
#include <vector>

#include "host/AeApi.h"
#include "sim/SimWorld.h"

struct SimPreRenderOutcome;
struct SimHost;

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
  std::vector<std::unique_ptr<SimWorld>> layerWorlds;  // kept until the render returns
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
// PreRenderData is handed over. Records a book fault when the effect wrote
// into the padding of the output's rows.
SimRenderOutcome RunRender(SimHost& host, const SimPreRenderOutcome& preRender);
