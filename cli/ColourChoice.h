// Which colour space each file of a render is in, and the working space the
// effect filters and writes in: the options --working-colorspace,
// --texture-colorspace, --glare-colorspace, --output-colorspace and
// --ocio-config, and what "auto" takes.
//
// - The working space is the config's scene_linear role unless named.
// - A texture or glare on auto: the file's own colour-space tag where it has
//   one, else sRGB for 8- and 16-bit integer files (PNG, JPEG, TIFF) and the
//   working space for float and half files (EXR, float TIFF).
// - An output on auto: the working space for float and half files (EXR,
//   32-bit TIFF), sRGB for 8- and 16-bit integer files; the outputs that are
//   not the mapped texture (clean UV, the diagnostic views) are data.
// - The UV pass is data and is never converted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/ChannelChoice.h"
#include "cli/ColourConfig.h"
#include "cli/ColourConversion.h"
#include "cli/ImageFile.h"
#include "cli/PixelFormats.h"

struct ColourOptions {
  std::string configFile;  // --ocio-config; empty: $OCIO, else the built-in config
  std::string working;     // empty: the scene_linear role
  std::string texture = "auto", glare = "auto", output = "auto";
};

// Handles args[i] when it is one of the colour options (taking its value from
// args[i + 1] and advancing i); false for any other argument.
bool ParseColourOption(const std::vector<std::string>& args, std::size_t& i, ColourOptions& options);

// The option rows for `velund render --help`.
const char* ColourOptionsHelp();

// The config and every named space resolved, once per run. Throws
// std::invalid_argument naming the option for a name the config lacks.
struct ColourSetup {
  std::shared_ptr<const ColourConfig> config;
  std::string working;                // canonical
  std::string texture, glare, output;  // canonical; empty for auto
};
ColourSetup MakeColourSetup(const ColourOptions& options);

// A file's colour space and why it was taken: "sRGB" because "8-bit PNG
// without a colour-space tag".
struct ChosenColourSpace {
  std::string space;  // canonical
  std::string why;
};

// The space of a texture or glare file. Throws std::runtime_error naming the
// file when auto needs an sRGB space the config does not have.
ChosenColourSpace ColourSpaceOfInput(const ColourSetup& setup, const ImageData& image, InputRole role);

// The space of an output file of `kind` holding samples of `format`; `data`
// for an output mode that writes data rather than the mapped texture.
ChosenColourSpace ColourSpaceOfOutput(const ColourSetup& setup, FileKind kind, SampleFormat format, bool data);

// The conversion from a file's space into the working space, and from the
// working space into an output's.
ColourConversion InputColourConversion(const ColourSetup& setup, const ChosenColourSpace& input);
ColourConversion OutputColourConversion(const ColourSetup& setup, const ChosenColourSpace& output);

// `info`'s lines: the space the file is taken in as a texture or glare, and
// why, and that as a UV pass it is data.
std::string DescribeImageColour(const ColourSetup& setup, const ImageData& image);
