/*
 * Turns option text into effect parameter values and checks the option table against the loaded
 * module. The table ties each option to a parameter's UI name and a kind, which selects the
 * expected host type, the parser and the help text. ParamOf resolves an entry to the host's
 * parameter for both CheckModuleParams and EffectOptionValue; the check should run first, since
 * popup words carry fixed item numbers. ApplyEffectOption parses through EffectOptionValue and
 * only then sets the value. DescribeParams goes the other way, listing the host's parameters with
 * the options that set them.
 */
#include "cli/EffectOptions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "cli/Text.h"

namespace {

constexpr OptionWord UvSourceWords[] = {{"exr", 1, "EXR channels (R, G, B)"}, {"pixels", 2, "Layer pixels"}};
constexpr OptionWord MaskFromWords[] = {{"blue", 1, "Blue channel"}, {"alpha", 2, "Alpha"}, {"none", 3, "None"}};
constexpr OptionWord OutsideWords[] = {
    {"black", 1, "Black"}, {"repeat", 2, "Repeat"}, {"mirror", 3, "Mirror"}, {"extend", 4, "Extend edge"}};
constexpr OptionWord FilterWords[] = {{"nearest", 1, "Nearest"}, {"bilinear", 2, "Bilinear"}, {"mipmap", 3, "Mipmap"}};
// The number is the item's position in the menu, not a sample count: "6x6" selects item 5 and
// "8x8" item 6.
constexpr OptionWord SamplesWords[] = {{"1", 1, "1"},     {"2x2", 2, "2x2"}, {"3x3", 3, "3x3"},
                                       {"4x4", 4, "4x4"}, {"6x6", 5, "6x6"}, {"8x8", 6, "8x8"}};
constexpr OptionWord OutputWords[] = {{"mapped", 1, "Mapped texture"},
                                      {"clean-uv", 2, "Clean UV"},
                                      {"diag-uv", 3, "Diagnostic: UV"},
                                      {"diag-mask", 4, "Diagnostic: mask"}};

// Both names are matched exactly, and paramName must equal the module's UI text, or ParamOf
// throws. The lookups return the first match, so neither name may occur twice.
constexpr EffectOption Options[] = {
    {"--uv-source", "UV source", OptionKind::Popup, UvSourceWords},
    {"--uv-premultiplied", "UV is premultiplied", OptionKind::Checkbox, {}},
    {"--mask-from", "Mask from", OptionKind::Popup, MaskFromWords},
    {"--mask-level", "Mask level", OptionKind::Float, {}},
    {"--v-goes-up", "V goes up", OptionKind::Checkbox, {}},
    {"--flip-u", "Flip U", OptionKind::Checkbox, {}},
    {"--u-min", "U min", OptionKind::Float, {}},
    {"--u-max", "U max", OptionKind::Float, {}},
    {"--v-min", "V min", OptionKind::Float, {}},
    {"--v-max", "V max", OptionKind::Float, {}},
    {"--outside", "Outside the texture", OptionKind::Popup, OutsideWords},
    {"--move-x", "Move X", OptionKind::Float, {}, true},
    {"--move-y", "Move Y", OptionKind::Float, {}, true},
    {"--scale-x", "Scale X", OptionKind::Float, {}, true},
    {"--scale-y", "Scale Y", OptionKind::Float, {}, true},
    {"--rotation", "Rotation", OptionKind::Angle, {}},
    {"--filter", "Filter", OptionKind::Popup, FilterWords},
    {"--samples", "Samples per pixel", OptionKind::Popup, SamplesWords},
    {"--clean-grain", "Clean UV grain", OptionKind::Checkbox, {}},
    {"--grain-radius", "Grain radius", OptionKind::Integer, {}},
    {"--output", "Output", OptionKind::Popup, OutputWords},
    {"--mask-to-alpha", "Apply the mask to alpha", OptionKind::Checkbox, {}},
    {"--glare-amount", "Glare amount", OptionKind::Float, {}, true},
};

// A new kind needs its own case: whatever has none leaves the switch and is reported as an angle.
PF_ParamType TypeOfKind(OptionKind kind) {
  switch (kind) {
    case OptionKind::Popup:
      return PF_Param_POPUP;
    case OptionKind::Checkbox:
      return PF_Param_CHECKBOX;
    case OptionKind::Float:
      return PF_Param_FLOAT_SLIDER;
    case OptionKind::Integer:
      return PF_Param_SLIDER;
    case OptionKind::Angle:
      break;
  }
  return PF_Param_ANGLE;
}

// Empty pieces are kept so that positions still agree with the menu's item numbers: "a||b" gives
// three items, and an empty string gives one empty item.
std::vector<std::string> SplitChoices(const std::string& choices) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = choices.find('|', start);
    items.push_back(choices.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return items;
}

const SimParam& ParamOf(const SimHost& host, const EffectOption& option) {
  const PF_ParamIndex index = FindParam(host, option.paramName);
  // Index 0 is refused as well as negative ones, since After Effects keeps it for the input layer.
  // The index is tested before it is used to reach into params.
  if (index <= 0 || host.params[static_cast<std::size_t>(index)].def.param_type != TypeOfKind(option.kind)) {
    throw std::runtime_error(Concat("the module has no parameter \"", option.paramName, "\" of the kind ",
                                    option.option, " sets"));
  }
  // The reference points into host.params, so it holds only as long as that vector is not resized
  // or replaced.
  return host.params[static_cast<std::size_t>(index)];
}

std::string Number(double v) {
  char text[64];
  // Ten digits are needed for the upper angle limit: it prints as 32767.99998, where plain %g
  // would round it to 32768.
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// A float slider's limits are single precision; shown as the module typed them.
std::string FloatLimit(float v) {
  char text[64];
  // Six digits hide the noise of widening a float to double: 0.1f prints as 0.1, while ten digits
  // would show 0.1000000015.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// EffectOptionValue relies on this never returning: its popup and checkbox cases end with this
// call and would otherwise run on into the next case.
[[noreturn]] void BadValue(std::string_view option, std::string_view text, std::string_view why) {
  throw std::invalid_argument(Concat(option, " '", text, "': ", why));
}

const char* TypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "layer";
    case PF_Param_SLIDER:
      return "slider";
    case PF_Param_ANGLE:
      return "angle";
    case PF_Param_CHECKBOX:
      return "checkbox";
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_FLOAT_SLIDER:
      return "float slider";
    case PF_Param_GROUP_START:
      return "group";
    case PF_Param_GROUP_END:
      return "group end";
    default:
      return "other";
  }
}

}  // namespace

