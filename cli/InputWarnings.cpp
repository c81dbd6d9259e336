/*
 * Tests the loaded UV pass, texture and glare layer against the host's parameters and render
 * depth, and turns what looks like a mistake into one-line warnings. The warning functions build a
 * kind and a text and hand both to InputWarnings, whose set of kinds lets each through once. The
 * pixel counts for the non-finite and lost-colour warnings come in as arguments, so
 * CountColourPixels has to run first, while the planes still hold their samples.
 */
#include "cli/InputWarnings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cli/ChannelChoice.h"
#include "cli/ExrRoute.h"
#include "cli/ParallelRows.h"
#include "cli/Text.h"
#include "sim/SimWorld.h"

namespace {

// An index of 0 or below counts as not found and gives `otherwise`, so each caller's fallback
// decides what a host without that parameter does.
double Param(const SimHost& host, const char* name, double otherwise) {
  const PF_ParamIndex index = FindParam(host, name);
  return index > 0 ? host.params[static_cast<std::size_t>(index)].value : otherwise;
}

// The sample format the route reads U from, or Float when it reads nothing.
SampleFormat UvFormat(const ImageData& uv, bool exrRoute) {
  // rgbaFormat is filled even for a missing red channel, with the first channel's format, so
  // rgbaSource has to decide whether U is read at all.
  if (!exrRoute) return uv.rgbaSource[0] >= 0 ? uv.rgbaFormat[0] : SampleFormat::Float;
  std::vector<std::string> names;
  for (const ImagePlane& plane : uv.aux) names.push_back(plane.name);
  const ExrRouteMatch match = MatchExrRoute(names);
  // The names were pushed in aux order, so the matched channel number also indexes aux.
  return match.Complete() ? uv.aux[static_cast<std::size_t>(match.channel[0])].format : SampleFormat::Float;
}

// Whether any alpha of the UV pass is partial (0 < a < 1): its own plane,
// or, once the host's input layer holds its pixels as a float world, the
// world's alpha (the same values).
bool AnyPartialAlpha(const SimHost& host, const ImageData& uv) {
  // Both bounds are strict, and NaN fails both comparisons, so it does not count as partial.
  const auto partial = [](float a) { return a > 0.0f && a < 1.0f; };
  if (!uv.rgba[3].empty()) return std::any_of(uv.rgba[3].begin(), uv.rgba[3].end(), partial);
  const auto layer = host.layers.find(host.inputLayer);
  if (layer == host.layers.end() || !layer->second.world || !LayerPixelsFit(layer->second)) return false;
  const PF_EffectWorld& w = layer->second.world->world;
  for (A_long y = 0; y < w.height; ++y) {
    // Rows start rowbytes apart, which may be more than width * 16; widening to 64 bits first
    // keeps the product from overflowing.
    const auto* row = static_cast<const unsigned char*>(w.data) + std::int64_t{y} * w.rowbytes;
    for (A_long x = 0; x < w.width; ++x) {
      float a;
      // A pixel is four floats with alpha first, so pixel 2 has its alpha at byte 32 of the row.
      std::memcpy(&a, row + std::int64_t{x} * 16, sizeof a);
      if (partial(a)) return true;
    }
  }
  return false;
}

}  // namespace

void InputWarnings::Say(const std::string& kind, const std::string& text) {
  // The kind is recorded before `say` is tested, so a kind raised while silent stays used up. Only
  // the kind is compared: a second file with the same problem gives no new line.
  if (!said.insert(kind).second || !say) return;
  say(Concat("velund: warning: ", text));
}

void InputWarnings::Note(const std::string& kind, const std::string& text) {
  // Shares the set with Say, so a kind used by either one silences the other.
  if (!said.insert(kind).second || !say) return;
  say(Concat("velund: ", text));
}

void WarnAboutUv(const SimHost& host, const ImageData& uv, bool chosen, InputWarnings& warnings) {
  const bool exrRoute = Param(host, "UV source", 1.0) == 1.0;
  if (!chosen) {
    const std::string others = DescribeOtherUvLayers(uv, exrRoute);
    if (!others.empty()) warnings.Say("uv layers", others);
  }
  // The mark matters only where the alpha is partial.
  const bool straightMarked =
      !exrRoute && uv.rgbaSource[3] >= 0 && !uv.alphaAssociated && Param(host, "UV is premultiplied", 1.0) != 0.0;
  // The scan over the alpha samples runs only when the mark could matter.
  const bool partialAlpha = straightMarked && AnyPartialAlpha(host, uv);
  if (partialAlpha) {
    warnings.Say("uv straight",
                 Concat("'", uv.path,
                        "' is marked straight (unassociated alpha) but \"UV is premultiplied\" is on, so U and V are "
                        "taken as multiplied by the coverage (--uv-premultiplied off if they are not)"));
  }
  // The branches below share one kind and exclude each other: a half pass on the pixel route at
  // depth 8 gets the 8-bit message, not the half one. The Float returned for a pass without U
  // matches no branch, because the first also asks for a red source.
  const SampleFormat format = UvFormat(uv, exrRoute);
  // The pixel route reads the layer's pixels at the render depth; the EXR route's channels stay float.
  if (!exrRoute && host.settings.bitDepth == 8 && uv.rgbaSource[0] >= 0 && format != SampleFormat::UInt8) {
    warnings.Say("uv precision",
                 Concat("'", uv.path, "': the UV pass is ",
                        format == SampleFormat::UInt16 ? "16-bit"
                        : format == SampleFormat::Half ? "half float"
                                                       : "float",
                        " but --depth 8 hands the layer's pixels to the effect as 8-bit, so U and V are quantised to "
                        "1/255 steps (--depth 16 or 32 keeps them)"));
  } else if (format == SampleFormat::UInt8) {
    warnings.Say("uv precision", Concat("'", uv.path,
                                        "': the UV pass is 8-bit, so U and V have 256 steps and texture detail finer "
                                        "than 1/255 of the texture is lost (a float UV pass keeps it)"));
  } else if (format == SampleFormat::Half) {
    // Half floats carry 11 significant bits, so values from 0.5 to 1 lie 1/2048 apart; in a
    // texture 4096 texels wide, two neighbouring texels there share one step.
    warnings.Say("uv precision", Concat("'", uv.path,
                                        "': the UV pass is half float, so U and V near 1 have steps of 1/2048 and a "
                                        "texture wider than 2048 texels is not reached texel for texel (a float UV "
                                        "pass keeps it)"));
  }
}

