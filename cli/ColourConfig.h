// The colour configuration of a run, through OpenColorIO: the config file
// given with --ocio-config, else the one $OCIO names, else a small built-in
// set that needs no file. Colour-space names are resolved through the config,
// so its aliases and roles (scene_linear, data, ...) are names too.
//
// Only this file and ColourConversion.cpp include OpenColorIO's headers.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ColourConfig;  // the loaded config; opaque outside the colour files

// Loads the config. `file` empty: $OCIO when it is set and not empty, else the
// built-in one. Throws std::invalid_argument naming the file (and where it
// came from) when it cannot be read or is not a valid config.
std::shared_ptr<const ColourConfig> LoadColourConfig(const std::string& file);

// The built-in config, as text in OpenColorIO's own format: scene-linear
// Rec.709/sRGB primaries (the reference), sRGB, Rec.709 (camera curve) and
// Raw (data), with the usual aliases and roles.
const char* BuiltInColourConfigText();

// Where the config came from, for messages: "the built-in config",
// "--ocio-config 'studio.ocio'", "$OCIO 'aces.ocio'".
std::string ColourConfigOrigin(const ColourConfig& config);

// The config's canonical name of a colour space named by name, alias or role
// (case as the config compares it); empty when the config has no such space.
std::string FindColourSpace(const ColourConfig& config, const std::string& name);

// The same, but a name the config does not have is a usage error that names
// the option and the colour spaces the config has.
std::string ResolveColourSpace(const ColourConfig& config, const std::string& name, const std::string& option);

// Every colour space of the config by its canonical name, in config order.
std::vector<std::string> ColourSpaceNames(const ColourConfig& config);

// True when the space holds data (no colour conversion ever applies to it).
bool IsDataColourSpace(const ColourConfig& config, const std::string& canonicalName);

// The config's sRGB-encoded space: the first of "sRGB" and the names studio
// configs give it ("sRGB - Texture", "Utility - sRGB - Texture", ...) that the
// config has; empty when it has none.
std::string FindSrgbColourSpace(const ColourConfig& config);
