/*
 * Counts the covered pixels of the host's UV layer whose U or V falls outside the range the effect
 * keeps, and words a warning from the count. The host's parameters decide which planes hold U, V
 * and the mask; each is wrapped in a Plane, which hides whether the values come from an auxiliary
 * channel, the layer's world or its float pixels. All planes are checked for size before rows are
 * read in parallel chunks. The planes point into the host's layer, so the host must stay unchanged
 * while counting runs.
 */
#include "cli/UvBeyondClamp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "cli/EffectRun.h"
#include "cli/ExrRoute.h"
#include "cli/ParallelRows.h"
#include "cli/Text.h"
#include "sim/SimWorld.h"

namespace {

// An index of 0 or below counts as not found and gives the fallback.
double Param(const SimHost& host, const char* name, double otherwise) {
  const PF_ParamIndex index = FindParam(host, name);
  return index > 0 ? host.params[static_cast<std::size_t>(index)].value : otherwise;
}

// One plane of the layer, row by row: an auxiliary channel, or a channel of
// its pixels (0 alpha, 1 red, 2 green, 3 blue) from its world or its rgba.
struct Plane {
  const SimLayer* layer = nullptr;
  const SimChannel* aux = nullptr;  // an auxiliary channel of the layer
  SimChannel view;                  // else a channel of the layer's world
  int rgbaIndex = -1;               // or of layer->rgba (0 red .. 3 alpha)
  bool clampUnit = false;           // an integer world holds it clamped to 0 .. 1

  const SimChannel& Channel() const { return aux ? *aux : view; }
  // Must hold before Row is called, since Row indexes rgba by the layer's width and height without
  // checking its size.
  bool Fits() const {
    if (rgbaIndex >= 0) {
      return layer->rgba.size() == static_cast<std::size_t>(layer->width) * static_cast<std::size_t>(layer->height) * 4;
    }
    const SimChannel& c = Channel();
    return c.dimension == 1 && c.width == layer->width && c.height == layer->height && ChannelValuesFit(c);
  }
  void Row(int32_t y, float* out) const {
    const auto width = static_cast<std::size_t>(layer->width);
    if (rgbaIndex >= 0) {
      const float* row = layer->rgba.data() + static_cast<std::size_t>(y) * width * 4;
      for (std::size_t x = 0; x < width; ++x) out[x] = row[x * 4 + static_cast<std::size_t>(rgbaIndex)];
    } else {
      ChannelRow(Channel(), y, out);
    }
    if (clampUnit) {
      // NaN is handled apart because std::clamp would hand it back unchanged.
      for (std::size_t x = 0; x < width; ++x) out[x] = std::isnan(out[x]) ? 0.0f : std::clamp(out[x], 0.0f, 1.0f);
    }
  }
};

// argb counts alpha first, while rgba stores alpha last, so (argb + 3) % 4 converts: alpha 0
// becomes 3, red 1 becomes 0, green 2 becomes 1 and blue 3 becomes 2.
Plane PixelPlane(const SimLayer& layer, int argb, bool clampUnit) {
  Plane p;
  p.layer = &layer;
  p.clampUnit = clampUnit;
  if (layer.world) {
    p.view.width = layer.width;
    p.view.height = layer.height;
    p.view.world = layer.world;
    p.view.worldChannel = argb;
  } else {
    p.rgbaIndex = (argb + 3) % 4;
  }
  return p;
}

Plane AuxPlane(const SimLayer& layer, std::size_t index) {
  Plane p;
  p.layer = &layer;
  p.aux = &layer.channels[index];
  return p;
}

}  // namespace

