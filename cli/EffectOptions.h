// The render options that set the effect's parameters: one table from option
// name to the parameter's UI name, with words for popups and checkboxes.
// Defaults and valid ranges are never copied here: they are read from the
// module's own definitions through the host, and the popup words are checked
// against the module's choice strings before any value is set.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimHost.h"

enum class OptionKind { Popup, Checkbox, Float, Integer, Angle };

// A word of a popup option and the item (1-based) it selects, with the item's
// text as the module must show it.
struct OptionWord {
  const char* word;
  int item;
  const char* label;
};

struct EffectOption {
  const char* option;     // "--mask-level"
  const char* paramName;  // "Mask level"
  OptionKind kind;
  std::span<const OptionWord> words;  // popups only
  bool percent = false;               // a slider shown in percent (100 is 100 %)
};

std::span<const EffectOption> EffectOptions();
// The option of that name, or null.
const EffectOption* FindEffectOption(std::string_view option);
// The option that sets a parameter of that UI name, or null.
const EffectOption* OptionForParam(std::string_view paramName);

// "exr|pixels", "on|off", "F", "PCT", "N", "DEG".
std::string OptionValueHint(const EffectOption& option);

// Checks that every option's parameter exists with the expected type and that
// every popup word names the item the module shows under that text. Throws
// std::runtime_error with one line naming the parameter otherwise.
void CheckModuleParams(const SimHost& host);

// The host's value for an option as typed: popups and checkboxes their
// number, sliders the double, angles degrees whose 16.16 fixed-point value is
// round(deg * 65536), halves away from zero. Throws std::invalid_argument
// naming the option (and the valid range) for a malformed or out-of-range
// value. Needs CheckModuleParams to have passed.
double EffectOptionValue(const SimHost& host, const EffectOption& option, std::string_view text);

// Parses and sets the value for every frame.
void ApplyEffectOption(SimHost& host, const EffectOption& option, std::string_view text);

// The parameter list as `velund params` prints it.
std::string DescribeParams(const SimHost& host);

// Number parsing shared by the tool's options: the whole text must be the
// number. Throw std::invalid_argument naming the option.
double ParseFiniteDouble(std::string_view option, std::string_view text);
long long ParseWholeNumber(std::string_view option, std::string_view text);
