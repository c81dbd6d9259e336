/*
 * Settles which colour space each file of a render is in and why, and builds the conversions to
 * and from the working space. ParseColourOption fills a ColourOptions from the command line, and
 * MakeColourSetup loads the config and resolves those names into a ColourSetup, which the later
 * functions only read. In that setup an empty texture, glare or output name means auto.
 * ColourSpaceOfInput and ColourSpaceOfOutput then pick a space per file, a named option winning
 * over what the file suggests, and their result goes to InputColourConversion or
 * OutputColourConversion.
 */
#include "cli/ColourChoice.h"

#include <stdexcept>

#include "cli/Text.h"

namespace {

// Compares ignoring case for ASCII letters only, independent of the locale: "AUTO" matches "auto".
bool SameWord(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  // The loop also stops at the end of the shorter word, so both must have ended here: "aut" does
  // not match "auto".
  return i == a.size() && b[i] == '\0';
}

bool IsIntegerFormat(SampleFormat format) { return format == SampleFormat::UInt8 || format == SampleFormat::UInt16; }

std::string FormatWords(const ImageData& image) {
  const SampleFormat format = image.rgbaFormat[0];
  const ChannelInfo* colour = nullptr;
  const int c = image.rgbaSource[0];
  // The source index can be negative or beyond the channel list; colour then stays null and the
  // format's own name is used below.
  if (c >= 0 && static_cast<std::size_t>(c) < image.channels.size()) colour = &image.channels[static_cast<std::size_t>(c)];
  const std::string type = format == SampleFormat::UInt8    ? "8-bit"
                           : format == SampleFormat::UInt16 ? "16-bit"
                           : colour                         ? colour->typeName
                                                            : SampleFormatName(format);
  return Concat(type, " ", FileKindName(image.kind));
}

// Called only once an integer file has no better answer, so a config without an sRGB space still
// serves float files. forWhat opens the error message.
std::string SrgbOf(const ColourSetup& setup, const std::string& forWhat) {
  const std::string srgb = FindSrgbColourSpace(*setup.config);
  if (srgb.empty()) {
    throw std::runtime_error(Concat(forWhat, " is taken as sRGB, but ", ColourConfigOrigin(*setup.config),
                                    " has no sRGB colour space: name its space with the colour-space option"));
  }
  return srgb;
}

}  // namespace

// On success i is left on the value, so the caller's own step moves on to the next argument. On a
// throw, i and options are unchanged.
bool ParseColourOption(const std::vector<std::string>& args, std::size_t& i, ColourOptions& options) {
  const std::string& a = args[i];
  std::string* target = a == "--ocio-config"            ? &options.configFile
                        : a == "--working-colorspace" ? &options.working
                        : a == "--texture-colorspace" ? &options.texture
                        : a == "--glare-colorspace"   ? &options.glare
                        : a == "--output-colorspace"  ? &options.output
                                                      : nullptr;
  if (target == nullptr) return false;
  // An empty value is refused because an empty field in ColourOptions already means the default.
  if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument(Concat(a, " needs a value"));
  *target = args[++i];
  return true;
}

const char* ColourOptionsHelp() {
  return "  --working-colorspace NAME (default: the config's scene_linear role; the effect filters in it)\n"
         "  --texture-colorspace NAME|auto   --glare-colorspace NAME|auto (default auto: the file's tag, else\n"
         "                    sRGB for 8/16-bit PNG, JPEG, TIFF and the working space for half/float files)\n"
         "  --output-colorspace NAME|auto (default auto: the working space for EXR and float TIFF, sRGB for\n"
         "                    8/16-bit files; data for the clean-UV and diagnostic outputs; the UV pass is never\n"
         "                    converted)\n"
         "  --ocio-config FILE (default: $OCIO, else the built-in config: linear Rec.709, sRGB, Rec.709, Raw)\n";
}

