/*
 * Turns command-line arguments into OutputOptions, and those into OutputSettings.
 * ParseOutputOption looks at one position at a time and knows nothing of the output file, so
 * CheckOutputOptionsFor tests the EXR options against the path separately. An option that was not
 * given stays unset until OutputSettingsOf applies the defaults, which lets that check tell an
 * explicit default from none.
 */
#include "cli/OutputOptions.h"

#include <stdexcept>
#include <utility>

#include "cli/ImageFile.h"
#include "cli/Text.h"

const std::vector<std::string>& ExrCompressionNames() {
  // Built on first use and then shared by reference; the order is also the one in which the error
  // message lists the names.
  static const std::vector<std::string> names = {"none", "rle",  "zips", "zip",  "piz",
                                                 "pxr24", "b44", "b44a", "dwaa", "dwab"};
  return names;
}

bool ParseOutputOption(const std::vector<std::string>& args, std::size_t& i, OutputOptions& options) {
  const std::string& a = args[i];
  if (a == "--create-dirs") {
    options.createDirs = true;
    return true;
  }
  if (a == "--dry-run") {
    options.dryRun = true;
    return true;
  }
  // Other arguments leave before the value check, with i unmoved, so the caller can still
  // interpret them itself.
  if (a != "--progress" && a != "--exr-type" && a != "--compression") return false;
  if (i + 1 >= args.size()) throw std::invalid_argument(Concat(a, " needs a value"));
  // Leaves i on the value, so a caller's loop increment reaches the next option. The reference a
  // is bound to the element, so it still names the option after i moves.
  const std::string& v = args[++i];
  if (a == "--progress") {
    if (v == "bar") {
      options.progress = ProgressMode::Bar;
    } else if (v == "plain") {
      options.progress = ProgressMode::Plain;
    } else if (v == "none") {
      options.progress = ProgressMode::Quiet;
    } else {
      throw std::invalid_argument(Concat("--progress '", v, "': expected bar, plain or none"));
    }
  } else if (a == "--exr-type") {
    if (v != "half" && v != "float") throw std::invalid_argument(Concat("--exr-type '", v, "': expected half or float"));
    options.exrType = v == "half" ? ExrSampleType::Half : ExrSampleType::Float;
  } else {
    std::string known;
    for (const std::string& name : ExrCompressionNames()) {
      if (v == name) options.compression = v;
      known += Concat(known.empty() ? "" : "|", name);
    }
    if (!options.compression) throw std::invalid_argument(Concat("--compression '", v, "': expected ", known));
  }
  return true;
}

void CheckOutputOptionsFor(const OutputOptions& options, const std::string& outputPath) {
  if (OutputKindForPath(outputPath) == FileKind::Exr) return;
  // Tests whether an option was given, not its value, so even --exr-type float is refused for a
  // PNG path.
  for (const auto& [given, option] : {std::pair{options.compression.has_value(), "--compression"},
                                      std::pair{options.exrType.has_value(), "--exr-type"}}) {
    if (given) {
      throw std::invalid_argument(Concat(option, " applies to EXR output only; '", outputPath,
                                         "' is written with the format's usual settings"));
    }
  }
}

OutputSettings OutputSettingsOf(const OutputOptions& options) {
  OutputSettings settings;
  settings.exrType = options.exrType.value_or(ExrSampleType::Float);
  if (options.compression) settings.exrCompression = *options.compression;
  return settings;
}

// Defaults and codec names are repeated here as plain text and must be changed together with
// ExrCompressionNames, OutputSettings and OutputSettingsOf.
const char* OutputOptionsHelp() {
  return "  --exr-type half|float (default float)   --compression none|rle|zips|zip|piz|pxr24|b44|b44a|dwaa|dwab\n"
         "                    (EXR output; default zip)\n"
         "  --create-dirs (create missing output folders)   --dry-run (list the frames and files, render nothing)\n"
         "  --progress bar|plain|none (default: bar on a terminal, plain lines otherwise)\n";
}
