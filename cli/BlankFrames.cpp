/*
 * Recognises a rendered frame that holds nothing but one blank look, works out the likeliest
 * reason and turns the findings into warning text. Pixels are judged by exact comparison after
 * conversion to float, so one differing pixel is enough to clear a frame. The cause is found by
 * elimination, from the UV route through the mask and the UV values to the ranges, and the first
 * test that fails gives the answer. That order matters, because the later tests index planes which
 * the route test has proved present.
 */
#include "cli/BlankFrames.h"

#include <cmath>
#include <cstring>

#include "cli/ExrRoute.h"
#include "cli/Text.h"

namespace {

// One ARGB pixel as floats (8-bit v / 255, 16-bit h / 32768, float as is).
std::array<float, 4> PixelAt(const SimFrameResult& result, std::int64_t x, std::int64_t y) {
  // A depth other than 8 or 16 is read as four-byte float. Rows are stepped by rowBytes, which may
  // be larger than the pixels need, and memcpy reads the wider samples without relying on their
  // alignment.
  std::array<float, 4> argb{};
  const std::size_t sampleBytes = result.depth == 8 ? 1 : result.depth == 16 ? 2 : 4;
  const unsigned char* p = result.pixels.data() + y * result.rowBytes + x * static_cast<std::int64_t>(sampleBytes * 4);
  for (std::size_t k = 0; k < 4; ++k) {
    if (sampleBytes == 1) {
      argb[k] = static_cast<float>(p[k]) / 255.0f;
    } else if (sampleBytes == 2) {
      std::uint16_t h;
      std::memcpy(&h, p + k * 2, 2);
      argb[k] = static_cast<float>(h) / 32768.0f;
    } else {
      std::memcpy(&argb[k], p + k * 4, 4);
    }
  }
  return argb;
}

// Index 0 counts as not found, just like a negative one, so a parameter in that slot yields the
// fallback value.
double Param(const SimHost& host, const char* name, double otherwise) {
  const PF_ParamIndex index = FindParam(host, name);
  return index > 0 ? host.params[static_cast<std::size_t>(index)].value : otherwise;
}

// NaN fails the comparison and infinity fails isfinite, so a plane made up of these, of zeros or
// of negatives counts as empty, as does one without samples.
bool AnyAboveZero(const std::vector<float>& plane) {
  for (const float v : plane) {
    if (v > 0.0f && std::isfinite(v)) return true;
  }
  return false;
}

}  // namespace

BlankKind ClassifyFrame(const SimFrameResult& result) {
  const std::size_t sampleBytes = result.depth == 8 ? 1 : result.depth == 16 ? 2 : 4;
  // PixelAt does no bounds checks, so a buffer too small for its stated size has to be turned away
  // here. Such a frame is reported as None, not as blank.
  if (result.width <= 0 || result.height <= 0 ||
      result.rowBytes < result.width * static_cast<std::int64_t>(sampleBytes * 4) ||
      result.pixels.size() < static_cast<std::size_t>(result.rowBytes) * static_cast<std::size_t>(result.height)) {
    return BlankKind::None;
  }
  // Both start true and can only be lost. The first pixel already rules out at least one, as alpha
  // cannot be 0 and 1 at once, and the scan stops as soon as both are gone.
  bool transparent = true, magenta = true;
  for (std::int64_t y = 0; y < result.height && (transparent || magenta); ++y) {
    for (std::int64_t x = 0; x < result.width; ++x) {
      const std::array<float, 4> p = PixelAt(result, x, y);
      transparent = transparent && p[0] == 0.0f;
      magenta = magenta && p[0] == 1.0f && p[1] == 1.0f && p[2] == 0.0f && p[3] == 1.0f;
      if (!transparent && !magenta) break;
    }
  }
  return transparent ? BlankKind::Transparent : magenta ? BlankKind::Fallback : BlankKind::None;
}

const char* BlankKindText(BlankKind kind) {
  return kind == BlankKind::Fallback ? "all fallback colour" : "all transparent";
}

