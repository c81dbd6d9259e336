// The 33 parameter definitions as the host receives them, and a failing add_param.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/MapSettings.h"
#include "host/Params.h"
#include "tests/module/ModuleHost.h"

namespace {

// One row of the table. The disk id is independent of the position: "Fine-tune" stands at index 15
// but has id 21, so order and ids are checked separately.
struct ExpectedParam {
  PF_ParamType type;
  A_long diskId;
  const char* name;  // "" for group ends
  PF_ParamFlags flags;
  // Popups: choices, count, default; checkboxes: default in popupDefault.
  const char* choices;
  A_short numChoices;
  A_long popupDefault;
  // Float and integer sliders.
  float validMin, validMax, sliderMin, sliderMax, dephault;
  A_short precision;
  A_long display;
};

constexpr PF_ParamType kPopup = PF_Param_POPUP, kCheck = PF_Param_CHECKBOX,
                       kFloat = PF_Param_FLOAT_SLIDER, kStart = PF_Param_GROUP_START,
                       kEnd = PF_Param_GROUP_END, kLayer = PF_Param_LAYER;

// Indices 1..33 in order.
const ExpectedParam kExpected[] = {
    {kPopup, 1, "UV source", 0, "EXR channels (R, G, B)|Layer pixels", 2, 1, 0, 0, 0, 0, 0, 0, 0},
    {kCheck, 2, "UV is premultiplied", 0, nullptr, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {kPopup, 3, "Mask from", 0, "Blue channel|Alpha|None", 3, 1, 0, 0, 0, 0, 0, 0, 0},
    {kFloat, 4, "Mask level", 0, nullptr, 0, 0, 0.01f, 10, 0.1f, 1.5f, 1, 3, 0},
    {kCheck, 5, "V goes up", 0, nullptr, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {kCheck, 6, "Flip U", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kStart, 7, "Texture", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kLayer, 8, "Texture layer", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFloat, 9, "U min", 0, nullptr, 0, 0, -10, 10, 0, 1, 0, 4, 0},
    {kFloat, 10, "U max", 0, nullptr, 0, 0, -10, 10, 0, 1, 1, 4, 0},
    {kFloat, 11, "V min", 0, nullptr, 0, 0, -10, 10, 0, 1, 0, 4, 0},
    {kFloat, 12, "V max", 0, nullptr, 0, 0, -10, 10, 0, 1, 1, 4, 0},
    {kPopup, 13, "Outside the texture", 0, "Black|Repeat|Mirror|Extend edge", 4, 1, 0, 0, 0, 0, 0, 0, 0},
    {kEnd, 14, "", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kStart, 21, "Fine-tune", 32, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFloat, 22, "Move X", 0, nullptr, 0, 0, -1000, 1000, -100, 100, 0, 2, 1},
    {kFloat, 23, "Move Y", 0, nullptr, 0, 0, -1000, 1000, -100, 100, 0, 2, 1},
    {kFloat, 24, "Scale X", 0, nullptr, 0, 0, 1, 10000, 10, 400, 100, 2, 1},
    {kFloat, 25, "Scale Y", 0, nullptr, 0, 0, 1, 10000, 10, 400, 100, 2, 1},
    {PF_Param_ANGLE, 26, "Rotation", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kEnd, 27, "", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kStart, 15, "Quality", 32, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kPopup, 16, "Filter", 0, "Nearest|Bilinear|Mipmap", 3, 2, 0, 0, 0, 0, 0, 0, 0},
    {kPopup, 17, "Samples per pixel", 0, "1|2x2|3x3|4x4|6x6|8x8", 6, 3, 0, 0, 0, 0, 0, 0, 0},
    {kCheck, 28, "Clean UV grain", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {PF_Param_SLIDER, 29, "Grain radius", 0, nullptr, 0, 0, 1, 8, 1, 8, 2, 0, 0},
    {kEnd, 18, "", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kPopup, 19, "Output", 0, "Mapped texture|Clean UV|Diagnostic: UV|Diagnostic: mask", 4, 1, 0, 0, 0, 0, 0, 0, 0},
    {kCheck, 20, "Apply the mask to alpha", 0, nullptr, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {kStart, 30, "Screen glare", 32, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kLayer, 31, "Glare layer", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFloat, 32, "Glare amount", 0, nullptr, 0, 0, 0, 100, 0, 100, 0, 1, 1},
    {kEnd, 33, "", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
// The test loops over 33 rows by number, so a row added or lost must stop the build.
static_assert(sizeof(kExpected) / sizeof(kExpected[0]) == 33);

// The whole definition the effect should send: zero except the listed fields
// (string pointers are compared as strings, so they stay null here).
PF_ParamDef ExpectedDefinition(const ExpectedParam& e) {
  PF_ParamDef def;
  // Clears the padding and the unused part of the union too, which the byte-for-byte comparison in
  // the test depends on.
  std::memset(&def, 0, sizeof(def));
  def.param_type = e.type;
  def.uu.id = e.diskId;
  def.flags = e.flags;
  std::strcpy(def.name, e.name);
  switch (e.type) {
    case PF_Param_POPUP:
      // The current value and the default are separate fields, and a fresh parameter must carry
      // the same choice in both.
      def.u.pd.value = e.popupDefault;
      def.u.pd.dephault = static_cast<A_short>(e.popupDefault);
      def.u.pd.num_choices = e.numChoices;
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = e.popupDefault;
      def.u.bd.dephault = e.popupDefault;
      break;
    case PF_Param_FLOAT_SLIDER:
      // The table holds floats, so the value is the float default converted to the type of this
      // field; a more precise constant in the module would differ in its bytes.
      def.u.fs_d.value = e.dephault;
      def.u.fs_d.valid_min = e.validMin;
      def.u.fs_d.valid_max = e.validMax;
      def.u.fs_d.slider_min = e.sliderMin;
      def.u.fs_d.slider_max = e.sliderMax;
      def.u.fs_d.dephault = e.dephault;
      def.u.fs_d.precision = e.precision;
      def.u.fs_d.display_flags = e.display;
      break;
    case PF_Param_SLIDER:
      // The table keeps integer limits in its float columns. They are small whole numbers such as
      // 1 and 8, so converting them back loses nothing.
      def.u.sd.valid_min = static_cast<A_long>(e.validMin);
      def.u.sd.valid_max = static_cast<A_long>(e.validMax);
      def.u.sd.slider_min = static_cast<A_long>(e.sliderMin);
      def.u.sd.slider_max = static_cast<A_long>(e.sliderMax);
      def.u.sd.value = static_cast<A_long>(e.dephault);
      def.u.sd.dephault = static_cast<A_long>(e.dephault);
      break;
    // Groups, layers and the angle have nothing to set beyond the common fields, so their part of
    // the union stays zero.
    default:
      break;
  }
  return def;
}

TEST(ParamsSetup, DeclaresEveryDefinitionAsTabled) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  PF_OutData out = ClearOutData();
  ASSERT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  // The 33 declared parameters plus the input layer, which the host keeps at index 0.
  EXPECT_EQ(out.num_params, 34);
  ASSERT_EQ(host->params.size(), 34u);
  EXPECT_EQ(Books(*host).calls["add_param"], 33);

  for (size_t i = 0; i < 33; ++i) {
    const ExpectedParam& e = kExpected[i];
    const SimParam& got = host->params[i + 1];
    SCOPED_TRACE("index " + std::to_string(i + 1) + " " + e.name);
    const PF_ParamDef want = ExpectedDefinition(e);
    // These single checks come before the comparison of all bytes so that a failure names the
    // field that differs.
    EXPECT_EQ(got.def.param_type, want.param_type);
    EXPECT_EQ(got.def.uu.id, want.uu.id);
    EXPECT_STREQ(got.def.name, want.name);
    EXPECT_EQ(got.def.flags, want.flags);
    // Every byte, so that nothing beyond the listed fields is set.
    EXPECT_EQ(std::memcmp(&got.def, &want, sizeof(want)), 0);
    // A null entry in the table stands for a parameter without choices, which the host records as
    // an empty string.
    EXPECT_EQ(got.choices, e.choices ? e.choices : "");
    EXPECT_EQ(got.checkboxLabel, "");
    if (e.type == kFloat) {
      EXPECT_EQ(got.def.u.fs_d.value, static_cast<double>(got.def.u.fs_d.dephault));
    }
  }

  // The popup defaults select these items.
  const struct { const char* param; const char* item; } defaults[] = {
      {"UV source", "EXR channels (R, G, B)"}, {"Mask from", "Blue channel"},
      {"Outside the texture", "Black"}, {"Filter", "Bilinear"},
      {"Samples per pixel", "3x3"}, {"Output", "Mapped texture"}};
  for (const auto& d : defaults) {
    const PF_ParamIndex index = FindParam(*host, d.param);
    ASSERT_GT(index, 0) << d.param;
    const SimParam& p = host->params[static_cast<size_t>(index)];
    std::string rest = p.choices;
    // Popup values count from 1, so value - 1 items are cut from the front. For "Samples per
    // pixel" the value 3 removes "1" and "2x2", leaving "3x3" as the first item. If the chosen
    // item is the last, find returns npos and the rest is taken whole.
    for (A_long k = 1; k < p.def.u.pd.value; ++k) rest = rest.substr(rest.find('|') + 1);
    EXPECT_EQ(rest.substr(0, rest.find('|')), d.item) << d.param;
  }
}

// The defaults the module declares, read back as the host holds them, make
// the core's default settings: the two cannot drift apart.
TEST(ParamsSetup, DeclaredDefaultsMakeTheCoresDefaultSettings) {
  auto host = OpenTestHost();
  ASSERT_TRUE(host);
  PF_OutData out = ClearOutData();
  ASSERT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  ASSERT_EQ(host->params.size(), static_cast<size_t>(ParamCount));
  // Returns a reference into the host's list, so nothing may be added to that list while the
  // values are read.
  const auto def = [&](ParamIndex index) -> const PF_ParamDef& {
    return host->params[static_cast<size_t>(index)].def;
  };
  // Every field is set from the declaration; the start values are none a default has.
  MapParamValues v{-7, -7, -7.0, -7, -7, -7.0, -7.0, -7.0, -7.0, -7.0, -7.0, -7.0, -7.0,
                   -7, -7, -7, -7, -7, -7};
  // The raw host values are copied as they are: popups count from 1, checkboxes are 0 or 1 and the
  // scales stay at 100. Turning them into settings is left to DeriveMapSettings, so that
  // conversion is tested along with the declarations.
  v.uvPremultiplied = def(ParamUvPremultiplied).u.bd.value;
  v.maskFrom = def(ParamMaskFrom).u.pd.value;
  v.maskLevel = def(ParamMaskLevel).u.fs_d.value;
  v.vGoesUp = def(ParamVGoesUp).u.bd.value;
  v.flipU = def(ParamFlipU).u.bd.value;
  v.uMin = def(ParamUMin).u.fs_d.value;
  v.uMax = def(ParamUMax).u.fs_d.value;
  v.vMin = def(ParamVMin).u.fs_d.value;
  v.vMax = def(ParamVMax).u.fs_d.value;
  v.moveX = def(ParamMoveX).u.fs_d.value;
  v.moveY = def(ParamMoveY).u.fs_d.value;
  v.scaleX = def(ParamScaleX).u.fs_d.value;
  v.scaleY = def(ParamScaleY).u.fs_d.value;
  v.rotation = def(ParamRotation).u.ad.value;
  v.outside = def(ParamOutsideTexture).u.pd.value;
  v.filter = def(ParamFilter).u.pd.value;
  v.samplesPerPixel = def(ParamSamplesPerPixel).u.pd.value;
  v.output = def(ParamOutput).u.pd.value;
  v.maskToAlpha = def(ParamMaskToAlpha).u.bd.value;
  // The first comparison ties the declarations to the default MapSettings, the second to the
  // default raw values. A default changed in only one of the three places breaks at least one of
  // them.
  EXPECT_TRUE(DeriveMapSettings(v) == MapSettings{});
  EXPECT_TRUE(DeriveMapSettings(v) == DeriveMapSettings(MapParamValues{}));
}

TEST(ParamsSetup, TheKthFailingAddParamEndsIt) {
  // The first call, the second, one in the middle that ends the "Texture" group, and the very
  // last.
  const long ks[] = {1, 2, 14, 33};
  for (const long k : ks) {
    SCOPED_TRACE(k);
    auto host = OpenTestHost();
    ASSERT_TRUE(host);
    FaultPlan plan;
    plan.operation = "add_param";
    plan.failAt = k;
    // The error differs for each k, 1014 for the fourteenth call, so the result must come from the
    // call that failed.
    plan.error = static_cast<PF_Err>(1000 + k);
    SetFaults(*host, plan);
    PF_OutData out = ClearOutData();
    out.num_params = 7;
    EXPECT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), 1000 + k);
    // The count stops at k, so no further parameter is offered after the failure.
    EXPECT_EQ(Books(*host).calls["add_param"], k);
    EXPECT_EQ(host->params.size(), static_cast<size_t>(k));  // the input and k-1 added
    // The parameter count is written only once every definition has been accepted, so the earlier
    // 7 is still there.
    EXPECT_EQ(out.num_params, 7);
  }
}

}  // namespace
