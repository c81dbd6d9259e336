/*
 * Each call that takes a UV derives its sampler constants anew from texture and settings, then
 * hands over to the shared mapping or sampling routine.
 */
#include "core/TextureSampling.h"

#include "core/BilinearTaps.h"
#include "core/SamplerConstants.h"
#include "core/Wrapping.h"

TexturePosition MapUvToTexture(const MapSettings& settings, const TextureSource& texture, double u,
                               double v) {
  // u and v go in unclamped here, whereas ProbeFromSample clamps them before mapping.
  return MapUvWith(MakeSamplerConstants(texture, settings), u, v);
}

int WrapCoord(int i, int n, OutsideMode mode) { return WrapIndex(i, n, mode); }

Rgba SampleTexture(const TextureSource& texture, const MapSettings& settings, double u, double v) {
  return SampleTextureWith(MakeSamplerConstants(texture, settings), settings.filter, u, v);
}
