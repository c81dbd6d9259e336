/*
 * Turns the command line into one subcommand and its outcome into an exit code. RunVelund answers
 * the general help and the version first, then splits inline values, answers help for a command,
 * and hands the arguments to render, demo, info or params. Subcommands report trouble by throwing;
 * the exception's type decides between the usage and failure codes, and the message is printed in
 * one place. The help texts are put together from fixed parts and from rows generated out of the
 * effect's option table, so those rows follow the table.
 */
#include "cli/Commands.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/ChannelChoice.h"
#include "cli/ColourChoice.h"
#include "cli/CommandLine.h"
#include "cli/EffectOptions.h"
#include "cli/EffectRun.h"
#include "cli/ExrRoute.h"
#include "cli/ImageFile.h"
#include "cli/MessageLine.h"
#include "cli/ModulePath.h"
#include "cli/OutputOptions.h"
#include "cli/RenderCommand.h"
#include "cli/Text.h"
#include "cli/UvPassByName.h"

namespace {

// Ends with the heading of the render options, because Usage() appends the generated option rows
// directly after it.
const char* const UsageHead =
    "usage: velund <command> [options]\n"
    "\n"
    "commands:\n"
    "  render --uv FILE --texture FILE [--glare FILE] -o OUT [options]\n"
    "                    apply the effect to image files (.exr, .png, .tif out)\n"
    "  demo [--out DIR]  render the demo scene into DIR (default demo-out)\n"
    "  info FILE [--part N|NAME] [--ocio-config FILE]\n"
    "                    size, parts, channels and data types of an image, its EXR route and colour space\n"
    "  params            the effect's parameters as the module declares them\n"
    "  --help, -h        this text (after a command: that command's options)\n"
    "  --version         the tool's version\n"
    "\n"
    "render options (defaults and ranges: velund params):\n";

// Closes both the general help and the help of render, so a change here shows in the two of them.
const char* const UsageTail =
    "  --depth 8|16|32 (default 32)   --downsample N   --tile WxH   --threads N (every stage; default every core the process may run on)\n"
    "  --frames 1001-1100[xS][,...] with # or %04d in paths (default: the frames of the files --uv matches)\n"
    "  --chunk K/N   --skip-existing (frames whose output decodes whole are done)\n"
    "  --straight (EXR output as straight colour)   --strict (a blank frame fails)\n"
    "  --uv-channels U,V,MASK[,A]|LAYER|PART   --texture-channels R,G,B[,A]|Y|LAYER|PART   --glare-channels ...\n"
    "  --uv-part N|NAME   --texture-part N|NAME   --glare-part N|NAME (the subimage of a multi-part file)\n"
    "  (without --uv-channels or --uv-part: the one layer or part named UV, UVW, ST, STW, UVMap or STMap)\n"
    "  --quiet (no progress; warnings and errors still print)\n"
    "  --module PATH (default: the installed module; also for demo and params)\n"
    "options take their value as --option value or --option=value\n";

// The effect's options, a few to a line.
std::string EffectOptionRows() {
  std::string text;
  std::size_t rowLength = 0;
  for (const EffectOption& option : EffectOptions()) {
    const std::string hint = OptionValueHint(option);
    const std::size_t length = std::strlen(option.option) + hint.size() + 1;
    // Keeps rows within 100 characters, counting the space before the entry: at 80 so far an entry
    // of 19 still fits (80 + 1 + 19), one of 20 starts a new row. The first entry of a row is
    // placed whatever its length, so an overlong one cannot leave an empty row.
    if (rowLength > 0 && rowLength + 1 + length > 100) {
      text.push_back('\n');
      rowLength = 0;
    }
    text.append(rowLength == 0 ? "  " : " ").append(option.option).append(" ").append(hint);
    // Adds what was just appended: two characters of indent for the first entry of a row, or one
    // space for a later one, plus the entry itself.
    rowLength += (rowLength == 0 ? 2 : 1) + length;
  }
  text.push_back('\n');
  return text;
}

std::string Usage() {
  return Concat(UsageHead, EffectOptionRows(), OutputOptionsHelp(), ColourOptionsHelp(), UsageTail);
}

std::string RenderUsage() {
  return Concat("usage: velund render --uv FILE --texture FILE [--glare FILE] -o OUT [options]\n"
                "  apply the effect to image files (.exr, .png, .tif out); with '#' or %04d in the paths, to a "
                "sequence\n"
                "\n"
                "effect options (defaults and ranges: velund params):\n",
                EffectOptionRows(), "\noutput, frame and run options:\n", OutputOptionsHelp(), "\ncolour:\n",
                ColourOptionsHelp(), UsageTail);
}

const char* const DemoUsage =
    "usage: velund demo [--out DIR] [--threads N] [--module PATH]\n"
    "  render the demo scene through the effect in every output mode into DIR (default demo-out)\n";
const char* const InfoUsage =
    "usage: velund info FILE [--part N|NAME] [--ocio-config FILE] [--working-colorspace NAME]\n"
    "  the size, parts, channels and data types of an image, what the EXR route takes from it, and the\n"
    "  colour space a render takes it in\n";
const char* const ParamsUsage =
    "usage: velund params [--module PATH]\n"
    "  the effect's parameters as the module declares them, with the render option for each\n";

// Reads the arguments after the command name, which is args[0]. The colour options get the first
// look at each argument, then --part, and what remains can only be the one FILE.
int Info(const std::vector<std::string>& args, std::FILE* out) {
  std::string file, part;
  ColourOptions colourOptions;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (ParseColourOption(args, i, colourOptions)) continue;
    if (args[i] == "--part") {
      if (i + 1 >= args.size()) throw std::invalid_argument("--part needs a value");
      // Steps onto the value so that the loop does not take it for FILE on its next turn.
      part = args[++i];
    } else if (file.empty() && (args[i].empty() || args[i][0] != '-')) {
      // Only the first argument without a leading '-' lands here; a second one, or an unknown
      // option, falls to the error below. An empty argument is accepted at this point but leaves
      // `file` empty, so unless a real name follows, the check after the loop rejects it.
      file = args[i];
    } else {
      throw std::invalid_argument("info takes exactly one FILE (and --part N|NAME, the colour options)");
    }
  }
  if (file.empty()) throw std::invalid_argument("info takes exactly one FILE (and --part N|NAME, the colour options)");
  // Built before the image is opened, so an error in the colour options is reported ahead of one
  // in the file.
  const ColourSetup colour = MakeColourSetup(colourOptions);
  // The description needs the headers only: no pixel is decoded.
  const ImageData image = LoadImageFile(file, part, ReadArea::DisplayWindow, ReadPixels::No);
  std::fputs(DescribeImage(image).c_str(), out);
  std::fputs(DescribeImageColour(colour, image).c_str(), out);
  return ExitOk;
}

