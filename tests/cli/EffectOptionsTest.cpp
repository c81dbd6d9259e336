/*
 * Types option text into a simulated host and reads each parameter back through the module's own
 * checkout callback, so the tests see the value the module would render with and not the one the
 * tool meant to set. CheckedOut is that read path, and the fixture opens the module afresh for
 * each of its tests. The remaining checks cover the exact wording of refusals, the defaults when
 * no option is given, and the refusal of a module whose popup items differ from the tool's.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "cli/EffectOptions.h"
#include "cli/EffectRun.h"

namespace {

// The parameter as the module checks it out at the current frame.
PF_ParamDef CheckedOut(SimHost& host, PF_ParamIndex index) {
  // Zeroed first, so a checkout that fails before writing hands back zeros and not whatever the
  // stack held.
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  const PF_Err err = CallAsEffect(host, out, [&](PF_InData* in, PF_OutData*) {
    PF_Err e = in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step, in->time_scale, &def);
    // Checked in only after a successful checkout, which keeps the two calls paired. The caller
    // reads its own copy of def afterwards.
    if (e == PF_Err_NONE) e = in->inter.checkin_param(in->effect_ref, &def);
    return e;
  });
  // A non-fatal check, because a function that returns a value cannot use ASSERT; after a failure
  // the caller still gets def.
  EXPECT_EQ(err, PF_Err_NONE);
  return def;
}

// Holds one newly opened host per test, so values set in one test cannot reach another. Cases
// within a test share it and run on top of each other's values.
class EffectOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { host = OpenEffect(VELUND_MODULE_PATH, 1); }
  std::unique_ptr<SimHost> host;
};

TEST_F(EffectOptionsTest, EachOptionReachesItsParameterAsTheModuleSeesIt) {
  struct Case {
    const char* option;
    const char* text;
    double expected;  // popups/checkboxes/sliders their number, floats the double, angles the 16.16 value
  };
  const Case cases[] = {
      {"--uv-source", "pixels", 2},       {"--uv-source", "exr", 1},         {"--uv-premultiplied", "off", 0},
      {"--mask-from", "alpha", 2},        {"--mask-from", "none", 3},        {"--mask-level", "0.25", 0.25},
      {"--v-goes-up", "off", 0},          {"--flip-u", "on", 1},             {"--u-min", "-0.1", -0.1},
      {"--u-max", "1.3", 1.3},            {"--v-min", "0.2", 0.2},           {"--v-max", "-10", -10},
      {"--outside", "repeat", 2},         {"--outside", "mirror", 3},        {"--outside", "extend", 4},
      {"--move-x", "12.5", 12.5},         {"--move-y", "-1000", -1000},      {"--scale-x", "1", 1},
      {"--scale-y", "10000", 10000},      {"--filter", "nearest", 1},        {"--filter", "mipmap", 3},
      {"--samples", "1", 1},              {"--samples", "6x6", 5},           {"--samples", "8x8", 6},
      {"--clean-grain", "on", 1},         {"--grain-radius", "8", 8},        {"--output", "clean-uv", 2},
      {"--output", "diag-uv", 3},         {"--output", "diag-mask", 4},      {"--mask-to-alpha", "off", 0},
      {"--glare-amount", "37.5", 37.5},
      // Angles: 16.16 fixed point, to nearest, halves away from zero.
      {"--rotation", "90", 90 * 65536},   {"--rotation", "-45.5", -45.5 * 65536},
      {"--rotation", "0.00001", 1},       // 0.65536 steps
      {"--rotation", "0.00000762939453125", 1},    // exactly half a step
      {"--rotation", "-0.00000762939453125", -1},  // away from zero
      {"--rotation", "0.0000076", 0},     // just under half a step
      {"--rotation", "32767.9999847412109375", 2147483647},
  };
  // The cases run in order on the same host, so an option listed twice also shows that a later
  // value replaces an earlier one: --filter goes to 1 and then to 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    const EffectOption* option = FindEffectOption(c.option);
    // Fatal, because the next step dereferences the pointer.
    ASSERT_NE(option, nullptr);
    ApplyEffectOption(*host, *option, c.text);
    const PF_ParamDef def = CheckedOut(*host, FindParam(*host, option->paramName));
    // The value sits in a union, so the type the module reports decides which member may be read.
    // For an angle of -45.5 that member holds -45.5 * 65536 = -2981888.
    switch (def.param_type) {
      case PF_Param_POPUP:
        EXPECT_EQ(def.u.pd.value, c.expected);
        break;
      case PF_Param_CHECKBOX:
        EXPECT_EQ(def.u.bd.value, c.expected);
        break;
      case PF_Param_SLIDER:
        EXPECT_EQ(def.u.sd.value, c.expected);
        break;
      case PF_Param_FLOAT_SLIDER:
        EXPECT_EQ(def.u.fs_d.value, c.expected);  // the double as typed
        break;
      case PF_Param_ANGLE:
        EXPECT_EQ(def.u.ad.value, c.expected);
        break;
      // A type with no case above must fail here, or its options would pass without any
      // comparison.
      default:
        ADD_FAILURE() << "unexpected type " << def.param_type;
    }
  }
}

TEST_F(EffectOptionsTest, BadValuesNameTheOptionAndTheRange) {
  struct Case {
    const char* option;
    const char* text;
    const char* message;
  };
  // Each text gets past the checks that come before the one it aims at: 2.5 lies within 1 .. 8, so
  // only the whole-number check can refuse it, and 1e999 reads as a number but overflows to
  // infinity.
  const Case cases[] = {
      {"--mask-level", "20", "--mask-level '20': out of range 0.01 .. 10"},
      {"--mask-level", "0.001", "--mask-level '0.001': out of range 0.01 .. 10"},
      {"--scale-x", "0", "--scale-x '0': out of range 1 .. 10000"},
      {"--glare-amount", "-1", "--glare-amount '-1': out of range 0 .. 100"},
      {"--u-min", "1x", "--u-min '1x': not a number"},
      {"--u-min", "", "--u-min '': not a number"},
      {"--move-x", "nan", "--move-x 'nan': not a finite number"},
      {"--move-x", "1e999", "--move-x '1e999': not a finite number"},
      {"--grain-radius", "2.5", "--grain-radius '2.5': not a whole number"},
      {"--grain-radius", "9", "--grain-radius '9': out of range 1 .. 8"},
      {"--grain-radius", "0", "--grain-radius '0': out of range 1 .. 8"},
      {"--filter", "cubic", "--filter 'cubic': expected nearest|bilinear|mipmap"},
      {"--samples", "5x5", "--samples '5x5': expected 1|2x2|3x3|4x4|6x6|8x8"},
      {"--flip-u", "yes", "--flip-u 'yes': expected on|off"},
      {"--rotation", "32768", "--rotation '32768': out of range -32768 .. 32767.99998"},
      {"--rotation", "inf", "--rotation 'inf': not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    try {
      ApplyEffectOption(*host, *FindEffectOption(c.option), c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // Compares the whole message, so a change to its wording or to a range the module declares
      // needs a change here too.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(EffectOptionsTest, DefaultsAreTheModulesOwnAndUntouchedOptionsKeepThem) {
  // The tool keeps no defaults of its own: what the module declared is what it checks out.
  for (const EffectOption& option : EffectOptions()) {
    SCOPED_TRACE(option.option);
    const PF_ParamIndex index = FindParam(*host, option.paramName);
    // Index 0 is the effect's input layer, so a named parameter has to come after it.
    ASSERT_GT(index, 0);
    const PF_ParamDef& declared = host->params[static_cast<std::size_t>(index)].def;
    const PF_ParamDef seen = CheckedOut(*host, index);
    switch (declared.param_type) {
      case PF_Param_POPUP:
        EXPECT_EQ(seen.u.pd.value, declared.u.pd.dephault);
        break;
      case PF_Param_CHECKBOX:
        EXPECT_EQ(seen.u.bd.value, declared.u.bd.dephault);
        break;
      case PF_Param_FLOAT_SLIDER:
        // The declared default is widened to double before comparing, because a decimal that has
        // no exact float form would not equal the same decimal written as a double.
        EXPECT_EQ(seen.u.fs_d.value, static_cast<double>(declared.u.fs_d.dephault));
        break;
      // Types not listed above are only checked for being found under their name.
      default:
        break;
    }
  }
  const std::string listing = DescribeParams(*host);
  for (const char* line : {"Mask level               float slider default 1; range 0.01 .. 10",
                           "default 3 \"3x3\"", "option --outside black|repeat|mirror|extend",
                           "option --scale-x PCT", "option --texture FILE"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  }
}

// Opens its own host because it alters the declared choices.
TEST(EffectOptionsCheck, AModuleWhoseChoicesDifferIsRefused) {
  std::unique_ptr<SimHost> host = OpenEffect(VELUND_MODULE_PATH, 1);
  const PF_ParamIndex filter = FindParam(*host, "Filter");
  // Swaps the last two items. Popups are set by number, so --filter mipmap, which is 3, would
  // silently pick Bilinear. Item 1 still matches, which is why the expected message names item 2.
  host->params[static_cast<std::size_t>(filter)].choices = "Nearest|Mipmap|Bilinear";
  try {
    CheckModuleParams(*host);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "the module's \"Filter\" choices \"Nearest|Mipmap|Bilinear\" do not have \"Bilinear\" as item 2");
  }
}

}  // namespace
