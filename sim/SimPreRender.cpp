// The pre-render protocol: layer requests answered from the host's layers,
// and the PreRenderData the host carries to the render.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/SimCall.h"
#include "sim/SimWorld.h"

// Index 0 stands for the host's input layer; a higher index must lie inside host.params and be a
// layer parameter, or err becomes PF_Err_INVALID_INDEX. A null return with err at PF_Err_NONE
// means the index is valid but its name matches no layer, so callers test err before the pointer.
const SimLayer* ChosenLayer(const SimHost& host, PF_ParamIndex index, PF_Err& err) {
  err = PF_Err_NONE;
  std::string name;
  if (index == 0) {
    name = host.inputLayer;
  } else if (index > 0 && index < static_cast<PF_ParamIndex>(host.params.size()) &&
             host.params[static_cast<size_t>(index)].def.param_type == PF_Param_LAYER) {
    name = host.params[static_cast<size_t>(index)].layer;
  } else {
    err = PF_Err_INVALID_INDEX;
    return nullptr;
  }
  const auto found = host.layers.find(name);
  return found == host.layers.end() ? nullptr : &found->second;
}

namespace {

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult* result) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call || !call->layerRequests) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  // Declared before the recorder so that it is still alive when the recorder's destructor copies
  // it. The failing returns set record.err before that copy is made.
  SimLayerRequest record;
  record.index = index;
  record.checkoutId = checkout_id;
  if (req) record.request = *req;
  record.time = what_time;
  record.timeStep = time_step;
  record.timeScale = time_scale;
  struct Recorder {  // every request is recorded, whichever way the call ends
    std::vector<SimLayerRequest>& list;
    SimLayerRequest& record;
    ~Recorder() { list.push_back(record); }
  } recorder{*call->layerRequests, record};

  record.err = HostGate(host, "checkout_layer");
  if (record.err != PF_Err_NONE) return record.err;
  if (!req || !result) return record.err = PF_Err_BAD_CALLBACK_PARAM;
  // Each checkout ID names one request of the frame; a second is refused.
  for (const SimLayerRequest& earlier : *call->layerRequests) {
    // Only an earlier success blocks the ID, so an ID whose request failed may be asked for again.
    // The present record is not in the list yet and cannot match itself.
    if (earlier.checkoutId == checkout_id && earlier.err == PF_Err_NONE) {
      RecordBookFault(host, "checkout ID " + std::to_string(checkout_id) + " requested twice in one pre-render");
      return record.err = PF_Err_BAD_CALLBACK_PARAM;
    }
  }

  const SimLayer* layer = ChosenLayer(host, index, record.err);
  if (record.err != PF_Err_NONE) return record.err;
  // Starts from the caller's struct, so fields not set below keep what the caller had in them.
  PF_CheckoutResult answer = *result;
  answer.par = PF_RationalScale{1, 1};
  const auto fixed = host.checkoutAnswers.find(checkout_id);
  // A fixed answer for this ID wins over the layer's real size, but the index must still have
  // passed ChosenLayer.
  if (fixed != host.checkoutAnswers.end()) {
    answer.result_rect = fixed->second.result_rect;
    answer.max_result_rect = fixed->second.max_result_rect;
    answer.ref_width = fixed->second.ref_width;
    answer.ref_height = fixed->second.ref_height;
  } else if (layer) {
    // The extent is in downsampled pixels, rounded up: a side of 1921 at 1/2 gives 961. The
    // reference size below stays at full resolution.
    const PF_LRect extent{0, 0, ScaledSide(layer->width, call->inData.downsample_x),
                          ScaledSide(layer->height, call->inData.downsample_y)};
    answer.result_rect = ClipRect(req->rect, extent);
    answer.max_result_rect = extent;
    answer.ref_width = layer->width;
    answer.ref_height = layer->height;
  } else {
    // No layer chosen: nothing to deliver, and no size.
    answer.result_rect = PF_LRect{0, 0, 0, 0};
    answer.max_result_rect = PF_LRect{0, 0, 0, 0};
    answer.ref_width = 0;
    answer.ref_height = 0;
  }
  *result = answer;
  record.result = answer;
  return PF_Err_NONE;
}

}  // namespace

const PF_PreRenderCallbacks kSimPreRenderCallbacks = {CheckoutLayer};

SimPreRenderOutcome RunPreRender(SimHost& host, const PF_RenderRequest& request,
                                 PF_OutData& outData, const PF_PreRenderOutput& initial) {
  SimPreRenderOutcome outcome;
  outcome.request = request;
  outcome.output = initial;
  if (!CommandAllowed(host, PF_Cmd_SMART_PRE_RENDER)) {
    outcome.err = PF_Err_INVALID_CALLBACK;
    return outcome;
  }
  PF_PreRenderInput input{};
  input.output_request = request;
  input.bitdepth = host.settings.bitDepth;
  outcome.output = initial;
  PF_PreRenderCallbacks callbacks = kSimPreRenderCallbacks;
  // The effect writes straight into outcome.output, so its results are in the outcome even when
  // the call fails.
  PF_PreRenderExtra extra{&input, &outcome.output, &callbacks};

  SimCall call;
  PrepareCall(host, call);
  // Without this list CheckoutLayer refuses the call.
  call.layerRequests = &outcome.requests;
  {
    CurrentCallScope scope(&call);
    try {
      outcome.err = host.effectMain(PF_Cmd_SMART_PRE_RENDER, &call.inData, &outData, nullptr,
                                    nullptr, &extra);
    } catch (...) {
      RecordBookFault(host, "an exception left EffectMain for the pre-render");
      outcome.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
  }
  // A pointer still equal to the initial one is not taken as new data. The effect's error code is
  // not looked at, so data left by a failing pre-render is held for freeing too.
  if (outcome.output.pre_render_data && outcome.output.pre_render_data != initial.pre_render_data) {
    std::lock_guard<std::mutex> lock(host.mutex);
    if (!outcome.output.delete_pre_render_data_func) {
      host.books.faults.push_back("pre-render data left without a function to free it");
    }
    host.heldPreRenderData.emplace_back(outcome.output.pre_render_data,
                                        outcome.output.delete_pre_render_data_func);
  }
  return outcome;
}

// The entry is taken out of heldPreRenderData under the lock, and the deleter runs only after the
// lock is released. Data that is not in the list is booked as a fault and no deleter is called for
// it.
void FreePreRenderData(SimHost& host, SimPreRenderOutcome& outcome) {
  void* data = outcome.output.pre_render_data;
  if (!data) return;
  PF_DeletePreRenderDataFunc deleter = nullptr;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    auto& held = host.heldPreRenderData;
    const auto found = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == data; });
    if (found == held.end()) {
      host.books.faults.push_back("pre-render data freed twice");
      return;
    }
    deleter = found->second;
    held.erase(found);
  }
  if (deleter) deleter(data);
  // Cleared so that another call with the same outcome returns at the null test above.
  outcome.output.pre_render_data = nullptr;
}