ColourSetup MakeColourSetup(const ColourOptions& options) {
  ColourSetup setup;
  setup.config = LoadColourConfig(options.configFile);
  const ColourConfig& config = *setup.config;
  if (options.working.empty()) {
    // An empty result means the config lacks the role; without a working space nothing can be
    // converted, so this stops the run.
    setup.working = FindColourSpace(config, "scene_linear");
    if (setup.working.empty()) {
      throw std::invalid_argument(Concat(ColourConfigOrigin(config),
                                         " has no scene_linear role: give --working-colorspace NAME"));
    }
  } else {
    setup.working = ResolveColourSpace(config, options.working, "--working-colorspace");
  }
  // Turns "auto" into the empty string that the per-file functions test for; any other value must
  // resolve in the config.
  const auto named = [&config](const std::string& value, const char* option) {
    return SameWord(value, "auto") ? std::string() : ResolveColourSpace(config, value, option);
  };
  setup.texture = named(options.texture, "--texture-colorspace");
  setup.glare = named(options.glare, "--glare-colorspace");
  setup.output = named(options.output, "--output-colorspace");
  return setup;
}

// The first match wins: the named option, a tag the config knows, sRGB for integer samples, then
// the working space.
ChosenColourSpace ColourSpaceOfInput(const ColourSetup& setup, const ImageData& image, InputRole role) {
  const bool texture = role == InputRole::Texture;
  const std::string& named = texture ? setup.texture : setup.glare;
  if (!named.empty()) return {named, texture ? "--texture-colorspace" : "--glare-colorspace"};
  // The readers stand in a name of their own where a file has no tag: sRGB
  // for PNG and JPEG, "Linear" for OpenEXR. Those say nothing of the file.
  const std::string& tag = image.colourTag;
  const bool standIn = (SameWord(tag, "sRGB") && (image.kind == FileKind::Png || image.kind == FileKind::Jpeg)) ||
                       (SameWord(tag, "Linear") && image.kind == FileKind::Exr);
  std::string unknownTag;
  if (!tag.empty() && !standIn) {
    // A "linear" tag names no primaries, so it is taken as the working space without asking the
    // config.
    const std::string found = SameWord(tag, "linear") ? setup.working : FindColourSpace(*setup.config, tag);
    if (!found.empty()) return {found, Concat("the file's colour-space tag '", tag, "'")};
    // An unknown tag is not an error: the choice falls through to the sample format, and this text
    // is added to the reason.
    unknownTag = Concat("; its tag '", tag, "' is no colour space of ", ColourConfigOrigin(*setup.config));
  }
  const bool integer = image.kind != FileKind::Exr && IsIntegerFormat(image.rgbaFormat[0]);
  if (integer) {
    return {SrgbOf(setup, Concat("'", image.path, "'")),
            Concat(FormatWords(image), " without a colour-space tag", unknownTag)};
  }
  return {setup.working, Concat(FormatWords(image), " without a colour-space tag: the working space", unknownTag)};
}

// A named output space comes first, even for data; the data rule applies only on auto.
ChosenColourSpace ColourSpaceOfOutput(const ColourSetup& setup, FileKind kind, SampleFormat format, bool data) {
  if (!setup.output.empty()) return {setup.output, "--output-colorspace"};
  // Giving the working space makes source and destination the same in OutputColourConversion.
  if (data) return {setup.working, "the output is data, not the mapped texture: not converted"};
  if (kind != FileKind::Exr && IsIntegerFormat(format)) {
    return {SrgbOf(setup, "an integer output"),
            Concat(format == SampleFormat::UInt8 ? "8-bit " : "16-bit ", FileKindName(kind), " output")};
  }
  return {setup.working, Concat(SampleFormatName(format), " ", FileKindName(kind), " output: the working space")};
}

ColourConversion InputColourConversion(const ColourSetup& setup, const ChosenColourSpace& input) {
  return MakeColourConversion(*setup.config, input.space, setup.working);
}

ColourConversion OutputColourConversion(const ColourSetup& setup, const ChosenColourSpace& output) {
  return MakeColourConversion(*setup.config, setup.working, output.space);
}

std::string DescribeImageColour(const ColourSetup& setup, const ImageData& image) {
  std::string text = Concat("colour config: ", ColourConfigOrigin(*setup.config), "; working space '", setup.working, "'\n");
  // Failures become a line of text, so an 8-bit file under a config without sRGB can still be
  // described.
  try {
    const ChosenColourSpace space = ColourSpaceOfInput(setup, image, InputRole::Texture);
    const bool converts = InputColourConversion(setup, space).Converts();
    text += Concat("colour space as a texture or glare: '", space.space, "' (", space.why, ")",
                   converts ? ", converted to the working space" : ", used as it is", "\n");
  } catch (const std::exception& e) {
    text += Concat("colour space as a texture or glare: none (", e.what(), ")\n");
  }
  text += "as a UV pass: data, never converted\n";
  return text;
}
