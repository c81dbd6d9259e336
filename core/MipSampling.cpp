// Placeholder until the anisotropic sampler lands: the bilinear sample.
#include "core/MipSampling.h"

#include "core/TextureSampling.h"

Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d, Vec2d) {
  MapSettings s = settings;
  s.filter = FilterMode::Bilinear;
  return SampleTexture(texture, s, u, v);
}
