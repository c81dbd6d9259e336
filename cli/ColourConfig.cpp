/*
 * Picks the colour configuration of a run, loads it through OpenColorIO and answers questions
 * about its colour spaces. LoadColourConfig chooses the source and wraps the library's config
 * together with a text saying where it came from. The lookups take that handle, read it without
 * changing it and hand back strings of their own. FindColourSpace is the common step:
 * ResolveColourSpace turns its empty answer into an error that lists what the config has, and
 * FindSrgbColourSpace tries it over a row of names. Failures to load or resolve leave as
 * std::invalid_argument, which RunVelund reports with the usage exit code.
 */
#include "cli/ColourConfig.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "cli/ColourConfigImpl.h"
#include "cli/Text.h"

namespace OCIO = OCIO_NAMESPACE;

// The text goes to OpenColorIO's parser as it stands, so the indentation inside the raw string is
// syntax, and each role and view has to name a space defined under colorspaces. The linear space
// carries no transform because it is the reference the others convert to. The Rec.709 gamma
// 2.2222222222222223 is 1 / 0.45, the inverse of the curve's encoding exponent.
const char* BuiltInColourConfigText() {
  // The sRGB and Rec.709 curves as their standards define them, from the
  // encoded value to linear light (the forward direction of the transform).
  return R"(ocio_profile_version: 2

description: velund's built-in colour spaces (scene-linear Rec.709/sRGB primaries, sRGB, Rec.709, data)

roles:
  default: Raw
  reference: Linear Rec.709 (sRGB)
  scene_linear: Linear Rec.709 (sRGB)
  rendering: Linear Rec.709 (sRGB)
  compositing_linear: Linear Rec.709 (sRGB)
  color_picking: sRGB
  texture_paint: sRGB
  matte_paint: sRGB
  data: Raw

file_rules:
  - !<Rule> {name: Default, colorspace: default}

displays:
  sRGB:
    - !<View> {name: Standard, colorspace: sRGB}
    - !<View> {name: Raw, colorspace: Raw}

active_displays: []
active_views: []

colorspaces:
  - !<ColorSpace>
    name: Linear Rec.709 (sRGB)
    aliases: [lin_rec709, lin_srgb, linear, scene-linear Rec.709-sRGB, Utility - Linear - sRGB]
    family: Linear
    encoding: scene-linear
    description: scene-linear light, Rec.709/sRGB primaries, D65 white

  - !<ColorSpace>
    name: sRGB
    aliases: [srgb, sRGB - Texture, srgb_tx, Utility - sRGB - Texture, sRGB Encoded Rec.709 (sRGB)]
    family: Texture
    encoding: sdr-video
    description: the sRGB curve over Rec.709/sRGB primaries
    to_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055}

  - !<ColorSpace>
    name: Rec.709
    aliases: [rec709, bt709, Camera Rec.709, Utility - Curve - Rec.709]
    family: Texture
    encoding: sdr-video
    description: the Rec.709 camera curve (BT.709 OETF) over Rec.709 primaries
    to_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.2222222222222223, offset: 0.099}

  - !<ColorSpace>
    name: Raw
    aliases: [raw, Utility - Raw, non-color, Non-Color]
    family: Data
    encoding: data
    isdata: true
    description: data, never converted
)";
}

namespace {

// Fills the struct while it is still mutable, then returns it as a pointer to const: holders share
// one config that none of them can change through the handle.
std::shared_ptr<const ColourConfig> Wrap(OCIO::ConstConfigRcPtr config, std::string origin) {
  auto wrapped = std::make_shared<ColourConfig>();
  wrapped->config = std::move(config);
  wrapped->origin = std::move(origin);
  return wrapped;
}

}  // namespace