// Opens the effect only to list what it declares. --module may be repeated, in which case the last
// value holds.
int Params(const std::vector<std::string>& args, std::FILE* out) {
  std::string modulePath;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--module") throw std::invalid_argument(Concat("params: unknown option '", args[i], "'"));
    if (i + 1 >= args.size()) throw std::invalid_argument("--module needs a value");
    modulePath = args[++i];
  }
  // Nothing is rendered here, so a single thread is asked for.
  const std::unique_ptr<SimHost> host = OpenEffect(modulePath.empty() ? DefaultModulePath() : modulePath, 1);
  std::fprintf(out, "%s (%s), %zu parameters:\n", host->registration.name.c_str(), host->modulePath.c_str(),
               host->params.size());
  std::fputs(DescribeParams(*host).c_str(), out);
  return ExitOk;
}

}  // namespace

// Builds the text in the order it is printed: size, windows, parts, channels, the source of each
// pixel component, and last what the EXR route and the UV search make of the file. Names taken
// from the file pass through PrintableText or OneLine on most of the way, as they are the file's
// own and not the tool's.
std::string DescribeImage(const ImageData& image) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "%s: %s (%s), %d x %d\n", PrintableText(image.path).c_str(),
                FileKindName(image.kind), image.formatName.c_str(), image.width, image.height);
  text += line;
  const PixelArea& display = image.displayWindow;
  const PixelArea& data = image.dataWindow;
  // Windows are mentioned only when they say more than the size does: equal windows starting at 0,
  // 0 print nothing, while equal windows starting at 10, 0 are shown.
  if (data != display || data.x != 0 || data.y != 0) {
    std::snprintf(line, sizeof line,
                  "windows: display %d, %d %d x %d; data %d, %d %d x %d (render reads a UV pass and a glare over the "
                  "data window, a texture over the display window)\n",
                  display.x, display.y, display.width, display.height, data.x, data.y, data.width, data.height);
    text += line;
  }
  text += DescribeImageParts(image);
  std::snprintf(line, sizeof line, "channels (%zu):\n", image.channels.size());
  text += line;
  for (const ChannelInfo& c : image.channels) {
    std::snprintf(line, sizeof line, "  %-24s %s\n", c.name.empty() ? "(unnamed)" : PrintableText(c.name).c_str(),
                  c.typeName.c_str());
    text += line;
  }
  static const char* const roles[4] = {"R", "G", "B", "A"};
  text += "pixels:";
  for (std::size_t k = 0; k < 4; ++k) {
    // An index into `channels`, negative when the component has no source. The upper bound is
    // checked too before it is used. A missing colour prints as 0 and a missing alpha as 1, so a
    // file with only R, G and B ends in "A = 1".
    const int c = image.rgbaSource[k];
    if (c >= 0 && static_cast<std::size_t>(c) < image.channels.size()) {
      text += Concat(" ", roles[k], " <- ", PrintableText(image.channels[static_cast<std::size_t>(c)].name));
    } else {
      text += Concat(" ", roles[k], k == 3 ? " = 1" : " = 0");
    }
    text += k < 3 ? "," : "";
  }
  // Without a source for alpha there is nothing to be premultiplied by, so neither word is
  // printed.
  text += image.rgbaSource[3] >= 0 ? (image.alphaAssociated ? " (premultiplied)\n" : " (straight)\n") : "\n";
  if (image.kind == FileKind::Exr) {
    std::snprintf(line, sizeof line, "auxiliary channels: %zu\n", image.aux.size());
    std::vector<std::string> names;
    for (const ImagePlane& plane : image.aux) names.push_back(plane.name);
    text += Concat(line, "EXR route (--uv-source exr): ", OneLine(DescribeExrRoute(names)), "\n");
    // As a render without --uv-channels and --uv-part takes the file.
    const UvPassFound found = FindUvPassByName(image.parts);
    // Three outcomes, tried in this order: one match that render would take, several matches that
    // need a choice, or none, where other layers are mentioned if DescribeOtherUvLayers has
    // something to say.
    if (!found.what.empty()) {
      text += Concat("UV pass: render takes ", found.what, " by its name (--uv-channels or --uv-part for another)\n");
    } else if (!found.several.empty()) {
      text += Concat("UV pass: ", DescribeSeveralUvPasses(image.path, found, image.parts.size() > 1), "\n");
    } else {
      const std::string others = DescribeOtherUvLayers(image, true);
      if (!others.empty()) text += Concat("note: ", OneLine(others), "\n");
    }
    // Returns here because `line` has already been added; the append after the branches is for the
    // other file kinds.
    return text;
  } else {
    std::snprintf(line, sizeof line,
                  "auxiliary channels: none (%s files give pixels only); EXR route: unusable, use --uv-source pixels\n",
                  FileKindName(image.kind));
  }
  text += line;
  return text;
}

