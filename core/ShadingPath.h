// The one decision of how a render's mapped pixels are shaded, made when its
// sampler constants are: the filter the samples use and the row path.
#pragma once

#include "core/MapSettings.h"
#include "core/Sources.h"

// Sub-sample grids up to this side keep their split positions on the stack.
inline constexpr int kMaxSamplesPerSide = 8;

enum class ShadingPath {
  Unmapped,            // clean UV and the diagnostics: no texture sample, pixel by pixel
  OneSampleNearest,    // one sample per pixel: the row's positions mapped and sampled in batches
  OneSampleBilinear,
  OneSampleMipmap,     // one anisotropic sample per pixel, footprints shared along the row
  SubSampledNearest,   // N x N sub-samples (N <= kMaxSamplesPerSide) from the row's decoded band
  SubSampledBilinear,
  SubSampledMipmap,
  PerPixel,            // N beyond the stack arrays: pixel by pixel, each sub-sample on its own
};

// The filter the samples use. A Mipmap render without a pyramid (no texture
// pixels were there to reduce, or the caller built none) has only level 0,
// the texture itself, and samples it bilinear.
inline FilterMode SampleFilterOf(const MapSettings& settings, const TextureSource& texture) {
  if (settings.filter != FilterMode::Mipmap) return settings.filter;
  if (texture.pyramid == nullptr) return FilterMode::Bilinear;  // Mipmap requested, no pyramid
  return FilterMode::Mipmap;
}

inline ShadingPath ShadingPathOf(const MapSettings& settings, FilterMode sampleFilter) {
  if (settings.output != OutputMode::MappedTexture) return ShadingPath::Unmapped;
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  if (n > kMaxSamplesPerSide) return ShadingPath::PerPixel;
  switch (sampleFilter) {
    case FilterMode::Nearest:
      return n == 1 ? ShadingPath::OneSampleNearest : ShadingPath::SubSampledNearest;
    case FilterMode::Mipmap:
      return n == 1 ? ShadingPath::OneSampleMipmap : ShadingPath::SubSampledMipmap;
    default:
      return n == 1 ? ShadingPath::OneSampleBilinear : ShadingPath::SubSampledBilinear;
  }
}
