/*
 * Declares the effect's parameters to the host from one table fixed at compile time. Small
 * constexpr builders turn each parameter into a row of the same shape, and static assertions check
 * the number of rows, their order and the text of the samples popup before the program can be
 * built. At run time ParamsSetup walks the table, clears a definition, has FillDefinition
 * translate the row into it and passes it to add_param. Most defaults are taken from the value
 * structs the render settings are derived from, so the two cannot drift apart.
 */
#include "host/Params.h"

#include <cstring>

#include "core/GrainReach.h"
#include "core/MapSettings.h"
#include "host/EffectSettings.h"

namespace {

// What one row of the parameter table sets. Disk IDs are kept in saved
// projects and are not in index order; neither column may be renumbered.
struct ParamRow {
  A_long index;
  A_long diskId;
  // Decides which of the fields below FillDefinition reads; the builders leave the others at zero
  // or null.
  PF_ParamType type;
  const char* name;  // null for group ends
  // Popups: 1-based default, choice count and choices; checkboxes: default in
  // popupDefault (1 on, 0 off); sliders and float sliders: the ranges below.
  A_long popupDefault;
  A_short numChoices;
  const char* choices;
  float validMin, validMax, sliderMin, sliderMax, floatDefault;
  // Read for float sliders only, as is displayFlags.
  A_short precision;
  A_long displayFlags;
  PF_ParamFlags flags;
};

// Affects display alone: the stored numbers are percentages already, so a Scale X of 400 means
// 400%, not a factor.
constexpr A_long kPercent = PF_ValueDisplayFlag_PERCENT;
constexpr PF_ParamFlags kCollapsed = PF_ParamFlag_START_COLLAPSED;

// The items of a popup's "a|b|c" choices.
constexpr A_short ChoiceCount(const char* choices) {
  // Starts at one because bars stand between items: "Black|Repeat|Mirror|Extend edge" has three
  // bars and gives 4.
  A_short count = 1;
  for (const char* c = choices; *c; ++c) count = static_cast<A_short>(count + (*c == '|'));
  return count;
}

// The builders fill ParamRow by position, so a field added or moved there must be added or moved
// in each of them. The choices pointer is stored as is and must outlive the table.
constexpr ParamRow Popup(A_long index, A_long diskId, const char* name, const char* choices,
                         A_long dephault) {
  return {index, diskId, PF_Param_POPUP, name, dephault, ChoiceCount(choices), choices,
          0, 0, 0, 0, 0, 0, 0, 0};
}

// "1|2x2|3x3|..." for the core's sub-samples per side, item by item.
constexpr bool SamplesChoicesMatch(const char* choices) {
  const char* c = choices;
  for (int32_t k = 0; k < kSamplesPerSideItemCount; ++k) {
    const int32_t n = kSamplesPerSideItems[k];
    // Moves past the digit only when it matches; the caller gives up on the first mismatch.
    const auto number = [&c, n]() {
      // One digit: the core's sides are all below 10.
      if (n < 1 || n > 9 || *c != static_cast<char>('0' + n)) return false;
      ++c;
      return true;
    };
    if (!number()) return false;
    // A side of 1 is written alone, while a side of 2 must read "2x2": digit, x, the same digit.
    if (n > 1 && !(*c++ == 'x' && number())) return false;
    // A bar must follow each item but the last, which must end the string, so missing and surplus
    // items both fail.
    if (*c != (k + 1 < kSamplesPerSideItemCount ? '|' : '\0')) return false;
    if (*c) ++c;
  }
  return true;
}
constexpr const char* kSamplesChoices = "1|2x2|3x3|4x4|6x6|8x8";
// A popup's value is a position, not its text, so a list out of step with the core's would label
// one sampling rate as another.
static_assert(SamplesChoicesMatch(kSamplesChoices), "the samples items are the core's sides");
constexpr ParamRow Checkbox(A_long index, A_long diskId, const char* name, bool on) {
  return {index, diskId, PF_Param_CHECKBOX, name, on ? 1 : 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0};
}
// The valid range limits the value itself, the slider range only what dragging covers: Mask level
// accepts 0.01 to 10 while its slider spans 0.1 to 1.5.
constexpr ParamRow FloatSlider(A_long index, A_long diskId, const char* name, float validMin, float validMax,
                     float sliderMin, float sliderMax, float dephault, A_short precision,
                     A_long display) {
  return {index,     diskId,    PF_Param_FLOAT_SLIDER, name,     0,        0,         nullptr,
          validMin,  validMax,  sliderMin,             sliderMax, dephault, precision, display, 0};
}
constexpr ParamRow IntSlider(A_long index, A_long diskId, const char* name, float validMin, float validMax,
                   float sliderMin, float sliderMax, float dephault) {
  return {index,    diskId,    PF_Param_SLIDER, name,      0, 0, nullptr, validMin, validMax,
          sliderMin, sliderMax, dephault,       0, 0, 0};
}
// For groups, layers and the angle, which keep no default in the row; FillDefinition supplies
// those of the angle and the layers. It is the one builder that takes flags.
constexpr ParamRow Plain(A_long index, A_long diskId, PF_ParamType type, const char* name,
               PF_ParamFlags flags = 0) {
  return {index, diskId, type, name, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, flags};
}

// The defaults of every parameter the render settings are made from are the
// core's: its MapParamValues start at them.
constexpr MapParamValues kDefaults{};
constexpr EffectParamValues kEffectDefaults{};

constexpr float Float(double value) { return static_cast<float>(value); }

// The row order is what the user sees, while the second column ties a row to saved projects: the
// Fine-tune group has index 15 but disk ID 21. IDs 1 to 33 are all taken, and no assertion catches
// a duplicate. A group holds the rows between its start and its end, so the two must stay paired.
constexpr ParamRow kParamRows[] = {
    Popup(ParamUvSource, 1, "UV source", "EXR channels (R, G, B)|Layer pixels", kEffectDefaults.uvSource),
    Checkbox(ParamUvPremultiplied, 2, "UV is premultiplied", kDefaults.uvPremultiplied != 0),
    Popup(ParamMaskFrom, 3, "Mask from", "Blue channel|Alpha|None", kDefaults.maskFrom),
    FloatSlider(ParamMaskLevel, 4, "Mask level", 0.01f, 10.0f, 0.1f, 1.5f, Float(kDefaults.maskLevel), 3, 0),
    Checkbox(ParamVGoesUp, 5, "V goes up", kDefaults.vGoesUp != 0),
    Checkbox(ParamFlipU, 6, "Flip U", kDefaults.flipU != 0),
    Plain(ParamTextureGroup, 7, PF_Param_GROUP_START, "Texture"),
    Plain(ParamTextureLayer, 8, PF_Param_LAYER, "Texture layer"),
    FloatSlider(ParamUMin, 9, "U min", -10.0f, 10.0f, 0.0f, 1.0f, Float(kDefaults.uMin), 4, 0),
    FloatSlider(ParamUMax, 10, "U max", -10.0f, 10.0f, 0.0f, 1.0f, Float(kDefaults.uMax), 4, 0),
    FloatSlider(ParamVMin, 11, "V min", -10.0f, 10.0f, 0.0f, 1.0f, Float(kDefaults.vMin), 4, 0),
    FloatSlider(ParamVMax, 12, "V max", -10.0f, 10.0f, 0.0f, 1.0f, Float(kDefaults.vMax), 4, 0),
    Popup(ParamOutsideTexture, 13, "Outside the texture", "Black|Repeat|Mirror|Extend edge",
          kDefaults.outside),
    Plain(ParamTextureGroupEnd, 14, PF_Param_GROUP_END, nullptr),
    Plain(ParamFineTuneGroup, 21, PF_Param_GROUP_START, "Fine-tune", kCollapsed),
    FloatSlider(ParamMoveX, 22, "Move X", -1000.0f, 1000.0f, -100.0f, 100.0f, Float(kDefaults.moveX), 2,
                kPercent),
    FloatSlider(ParamMoveY, 23, "Move Y", -1000.0f, 1000.0f, -100.0f, 100.0f, Float(kDefaults.moveY), 2,
                kPercent),
    FloatSlider(ParamScaleX, 24, "Scale X", 1.0f, 10000.0f, 10.0f, 400.0f, Float(kDefaults.scaleX), 2, kPercent),
    FloatSlider(ParamScaleY, 25, "Scale Y", 1.0f, 10000.0f, 10.0f, 400.0f, Float(kDefaults.scaleY), 2, kPercent),
    Plain(ParamRotation, 26, PF_Param_ANGLE, "Rotation"),
    Plain(ParamFineTuneGroupEnd, 27, PF_Param_GROUP_END, nullptr),
    Plain(ParamQualityGroup, 15, PF_Param_GROUP_START, "Quality", kCollapsed),
    Popup(ParamFilter, 16, "Filter", "Nearest|Bilinear|Mipmap", kDefaults.filter),
    Popup(ParamSamplesPerPixel, 17, "Samples per pixel", kSamplesChoices, kDefaults.samplesPerPixel),
    Checkbox(ParamCleanUvGrain, 28, "Clean UV grain", kEffectDefaults.cleanUvGrain != 0),
    IntSlider(ParamGrainRadius, 29, "Grain radius", kGrainRadiusMin, kGrainRadiusMax, kGrainRadiusMin,
              kGrainRadiusMax, kEffectDefaults.grainRadius),
    Plain(ParamQualityGroupEnd, 18, PF_Param_GROUP_END, nullptr),
    Popup(ParamOutput, 19, "Output", "Mapped texture|Clean UV|Diagnostic: UV|Diagnostic: mask",
          kDefaults.output),
    Checkbox(ParamMaskToAlpha, 20, "Apply the mask to alpha", kDefaults.maskToAlpha != 0),
    Plain(ParamGlareGroup, 30, PF_Param_GROUP_START, "Screen glare", kCollapsed),
    Plain(ParamGlareLayer, 31, PF_Param_LAYER, "Glare layer"),
    FloatSlider(ParamGlareAmount, 32, "Glare amount", 0.0f, 100.0f, 0.0f, 100.0f,
                Float(kEffectDefaults.glareAmount), 1, kPercent),
    Plain(ParamGlareGroupEnd, 33, PF_Param_GROUP_END, nullptr),
};
// Index 0 is the input layer, which is not added here, so a ParamCount of 34 calls for 33 rows.
static_assert(sizeof(kParamRows) / sizeof(kParamRows[0]) == ParamCount - 1,
              "every parameter after the input layer has a row");

// Rows are declared in index order, since add_param appends.
constexpr bool RowsInIndexOrder() {
  A_long expected = 1;
  for (const ParamRow& row : kParamRows) {
    if (row.index != expected++) return false;
  }
  return true;
}
// Other passes ask for parameters by ParamIndex, so a swapped row would hand them another
// parameter's value.
static_assert(RowsInIndexOrder(), "parameter rows out of index order");

// Expects a zeroed def: it writes only the union member that belongs to the row's type and leaves
// the rest alone.
void FillDefinition(const ParamRow& row, PF_ParamDef& def) {
  def.param_type = row.type;
  def.uu.id = row.diskId;
  def.flags = row.flags;
  if (row.type != PF_Param_GROUP_END && row.name) {
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand; a
    // longer name is cut short.
    std::strncpy(def.name, row.name, sizeof(def.name) - 1);
    def.name[sizeof(def.name) - 1] = '\0';
  }
  switch (row.type) {
    case PF_Param_POPUP:
      def.u.pd.value = row.popupDefault;
      def.u.pd.dephault = static_cast<A_short>(row.popupDefault);
      def.u.pd.num_choices = row.numChoices;
      // Only the pointer is handed over; the choices are string literals, which last as long as
      // the module.
      def.u.pd.u.namesptr = row.choices;
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = row.popupDefault;
      def.u.bd.dephault = row.popupDefault;
      def.u.bd.u.nameptr = "";
      break;
    case PF_Param_FLOAT_SLIDER:
      def.u.fs_d.valid_min = row.validMin;
      def.u.fs_d.valid_max = row.validMax;
      def.u.fs_d.slider_min = row.sliderMin;
      def.u.fs_d.slider_max = row.sliderMax;
      def.u.fs_d.dephault = row.floatDefault;
      def.u.fs_d.value = static_cast<PF_FpLong>(row.floatDefault);
      def.u.fs_d.precision = row.precision;
      def.u.fs_d.display_flags = row.displayFlags;
      break;
    case PF_Param_SLIDER:
      // Whole numbers held as floats in the row; all are small and exact.
      def.u.sd.valid_min = static_cast<A_long>(row.validMin);
      def.u.sd.valid_max = static_cast<A_long>(row.validMax);
      def.u.sd.slider_min = static_cast<A_long>(row.sliderMin);
      def.u.sd.slider_max = static_cast<A_long>(row.sliderMax);
      def.u.sd.value = static_cast<A_long>(row.floatDefault);
      def.u.sd.dephault = static_cast<A_long>(row.floatDefault);
      def.u.sd.value_str[0] = '\0';
      def.u.sd.value_desc[0] = '\0';
      break;
    case PF_Param_ANGLE:
      // Copied without conversion, so the core's default must already be in the field's 16.16
      // fixed-point degrees, where 90 degrees is 5898240.
      def.u.ad.value = kDefaults.rotation;
      def.u.ad.dephault = kDefaults.rotation;
      break;
    case PF_Param_LAYER:
      // No layer is chosen at first, so the render has to cope without one; SetTextureSource
      // returns early when there is no world or no data.
      def.u.ld.dephault = PF_LayerDefault_NONE;
      break;
    default:
      break;
  }
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                   PF_LayerDef* /*output*/) {
  if (!in_data || !out_data || !in_data->inter.add_param) return PF_Err_INVALID_CALLBACK;
  PF_ParamDef def;
  for (const ParamRow& row : kParamRows) {
    // The same def serves every row. Uncleared, the nameless group end after "Outside the texture"
    // would keep that name and the popup's fields.
    std::memset(&def, 0, sizeof(def));
    FillDefinition(row, def);
    // An index of -1 appends, so the order of these calls fixes each parameter's index.
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) return err;
  }
  // Counts the input layer too: 34, not the 33 added above.
  out_data->num_params = ParamCount;
  return PF_Err_NONE;
}
