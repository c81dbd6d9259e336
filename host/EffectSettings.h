// The settings of one frame, derived once from the parameter values, for the
// pre-render and the render alike: the core's map settings, the UV route,
// the grain cleaner and the glare.
#pragma once

#include "api/AeApi.h"
#include "core/GrainReach.h"
#include "core/MapSettings.h"
#include "host/Params.h"

// The values as the host holds them (popups 1-based, checkboxes nonzero for
// on, "Glare amount" in percent). What is not taken keeps its parameter's
// default.
struct EffectParamValues {
  MapParamValues map;
  A_long uvSource = 1;
  A_long cleanUvGrain = 0;
  A_long grainRadius = kGrainRadiusDefault;
  double glareAmount = 0.0;
};

// Takes the value of one checked-out parameter into the record; the layer
// and group parameters carry none.
void TakeParamValue(ParamIndex index, const PF_ParamDef& def, EffectParamValues& values);

struct EffectSettings {
  MapSettings map;
  bool exrRoute = false;     // "UV source" is "EXR channels (R, G, B)"
  bool cleanGrain = false;   // "Clean UV grain"
  int grainRadius = kGrainRadiusDefault;  // clamped to the cleaner's range
  bool glareActive = false;  // "Glare amount" above 0; a NaN is not
  float glareAmount = 0.0f;  // "Glare amount" / 100
};

EffectSettings DeriveEffectSettings(const EffectParamValues& values);

// Whether the render lays the input layer's alpha on the channels' grid: the
// channels may have another resolution than the layer, so it may read the
// input layer anywhere.
inline bool AlphaBesideChannels(const EffectSettings& s) {
  return s.exrRoute && s.map.maskSource == MaskSource::Alpha;
}
