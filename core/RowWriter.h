// The row callback of the final render: shade, add glare, store in the output depth.
#pragma once

#include "core/MapSettings.h"
#include "core/Sources.h"
#include "api/AeApi.h"

struct RowRenderContext {
  PF_InData* inData = nullptr;  // for the abort poll only
  PF_EffectWorld* outputWorld = nullptr;
  PixelDepth outputDepth = PixelDepth::Bits8;
  const UvSource* uv = nullptr;
  const TextureSource* texture = nullptr;
  const MapSettings* settings = nullptr;
  bool uvUnavailable = false;
  const PixelView* glare = nullptr;  // null when no glare is added
  float glareAmount = 0.0f;
};

// iterate_generic callback; refcon is a RowRenderContext.
PF_Err RenderRow(void* context, A_long threadIndex, A_long row, A_long rowCount);
