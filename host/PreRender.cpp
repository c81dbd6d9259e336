#include "host/PreRender.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "host/EffectSettings.h"
#include "host/Params.h"

namespace {

// Inverted rectangles count as empty too; clipping two rectangles that do not meet produces them.
bool IsEmpty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Saturating, so that a host rectangle at the edge of the integer range
// cannot overflow when grown by the margin.
A_long Grow(A_long v, A_long by) {
  // Summed in 64 bits and then clamped: 2147483640 grown by 16 comes back as 2147483647. A
  // negative by moves left and top edges outwards.
  const int64_t grown = static_cast<int64_t>(v) + by;
  if (grown > INT32_MAX) return INT32_MAX;
  if (grown < INT32_MIN) return INT32_MIN;
  return static_cast<A_long>(grown);
}

// The checkoutId is how the render later asks for these pixels, so each request needs its own,
// even two for the same layer.
PF_Err CheckoutLayer(PF_InData* in_data, PF_PreRenderExtra* extra, PF_ParamIndex index,
                     A_long checkoutId, const PF_RenderRequest& request,
                     PF_CheckoutResult& result) {
  std::memset(&result, 0, sizeof(result));
  return extra->cb->checkout_layer(in_data->effect_ref, index, checkoutId, &request,
                                   in_data->current_time, in_data->time_step,
                                   in_data->time_scale, &result);
}

// The parameters the pre-render reads at the current time, each checked out,
// its value taken (before the record goes back) and checked in; "Grain
// radius" only while "Clean UV grain" is on.
PF_Err TakeParamsNow(PF_InData* in_data, EffectParamValues& values) {
  constexpr ParamIndex kRead[] = {ParamUvSource, ParamMaskFrom, ParamCleanUvGrain, ParamGrainRadius,
                                  ParamGlareAmount};
  for (const ParamIndex index : kRead) {
    if (index == ParamGrainRadius && values.cleanUvGrain == 0) continue;
    PF_ParamDef def;
    std::memset(&def, 0, sizeof(def));
    PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                               in_data->time_step, in_data->time_scale, &def);
    if (err != PF_Err_NONE) return err;
    TakeParamValue(index, def, values);
    err = in_data->inter.checkin_param(in_data->effect_ref, &def);
    if (err != PF_Err_NONE) return err;
  }
  return PF_Err_NONE;
}

// The input margin: the fixed one, or the grain cleaner's whole reach when it
// is on, so that tiles clean from the same pixels as one whole render.
A_long InputMargin(const EffectSettings& settings) {
  if (!settings.cleanGrain) return kInputMargin;
  return std::max<A_long>(kInputMargin, GrainCleanerReach(settings.grainRadius));
}

}  // namespace

// Grows destination in place. An empty destination is replaced, not merged: joining a zeroed one
// with (10, 10, 20, 20) edge by edge would wrongly pull in the corner at 0, 0.
void UnionLRect(const PF_LRect* source, PF_LRect* destination) {
  if (!source || !destination) return;
  if (IsEmpty(*destination)) {
    *destination = *source;
    return;
  }
  if (IsEmpty(*source)) return;
  if (source->left < destination->left) destination->left = source->left;
  if (source->top < destination->top) destination->top = source->top;
  if (source->right > destination->right) destination->right = source->right;
  if (source->bottom > destination->bottom) destination->bottom = source->bottom;
}

