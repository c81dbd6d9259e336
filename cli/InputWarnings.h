// Warnings about inputs that are probably not what the user meant: which
// layer the UV route takes when the file offers others, a UV file marked
// straight while "UV is premultiplied" is on, an 8-bit or half UV pass, a
// glare layer whose picture (display window) is not the UV pass's, NaN in
// the texture. Each is one line and said once per sequence.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "cli/ImageFile.h"
#include "cli/PixelConversion.h"
#include "sim/SimHost.h"

struct InputWarnings {
  std::function<void(const std::string&)> say;  // prints one line; none: silent
  std::set<std::string> said;  // kinds already said
  void Say(const std::string& kind, const std::string& text);
  // The same without "warning:": what the tool chose by itself.
  void Note(const std::string& kind, const std::string& text);
};

// `chosen`: the user chose the UV channels or part.
void WarnAboutUv(const SimHost& host, const ImageData& uv, bool chosen, InputWarnings& warnings);
// The pixels of a texture or glare with a NaN or infinite sample, and those
// whose colour un-premultiplying drops (an additive glow under zero alpha),
// counted where the file is read; the warnings name the file.
ColourPixelCounts CountColourPixels(const ImageData& texture);
void WarnAboutNonFinite(const ImageData& texture, std::size_t bad, const char* what, InputWarnings& warnings);
void WarnAboutLostColour(const ImageData& texture, std::size_t lost, const char* what, InputWarnings& warnings);
void WarnAboutGlareSize(const ImageData& glare, const ImageData& uv, InputWarnings& warnings);
// A glare file given while "Glare amount" is 0 (its default) adds nothing.
void WarnAboutGlareAmount(const SimHost& host, const std::string& glare, InputWarnings& warnings);
