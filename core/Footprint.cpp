// Placeholder until the footprint estimate lands: no estimate, so every sample is bilinear.
#include "core/Footprint.h"

Footprint EstimateFootprint(const UvSource&, const MapSettings&, const TextureSource&, int, int) {
  return Footprint{};
}