// The cast must name the type SmartPreRender allocates, since the host hands back only a void
// pointer.
void DeletePreRenderData(void* pre_render_data) {
  delete static_cast<PreRenderData*>(pre_render_data);
}

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* /*out_data*/, PF_PreRenderExtra* extra) {
  if (!in_data || !extra || !extra->input || !extra->output || !extra->cb ||
      !extra->cb->checkout_layer || !in_data->inter.checkout_param ||
      !in_data->inter.checkin_param) {
    return PF_Err_INVALID_CALLBACK;
  }
  const PF_RenderRequest& outputRequest = extra->input->output_request;
  EffectParamValues values;
  PF_Err err = TakeParamsNow(in_data, values);
  if (err != PF_Err_NONE) return err;
  const EffectSettings settings = DeriveEffectSettings(values);
  const A_long margin = InputMargin(settings);

  PF_RenderRequest inputRequest = outputRequest;
  inputRequest.rect.left = Grow(inputRequest.rect.left, -margin);
  inputRequest.rect.top = Grow(inputRequest.rect.top, -margin);
  inputRequest.rect.right = Grow(inputRequest.rect.right, margin);
  inputRequest.rect.bottom = Grow(inputRequest.rect.bottom, margin);
  inputRequest.preserve_rgb_of_zero_alpha = true;
  if (AlphaBesideChannels(settings)) {
    // Each channel pixel takes the alpha under its centre, and channels with
    // fewer pixels than the layer put those centres further apart than any
    // margin in layer pixels covers: the whole input is asked for.
    PF_CheckoutResult probeResult;
    err = CheckoutLayer(in_data, extra, ParamInput, CheckoutInputProbe, inputRequest, probeResult);
    if (err != PF_Err_NONE) return err;
    UnionLRect(&probeResult.max_result_rect, &inputRequest.rect);
  }
  PF_CheckoutResult inputResult;
  err = CheckoutLayer(in_data, extra, ParamInput, CheckoutInput, inputRequest, inputResult);

  PF_RenderRequest textureRequest = outputRequest;
  textureRequest.channel_mask = PF_ChannelMask_ARGB;
  textureRequest.preserve_rgb_of_zero_alpha = false;
  PF_CheckoutResult probeResult;
  std::memset(&probeResult, 0, sizeof(probeResult));
  if (err == PF_Err_NONE) {
    err = CheckoutLayer(in_data, extra, ParamTextureLayer, CheckoutTextureProbe, textureRequest,
                        probeResult);
  }

  textureRequest.rect = probeResult.max_result_rect;
  PF_CheckoutResult textureResult;
  std::memset(&textureResult, 0, sizeof(textureResult));
  if (err == PF_Err_NONE) {
    err = CheckoutLayer(in_data, extra, ParamTextureLayer, CheckoutTexture, textureRequest,
                        textureResult);
  }
  if (err != PF_Err_NONE) return err;

  const bool glareActive = settings.glareActive;

  if (glareActive) {
    PF_RenderRequest glareRequest = outputRequest;
    glareRequest.channel_mask = PF_ChannelMask_ARGB;
    glareRequest.preserve_rgb_of_zero_alpha = false;
    PF_CheckoutResult glareResult;
    err = CheckoutLayer(in_data, extra, ParamGlareLayer, CheckoutGlare, glareRequest, glareResult);
    if (err != PF_Err_NONE) return err;
  }

  // The output covers the input's extent, not the margin around it.
  const PF_LRect& extent = inputResult.max_result_rect;
  PF_LRect clipped;
  clipped.left = outputRequest.rect.left > extent.left ? outputRequest.rect.left : extent.left;
  clipped.top = outputRequest.rect.top > extent.top ? outputRequest.rect.top : extent.top;
  clipped.right = outputRequest.rect.right < extent.right ? outputRequest.rect.right : extent.right;
  clipped.bottom =
      outputRequest.rect.bottom < extent.bottom ? outputRequest.rect.bottom : extent.bottom;
  UnionLRect(&clipped, &extra->output->result_rect);
  UnionLRect(&extent, &extra->output->max_result_rect);

  PreRenderData* data = new (std::nothrow) PreRenderData{};
  if (!data) return PF_Err_OUT_OF_MEMORY;
  data->inputRefWidth = inputResult.ref_width;
  data->inputRefHeight = inputResult.ref_height;
  data->textureRefWidth = textureResult.ref_width;
  data->textureRefHeight = textureResult.ref_height;
  data->glareActive = glareActive;
  extra->output->pre_render_data = data;
  extra->output->delete_pre_render_data_func = DeletePreRenderData;
  return PF_Err_NONE;
}