std::shared_ptr<const ColourConfig> LoadColourConfig(const std::string& file) {
  std::string path = file;
  std::string origin = Concat("--ocio-config '", file, "'");
  // `path` is still empty after this block only when neither the option nor $OCIO gave a name, and
  // that is the sign for the built-in config below. $OCIO is not even read when the option has a
  // value.
  if (path.empty()) {
    const char* env = std::getenv("OCIO");
    if (env != nullptr && *env != '\0') {
      path = env;
      origin = Concat("$OCIO '", path, "'");
    }
  }
  // The library's own log lines would reach the terminal beside ours: every
  // problem it has is reported through its exceptions, in our one line.
  OCIO::SetLoggingFunction([](const char*) {});
  try {
    if (path.empty()) {
      std::istringstream text(BuiltInColourConfigText());
      return Wrap(OCIO::Config::CreateFromStream(text), "the built-in config");
    }
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(path.c_str());
    return Wrap(std::move(config), origin);
  } catch (const OCIO::Exception& e) {
    // Rethrown as std::invalid_argument so that a bad config counts as a usage error and not as a
    // failure during a run.
    throw std::invalid_argument(Concat(origin, ": not a usable OpenColorIO config (", LibraryReason(e), ")"));
  }
}

std::string ColourConfigOrigin(const ColourConfig& config) { return config.origin; }

std::string FindColourSpace(const ColourConfig& config, const std::string& name) {
  // An empty name is answered here, before the library is asked, with the same empty string as an
  // unknown one.
  if (name.empty()) return {};
  // getColorSpace resolves names, aliases and roles alike.
  const OCIO::ConstColorSpaceRcPtr space = config.config->getColorSpace(name.c_str());
  // Returns the space's own name and not the one asked for: with the built-in config "linear"
  // gives "Linear Rec.709 (sRGB)" and the role "data" gives "Raw". Two spellings of one space
  // therefore compare equal after this call, which MakeColourConversion's from == to test relies
  // on.
  return space ? std::string(space->getName()) : std::string();
}

std::vector<std::string> ColourSpaceNames(const ColourConfig& config) {
  std::vector<std::string> names;
  // The two filters must be the same here and in the loop, as an index only has a meaning within
  // the set that was counted. ALL takes in display-referred and inactive spaces too.
  const int n = config.config->getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL);
  for (int i = 0; i < n; ++i) {
    names.emplace_back(
        config.config->getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i));
  }
  return names;
}

std::string ResolveColourSpace(const ColourConfig& config, const std::string& name, const std::string& option) {
  // An empty `name` is not found either, so it ends in the error below like a misspelt one.
  const std::string found = FindColourSpace(config, name);
  if (!found.empty()) return found;
  const std::vector<std::string> names = ColourSpaceNames(config);
  // A studio config can hold hundreds of spaces: name the first few and count the rest.
  constexpr std::size_t kNamed = 12;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) list += Concat(i ? ", " : "", "'", names[i], "'");
  // With 15 spaces the message names 12 and ends in "and 3 more"; the four of the built-in config
  // are all named, with no count.
  if (names.size() > kNamed) list += Concat(" and ", std::to_string(names.size() - kNamed), " more");
  throw std::invalid_argument(Concat(option, " '", name, "': ", ColourConfigOrigin(config),
                                     " has no such colour space or role (it has ", list, ")"));
}

bool IsDataColourSpace(const ColourConfig& config, const std::string& canonicalName) {
  const OCIO::ConstColorSpaceRcPtr space = config.config->getColorSpace(canonicalName.c_str());
  // A name the config lacks gives a null space and so false: the answer false does not show that
  // the space exists.
  return space && space->isData();
}

// The order of the list is the order of preference. What comes back is the config's canonical
// name, which can differ from the name that matched when that one is an alias.
std::string FindSrgbColourSpace(const ColourConfig& config) {
  for (const char* name : {"sRGB", "sRGB - Texture", "srgb_tx", "Utility - sRGB - Texture",
                           "sRGB Encoded Rec.709 (sRGB)", "Input - Generic - sRGB - Texture"}) {
    const std::string found = FindColourSpace(config, name);
    if (!found.empty()) return found;
  }
  return {};
}