std::span<const EffectOption> EffectOptions() { return Options; }

// The pointer refers to the static table, so it stays valid for the whole run and the caller must
// not free it.
const EffectOption* FindEffectOption(std::string_view option) {
  for (const EffectOption& o : Options) {
    if (option == o.option) return &o;
  }
  return nullptr;
}

const EffectOption* OptionForParam(std::string_view paramName) {
  for (const EffectOption& o : Options) {
    if (paramName == o.paramName) return &o;
  }
  return nullptr;
}

std::string OptionValueHint(const EffectOption& option) {
  switch (option.kind) {
    case OptionKind::Popup: {
      std::string hint;
      // The bar goes before each word but the first. EffectOptionValue puts the same hint in its
      // error message, so help and errors list the same words.
      for (const OptionWord& w : option.words) hint += Concat(hint.empty() ? "" : "|", w.word);
      return hint;
    }
    case OptionKind::Checkbox:
      return "on|off";
    case OptionKind::Float:
      return option.percent ? "PCT" : "F";
    case OptionKind::Integer:
      return "N";
    case OptionKind::Angle:
      break;
  }
  return "DEG";
}

double ParseFiniteDouble(std::string_view option, std::string_view text) {
  double v = 0.0;
  const char* end = text.data() + text.size();
  // from_chars ignores the locale and takes neither leading spaces nor a plus sign, so " 1" and
  // "+1" are refused. Comparing ptr with end refuses trailing text such as "12px".
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec == std::errc::invalid_argument || ptr != end) BadValue(option, text, "not a number");
  // Reached by text that is a well-formed number but has no finite value: "1e999" is reported as
  // out of range, while "inf" and "nan" parse without error and are caught by isfinite.
  if (ec == std::errc::result_out_of_range || !std::isfinite(v)) BadValue(option, text, "not a finite number");
  return v;
}