// A missing or empty layer, an incomplete channel match or a plane of the wrong size gives zero
// counts, which the caller treats as nothing to warn about.
UvClampCount CountUvBeyondClamp(const SimHost& host) {
  UvClampCount count;
  const auto found = host.layers.find(UvLayerName);
  if (found == host.layers.end()) return count;
  const SimLayer& layer = found->second;
  if (layer.width <= 0 || layer.height <= 0) return count;
  const bool exrRoute = Param(host, "UV source", 1.0) == 1.0;
  const int maskFrom = static_cast<int>(Param(host, "Mask from", 1.0));  // 1 blue, 2 alpha, 3 none
  const bool premultiplied = Param(host, "UV is premultiplied", 1.0) != 0.0;
  const bool integerWorld = host.settings.bitDepth != 32;

  std::vector<Plane> planes;  // U, V and, unless "Mask from" is none, the mask
  if (exrRoute) {
    std::vector<std::string> names;
    for (const SimChannel& c : layer.channels) names.push_back(c.name);
    const ExrRouteMatch match = MatchExrRoute(names);
    if (!match.Complete()) return count;
    planes.push_back(AuxPlane(layer, static_cast<std::size_t>(match.channel[0])));
    // Auxiliary channels are read unclamped at each bit depth; the clamp for integer worlds
    // applies to planes taken from the layer's pixels.
    planes.push_back(AuxPlane(layer, static_cast<std::size_t>(match.channel[1])));
    if (maskFrom == 1) planes.push_back(AuxPlane(layer, static_cast<std::size_t>(match.channel[2])));
    if (maskFrom == 2) planes.push_back(PixelPlane(layer, 0, integerWorld));
  } else {
    planes.push_back(PixelPlane(layer, 1, integerWorld));
    planes.push_back(PixelPlane(layer, 2, integerWorld));
    if (maskFrom == 1 || maskFrom == 2) planes.push_back(PixelPlane(layer, maskFrom == 1 ? 3 : 0, integerWorld));
  }
  for (const Plane& p : planes) {
    if (!p.Fits()) return count;
  }
  std::atomic<std::int64_t> covered{0}, beyond{0};
  const auto width = static_cast<std::size_t>(layer.width);
  // At least one row: for a layer wider than kPixelsPerChunk the division gives 0.
  const std::int64_t rowsPerChunk = std::max<std::int64_t>(kPixelsPerChunk / layer.width, 1);
  ForEachChunk(layer.height, rowsPerChunk, [&](std::int64_t first, std::int64_t end) {
    // Row buffers belong to the chunk, so threads share none. Coverage starts at 1 and stays there
    // when there is no mask plane, which makes each pixel with finite U and V covered.
    std::vector<float> u(width), v(width), c(width, 1.0f);
    std::int64_t chunkCovered = 0, chunkBeyond = 0;
    for (std::int64_t y = first; y < end; ++y) {
      planes[0].Row(static_cast<int32_t>(y), u.data());
      planes[1].Row(static_cast<int32_t>(y), v.data());
      if (planes.size() > 2) planes[2].Row(static_cast<int32_t>(y), c.data());
      for (std::size_t x = 0; x < width; ++x) {
        // As the effect decodes a pixel: coverage cleaned, U and V multiplied
        // by it unless premultiplied, a pixel with a U or V not finite uncovered.
        const float cq = std::isfinite(c[x]) && c[x] > 0.0f ? c[x] : 0.0f;
        const float up = premultiplied ? u[x] : u[x] * cq;
        const float vp = premultiplied ? v[x] : v[x] * cq;
        if (!(cq > 0.0f) || !std::isfinite(up) || !std::isfinite(vp)) continue;
        // Divides the coverage out again. A premultiplied U of 0.3 at coverage 0.2 becomes 1.5 and
        // counts as beyond; an unpremultiplied 1.5 at coverage 0.5 goes to 0.75 and back to 1.5.
        // The divisor stops at 1e-4, so fainter coverage yields smaller values than a true
        // division.
        const float kc = 1.0f / (cq > 1e-4f ? cq : 1e-4f);
        const float us = up * kc;
        const float vs = vp * kc;
        ++chunkCovered;
        // Values of exactly -0.25 or 1.25 are inside the range.
        if (us < -0.25f || us > 1.25f || vs < -0.25f || vs > 1.25f) ++chunkBeyond;
      }
    }
    // Added once per chunk, not per pixel, to keep threads from contending for the shared totals.
    covered.fetch_add(chunkCovered);
    beyond.fetch_add(chunkBeyond);
  });
  count.covered = covered.load();
  count.beyond = beyond.load();
  return count;
}

void WarnAboutUvBeyondClamp(const SimHost& host, const ImageData& uv, InputWarnings& warnings) {
  static const char* const kind = "uv clamp";
  if (warnings.said.count(kind)) return;  // said once; no need to count again
  const UvClampCount count = CountUvBeyondClamp(host);
  // Returns without a message, so a later frame of the sequence is still counted.
  if (count.beyond == 0) return;
  warnings.Say(kind, Concat("'", uv.path, "': ", std::to_string(count.beyond), " of ", std::to_string(count.covered),
                            " covered pixels have U or V outside -0.25 .. 1.25 (tiling UVs or UDIM tiles); the effect "
                            "clamps them to that range before the U/V ranges apply, so --u-min/--u-max cannot select "
                            "a tile beyond it"));
}
