// The effect's parameters: their indices (the order the user sees and every
// command reads them in) and the handler that declares them to the host.
#pragma once

#include "api/AeApi.h"

enum ParamIndex : A_long {
  ParamInput = 0,
  ParamUvSource = 1,
  ParamUvPremultiplied = 2,
  ParamMaskFrom = 3,
  ParamMaskLevel = 4,
  ParamVGoesUp = 5,
  ParamFlipU = 6,
  ParamTextureGroup = 7,
  ParamTextureLayer = 8,
  ParamUMin = 9,
  ParamUMax = 10,
  ParamVMin = 11,
  ParamVMax = 12,
  ParamOutsideTexture = 13,
  ParamTextureGroupEnd = 14,
  ParamFineTuneGroup = 15,
  ParamMoveX = 16,
  ParamMoveY = 17,
  ParamScaleX = 18,
  ParamScaleY = 19,
  ParamRotation = 20,
  ParamFineTuneGroupEnd = 21,
  ParamQualityGroup = 22,
  ParamFilter = 23,
  ParamSamplesPerPixel = 24,
  ParamCleanUvGrain = 25,
  ParamGrainRadius = 26,
  ParamQualityGroupEnd = 27,
  ParamOutput = 28,
  ParamMaskToAlpha = 29,
  ParamGlareGroup = 30,
  ParamGlareLayer = 31,
  ParamGlareAmount = 32,
  ParamGlareGroupEnd = 33
};

// The input layer plus the 33 parameters the effect adds.
inline constexpr A_long ParamCount = 34;

// Declares parameters 1..33 in index order through in_data->inter.add_param and
// sets out_data->num_params; the first failing call's error ends it, leaving
// num_params as it was. params and output are not used.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);
