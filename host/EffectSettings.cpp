/*
 * Turns parameter values into one frame's settings in two steps. Each value is first copied
 * unscaled into its own field of a record, so the order of the calls does not matter; the finished
 * record is then converted as a whole, which is where clamping and percent scaling happen.
 */
#include "host/EffectSettings.h"

// Each case must read the union member of its parameter's type (pd popup, bd checkbox, fs_d float
// slider, sd integer slider, ad angle); another member would misread the bytes.
void TakeParamValue(ParamIndex index, const PF_ParamDef& def, EffectParamValues& values) {
  MapParamValues& m = values.map;
  switch (index) {
    case ParamUvSource: values.uvSource = def.u.pd.value; break;
    case ParamUvPremultiplied: m.uvPremultiplied = def.u.bd.value; break;
    case ParamMaskFrom: m.maskFrom = def.u.pd.value; break;
    case ParamMaskLevel: m.maskLevel = def.u.fs_d.value; break;
    case ParamVGoesUp: m.vGoesUp = def.u.bd.value; break;
    case ParamFlipU: m.flipU = def.u.bd.value; break;
    case ParamUMin: m.uMin = def.u.fs_d.value; break;
    case ParamUMax: m.uMax = def.u.fs_d.value; break;
    case ParamVMin: m.vMin = def.u.fs_d.value; break;
    case ParamVMax: m.vMax = def.u.fs_d.value; break;
    case ParamMoveX: m.moveX = def.u.fs_d.value; break;
    case ParamMoveY: m.moveY = def.u.fs_d.value; break;
    case ParamScaleX: m.scaleX = def.u.fs_d.value; break;
    case ParamScaleY: m.scaleY = def.u.fs_d.value; break;
    case ParamRotation: m.rotation = def.u.ad.value; break;
    case ParamOutsideTexture: m.outside = def.u.pd.value; break;
    case ParamFilter: m.filter = def.u.pd.value; break;
    case ParamSamplesPerPixel: m.samplesPerPixel = def.u.pd.value; break;
    case ParamCleanUvGrain: values.cleanUvGrain = def.u.bd.value; break;
    case ParamGrainRadius: values.grainRadius = def.u.sd.value; break;
    case ParamOutput: m.output = def.u.pd.value; break;
    case ParamMaskToAlpha: m.maskToAlpha = def.u.bd.value; break;
    case ParamGlareAmount: values.glareAmount = def.u.fs_d.value; break;
    // A new parameter keeps its default until it gets a case here.
    default: break;
  }
}

EffectSettings DeriveEffectSettings(const EffectParamValues& values) {
  EffectSettings s;
  s.map = DeriveMapSettings(values.map);
  // Any value but 1, even 0, turns the route off.
  s.exrRoute = values.uvSource == 1;
  s.cleanGrain = values.cleanUvGrain != 0;
  s.grainRadius = ClampGrainRadius(values.grainRadius);
  s.glareActive = values.glareAmount > 0.0;
  // 25 percent gives 0.25. Negative and NaN amounts pass through unchanged in kind, so glareActive
  // must be tested first.
  s.glareAmount = static_cast<float>(values.glareAmount / 100.0);
  return s;
}