std::string LikelyBlankCause(const SimHost& host, const ImageData& uv) {
  // A host without these parameters is treated as using the EXR route with the mask taken from
  // blue.
  const bool exrRoute = Param(host, "UV source", 1.0) == 1.0;
  const int maskFrom = static_cast<int>(Param(host, "Mask from", 1.0));  // 1 blue, 2 alpha, 3 none
  std::vector<std::string> names;
  for (const ImagePlane& plane : uv.aux) names.push_back(plane.name);
  const ExrRouteMatch match = MatchExrRoute(names);
  if (exrRoute && uv.kind != FileKind::Exr) {
    return Concat("the EXR route on a ", FileKindName(uv.kind),
                  " file, which has no auxiliary channels (use --uv-source pixels)");
  }
  // Past this point match.channel can be used as an index into uv.aux whenever exrRoute is set; an
  // incomplete match has no channel for some role.
  if (exrRoute && !match.Complete()) return Concat("the EXR route is ", DescribeExrRoute(names));

  if (maskFrom == 1 || maskFrom == 2) {
    const bool blue = maskFrom == 1;
    const std::vector<float>& mask =
        blue ? (exrRoute ? uv.aux[static_cast<std::size_t>(match.channel[2])].values : uv.rgba[2]) : uv.rgba[3];
    if (!AnyAboveZero(mask)) {
      // On the EXR route the blue mask is an auxiliary plane, so its name comes from the match.
      // Otherwise rgbaSource leads to the file's channel name, with a plain word when there is no
      // such channel.
      const int source = blue && exrRoute ? -1 : uv.rgbaSource[blue ? 2 : 3];
      const std::string name = blue && exrRoute ? names[static_cast<std::size_t>(match.channel[2])]
                               : source >= 0 && static_cast<std::size_t>(source) < uv.channels.size()
                                   ? uv.channels[static_cast<std::size_t>(source)].name
                                   : std::string(blue ? "blue" : "alpha");
      std::string hint;
      // The source test matters: an alpha missing from the file can be filled with 1, which would
      // look like a usable mask.
      if (blue && AnyAboveZero(uv.rgba[3]) && uv.rgbaSource[3] >= 0) hint = " (try --mask-from alpha)";
      if (!blue && AnyAboveZero(exrRoute ? uv.aux[static_cast<std::size_t>(match.channel[2])].values : uv.rgba[2])) {
        hint = " (try --mask-from blue)";
      }
      return Concat("no usable mask: ", name, " is 0 or not a finite number everywhere", hint);
    }
  }
  // The effect treats a pixel whose U or V is not finite as uncovered.
  const std::vector<float>& u = exrRoute ? uv.aux[static_cast<std::size_t>(match.channel[0])].values : uv.rgba[0];
  const std::vector<float>& v = exrRoute ? uv.aux[static_cast<std::size_t>(match.channel[1])].values : uv.rgba[1];
  bool finiteUv = false;
  // One pixel with both values finite is enough. U {NaN, 0.5} with V {0.2, inf} has none, although
  // each plane holds a finite number.
  for (std::size_t i = 0; i < u.size() && i < v.size() && !finiteUv; ++i) {
    finiteUv = std::isfinite(u[i]) && std::isfinite(v[i]);
  }
  if (!finiteUv) return "no usable UV: U or V is not a finite number everywhere";
  const double uMin = Param(host, "U min", 0.0), uMax = Param(host, "U max", 1.0);
  const double vMin = Param(host, "V min", 0.0), vMax = Param(host, "V max", 1.0);
  // Only the distance counts, so a reversed range such as 1 to 0 passes as usable.
  if (std::fabs(uMax - uMin) < 1e-12) return "an empty UV range (--u-min equals --u-max)";
  if (std::fabs(vMax - vMin) < 1e-12) return "an empty UV range (--v-min equals --v-max)";
  return "no known cause: check the route (--uv-source), the channels (--uv-channels) and the U and V ranges";
}

std::string DescribeFrameList(const std::vector<int>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    // The run is widened to long long before adding 1, so a frame number at the top of int cannot
    // overflow. A run of two is written as a pair, a longer one with a dash: 5, 6, 9, 10, 11 gives
    // "5, 6, 9-11". Repeated or descending numbers start a new entry.
    std::size_t j = i;
    while (j + 1 < frames.size() && static_cast<long long>(frames[j + 1]) == static_cast<long long>(frames[j]) + 1) ++j;
    text += Concat(text.empty() ? "" : ", ", std::to_string(frames[i]),
                   j > i ? Concat(j == i + 1 ? ", " : "-", std::to_string(frames[j])) : "");
    i = j + 1;
  }
  return text;
}

std::vector<std::string> DescribeBlankFrames(const BlankFrames& blank, bool sequence) {
  std::vector<std::string> lines;
  // The map's order decides the order of the lines: transparent frames before fallback ones, then
  // by cause text.
  for (const auto& [key, frames] : blank.frames) {
    const std::string what = sequence ? Concat(frames.size() == 1 ? "frame " : "frames ", DescribeFrameList(frames),
                                               frames.size() == 1 ? " is" : " are")
                                      : std::string("the output is");
    lines.push_back(Concat("warning: ", what, " blank (", BlankKindText(key.first), "): ", key.second));
  }
  return lines;
}
