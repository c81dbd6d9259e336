/*
 * Takes one anisotropic sample, making the sampler constants anew on each call and handing them to
 * SampleMipAnisoWith.
 */
#include "core/MipSampling.h"

#include "core/AnisoPlan.h"
#include "core/SamplerConstants.h"

Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d dX, Vec2d dY) {
  return SampleMipAnisoWith(MakeSamplerConstants(texture, settings), u, v, dX, dY);
}