ColourPixelCounts CountColourPixels(const ImageData& texture) {
  const std::size_t count = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
  std::atomic<std::size_t> bad{0}, lost{0};
  // Each chunk counts into its own locals and touches the shared atomics once at its end. The
  // lambda refers to this function's locals, so ForEachChunk must not return before every chunk is
  // done.
  ForEachChunk(static_cast<std::int64_t>(count), kPixelsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    std::size_t chunkBad = 0, chunkLost = 0;
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      bool finite = true;
      float stored[4];
      for (std::size_t k = 0; k < 4; ++k) {
        const std::vector<float>& plane = texture.rgba[k];
        // A sample beyond the end of its plane counts as not finite, so a texture whose planes are
        // empty reports every pixel as bad.
        finite = finite && i < plane.size() && std::isfinite(plane[i]);
        stored[k] = i < plane.size() ? plane[i] : 0.0f;
      }
      // Counts pixels, not samples: NaN in all four channels still adds 1.
      chunkBad += finite ? 0 : 1;
      // Only associated alpha is divided out later, so files with straight colour never count
      // here.
      chunkLost += texture.alphaAssociated && ColourLostUnpremultiplying(stored) ? 1 : 0;
    }
    bad.fetch_add(chunkBad);
    lost.fetch_add(chunkLost);
  });
  return ColourPixelCounts{bad.load(), lost.load()};
}

void WarnAboutNonFinite(const ImageData& texture, std::size_t bad, const char* what, InputWarnings& warnings) {
  if (bad > 0) {
    // `what` is part of the kind, so the texture and the glare can each warn once.
    warnings.Say(Concat(what, " nan"),
                 Concat("'", texture.path, "': the ", what, " has NaN or infinite samples in ", std::to_string(bad),
                        bad == 1 ? " pixel" : " pixels", ", which filtering spreads into the output"));
  }
}

void WarnAboutLostColour(const ImageData& texture, std::size_t lost, const char* what, InputWarnings& warnings) {
  if (lost > 0) {
    warnings.Say(Concat(what, " lost colour"),
                 Concat("'", texture.path, "': the ", what, " has colour under zero alpha in ", std::to_string(lost),
                        lost == 1 ? " pixel" : " pixels",
                        " (additive light such as glows); the host's layer holds straight colour, so it is dropped"));
  }
}

namespace {

// "920 x 540", with " at -120, -80" when the origin is not 0, 0.
std::string DescribeWindow(const PixelArea& window) {
  std::string text = Concat(std::to_string(window.width), " x ", std::to_string(window.height));
  // Either coordinate being nonzero prints both, e.g. " at -120, 0".
  if (window.x != 0 || window.y != 0) text += Concat(" at ", std::to_string(window.x), ", ", std::to_string(window.y));
  return text;
}

}  // namespace

void WarnAboutGlareAmount(const SimHost& host, const std::string& glare, InputWarnings& warnings) {
  // The fallback of 1 keeps this silent when the host has no such parameter; only a real 0 warns.
  if (glare.empty() || Param(host, "Glare amount", 1.0) != 0.0) return;
  warnings.Say("glare amount",
               Concat("--glare '", glare,
                      "' adds nothing: \"Glare amount\" is 0 (its default); give --glare-amount PERCENT"));
}

void WarnAboutGlareSize(const ImageData& glare, const ImageData& uv, InputWarnings& warnings) {
  // Compares display windows, so a glare file that differs only in its data window (a crop or
  // overscan) does not warn.
  if (glare.displayWindow == uv.displayWindow) return;
  warnings.Say("glare size", Concat("'", glare.path, "' is ", DescribeWindow(glare.displayWindow),
                                    " but the UV pass's picture is ", DescribeWindow(uv.displayWindow),
                                    ": the glare is added at the same pixel positions, not scaled or moved"));
}