long long ParseWholeNumber(std::string_view option, std::string_view text) {
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // Overflow of long long gets the same message as malformed text. "4.0" is refused too, because
  // parsing stops at the point.
  if (text.empty() || ec != std::errc() || ptr != end) BadValue(option, text, "not a whole number");
  return v;
}

void CheckModuleParams(const SimHost& host) {
  for (const EffectOption& option : Options) {
    const SimParam& param = ParamOf(host, option);
    // For the other kinds the existence and type test in ParamOf is all there is to check; only
    // popups carry item numbers that could disagree with the module.
    if (option.kind != OptionKind::Popup) continue;
    const std::vector<std::string> items = SplitChoices(param.choices);
    for (const OptionWord& w : option.words) {
      // Items count from 1 and the vector from 0. An item of 0 would wrap to a huge index, which
      // the size test on the next line rejects before items[at] is read.
      const std::size_t at = static_cast<std::size_t>(w.item - 1);
      // The label must sit at exactly the expected position, so a module that reorders or renames
      // its choices is refused instead of having a different item selected. The item must also lie
      // within the count that the module declares.
      if (at >= items.size() || items[at] != w.label || w.item > param.def.u.pd.num_choices) {
        throw std::runtime_error(Concat("the module's \"", option.paramName, "\" choices \"", param.choices,
                                        "\" do not have \"", w.label, "\" as item ", std::to_string(w.item)));
      }
    }
  }
}

double EffectOptionValue(const SimHost& host, const EffectOption& option, std::string_view text) {
  const SimParam& param = ParamOf(host, option);
  const PF_ParamDef& def = param.def;
  switch (option.kind) {
    case OptionKind::Popup:
      for (const OptionWord& w : option.words) {
        // The result is the menu item's number, not the word's place in the table.
        if (text == w.word) return w.item;
      }
      BadValue(option.option, text, Concat("expected ", OptionValueHint(option)));
    case OptionKind::Checkbox:
      if (text == "on") return 1.0;
      if (text == "off") return 0.0;
      BadValue(option.option, text, "expected on|off");
    case OptionKind::Float: {
      const double v = ParseFiniteDouble(option.option, text);
      // Both limits are inclusive and come from the valid range, not the slider range. Percent
      // options are not rescaled: typing 50 passes on 50.
      if (v < static_cast<double>(def.u.fs_d.valid_min) || v > static_cast<double>(def.u.fs_d.valid_max)) {
        BadValue(option.option, text,
                 Concat("out of range ", FloatLimit(def.u.fs_d.valid_min), " .. ", FloatLimit(def.u.fs_d.valid_max)));
      }
      return v;
    }
    case OptionKind::Integer: {
      const long long v = ParseWholeNumber(option.option, text);
      // The comparison is made in long long, so a number too large for the parameter is refused
      // before any conversion could cut it down.
      if (v < def.u.sd.valid_min || v > def.u.sd.valid_max) {
        BadValue(option.option, text,
                 Concat("out of range ", std::to_string(def.u.sd.valid_min), " .. ", std::to_string(def.u.sd.valid_max)));
      }
      return static_cast<double>(v);
    }
    case OptionKind::Angle:
      break;
  }
  // The host keeps angles as 16.16 fixed-point degrees: round to the nearest
  // step, halves away from zero, and hand the host that step exactly (a
  // multiple of 2^-16 times 65536 is exact, so the host's own rounding keeps it).
  const double degrees = ParseFiniteDouble(option.option, text);
  // 45.5 degrees becomes 2981888 exactly, while 0.00001 becomes 0.65536, rounds to 1 and comes
  // back as 1/65536, about 0.0000153.
  const double fixed = std::round(degrees * 65536.0);
  constexpr double lowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double highest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  // Tested after rounding, so a value that rounds past the last step is refused: 32767.999999
  // becomes 2147483648, one more than a signed 32-bit integer holds. Both limits are exact as
  // doubles.
  if (fixed < lowest || fixed > highest) {
    BadValue(option.option, text, Concat("out of range ", Number(lowest / 65536.0), " .. ", Number(highest / 65536.0)));
  }
  return fixed / 65536.0;
}