int RunVelund(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // No command is a usage error: the same text as --help, but on `err` and with the usage exit
  // code.
  if (args.empty()) {
    std::fputs(Usage().c_str(), err);
    return ExitUsage;
  }
  const std::string& command = args[0];
  try {
    // Looked at in the raw arguments, before any splitting, so whatever follows --help or
    // --version is ignored.
    if (command == "--help" || command == "-h" || command == "help") {
      std::fputs(Usage().c_str(), out);
      return ExitOk;
    }
    if (command == "--version") {
      std::fprintf(out, "velund %s\n", VELUND_VERSION);
      return ExitOk;
    }
    const std::vector<std::string> split = SplitInlineValues(args);
    // An unknown command with --help matches none of the texts and falls through to the unknown
    // command error below.
    if (AsksForHelp(split)) {
      const char* const fixed = command == "demo" ? DemoUsage : command == "info" ? InfoUsage
                                : command == "params" ? ParamsUsage : nullptr;
      if (fixed) {
        std::fputs(fixed, out);
        return ExitOk;
      }
      if (command == "render") {
        std::fputs(RenderUsage().c_str(), out);
        return ExitOk;
      }
    }
    // The commands get the split arguments, so their parsers only have to deal with an option and
    // its value as two separate entries.
    if (command == "render") return RunRenderCommand(split, out, err);
    if (command == "demo") return RunDemoCommand(split, out, err);
    if (command == "params") return Params(split, out);
    if (command == "info") return Info(split, out);
    throw std::invalid_argument(Concat("unknown command '", command, "' (see velund --help)"));
  } catch (const std::invalid_argument& e) {
    // This handler has to stand before the one for std::exception, which is a base of
    // std::invalid_argument and would otherwise take usage errors as failures.
    std::fprintf(err, "velund: %s\n", OneLine(e.what()).c_str());
    return ExitUsage;
  } catch (const std::bad_alloc&) {
    // Printed from a literal, as building a message string could need the memory that has just run
    // out.
    std::fprintf(err, "velund: out of memory\n");
    return ExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(err, "velund: %s\n", OneLine(e.what()).c_str());
    return ExitFailure;
  }
}