void ApplyEffectOption(SimHost& host, const EffectOption& option, std::string_view text) {
  // Parsing comes first, so bad text throws std::invalid_argument before the host is touched. A
  // std::runtime_error means that the parameter did not match or the host turned the value down.
  const double value = EffectOptionValue(host, option, text);
  if (!SetParamValue(host, FindParam(host, option.paramName), value)) {
    throw std::runtime_error(Concat("the host refused a value for \"", option.paramName, "\""));
  }
}

std::string DescribeParams(const SimHost& host) {
  std::string text;
  char line[512];
  // Starts at 1 to leave out the input layer at index 0. The printed number is the host's own
  // index, so the group ends skipped below leave gaps in the numbering.
  for (std::size_t i = 1; i < host.params.size(); ++i) {
    const SimParam& param = host.params[i];
    const PF_ParamDef& def = param.def;
    if (def.param_type == PF_Param_GROUP_END) continue;
    std::string details;
    switch (def.param_type) {
      case PF_Param_POPUP: {
        const std::vector<std::string> items = SplitChoices(param.choices);
        // The default counts from 1. A zero or negative one fails the range test below, the
        // negative one by wrapping to a huge value, and prints as "?".
        const std::size_t d = static_cast<std::size_t>(def.u.pd.dephault);
        details = Concat("default ", std::to_string(def.u.pd.dephault), " \"",
                         d >= 1 && d <= items.size() ? items[d - 1] : std::string("?"), "\"; choices ");
        for (std::size_t k = 0; k < items.size(); ++k) {
          details += Concat(k ? ", " : "", std::to_string(k + 1), " \"", items[k], "\"");
        }
        break;
      }
      case PF_Param_CHECKBOX:
        details = Concat("default ", def.u.bd.dephault ? "on" : "off");
        break;
      case PF_Param_FLOAT_SLIDER:
        // The valid range is the one that EffectOptionValue enforces; the slider range is shown
        // for information only.
        details = Concat("default ", FloatLimit(def.u.fs_d.dephault), "; range ", FloatLimit(def.u.fs_d.valid_min),
                         " .. ", FloatLimit(def.u.fs_d.valid_max), " (slider ", FloatLimit(def.u.fs_d.slider_min),
                         " .. ", FloatLimit(def.u.fs_d.slider_max), ")",
                         def.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT ? ", percent" : "");
        break;
      case PF_Param_SLIDER:
        details = Concat("default ", std::to_string(def.u.sd.dephault), "; range ", std::to_string(def.u.sd.valid_min),
                         " .. ", std::to_string(def.u.sd.valid_max));
        break;
      case PF_Param_ANGLE:
        // The default is stored in 16.16 fixed point, so 2949120 prints as 45 degrees.
        details = Concat("default ", Number(def.u.ad.dephault / 65536.0), " degrees");
        break;
      case PF_Param_LAYER:
        details = "default none";
        break;
      default:
        break;
    }
    const EffectOption* option = OptionForParam(def.name);
    std::string optionText = option ? Concat(option->option, " ", OptionValueHint(*option)) : std::string();
    // Layer parameters have no entry in the option table, so these two are recognised by UI name
    // here. Renaming either in the module would drop its option line from the list.
    if (std::string_view(def.name) == "Texture layer") optionText = "--texture FILE";
    if (std::string_view(def.name) == "Glare layer") optionText = "--glare FILE";
    std::snprintf(line, sizeof line, "%3zu  %-24s %-12s %s\n", i, def.name, TypeName(def.param_type), details.c_str());
    text += line;
    // Five spaces, 24 more and one before the word put "option" under the type column of the line
    // above, so the padding has to change together with that format string.
    if (!optionText.empty()) text += Concat("     ", std::string(24, ' '), " option ", optionText, "\n");
  }
  return text;
}
