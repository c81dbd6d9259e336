// The pre-render pass: its layer requests, the glare decision, failures and
// the output rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/Params.h"     // the parameter indices only
#include "host/PreRender.h"  // the PreRenderData layout only
#include "tests/module/ModuleHost.h"

namespace {

// Compares edge for edge, so two empty or inverted rectangles count as different unless their
// numbers agree. The output test relies on this to pin down {2000, 10, 1920, 50}.
bool SameRect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Show(const PF_LRect& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) +
         ", " + std::to_string(r.bottom) + "}";
}
// The four edges travel as variadic arguments because a braced list would be split at its commas
// by the preprocessor. `got` appears twice in the expansion, so pass an expression without side
// effects.
#define EXPECT_RECT(got, ...) EXPECT_TRUE(SameRect(got, PF_LRect{__VA_ARGS__})) << Show(got)

constexpr PF_ParamIndex kTextureLayer = ParamTextureLayer, kGlareLayer = ParamGlareLayer,
                        kGlareAmount = ParamGlareAmount;

// Sets up a host with registered parameters, three chosen layers and a fixed answer for the input.
// The constructor cannot use a fatal assertion, so when no host opens it returns early with `host`
// null, and a test has to assert `t.host` before touching anything else.
struct PreRenderHost {
  std::unique_ptr<SimHost> host;
  PF_OutData out = ClearOutData();

  // A glare amount of 0 leaves the fourth layer request out, so tests that use the default see
  // three requests and those that pass 0.5 see four.
  explicit PreRenderHost(double glareAmount = 0.0) {
    host = OpenTestHost();
    if (!host) return;
    // Comes first because the parameters that the layer choices and values below refer to are
    // registered by this command.
    EXPECT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
    // Small layers; the sizes the cases need come from fixed answers.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    const struct { const char* name; int w, h; } layers[] = {
        {"uv", 64, 32}, {"texture", 48, 24}, {"glare", 16, 8}};
    for (const auto& l : layers) {
      // Declared inside the loop because AddLayer takes it by move; the next round needs a fresh
      // one.
      SimLayer layer;
      EXPECT_TRUE(MakeLayer(l.w, l.h, grey, layer));
      AddLayer(*host, l.name, std::move(layer));
    }
    EXPECT_TRUE(ChooseLayer(*host, 0, "uv"));
    EXPECT_TRUE(ChooseLayer(*host, kTextureLayer, "texture"));
    EXPECT_TRUE(ChooseLayer(*host, kGlareLayer, "glare"));
    // Ties the index from the header to the parameter's name before a value is written through
    // that index, so a shifted parameter list shows up here and not as a puzzling glare result.
    EXPECT_EQ(FindParam(*host, "Glare amount"), kGlareAmount);
    EXPECT_TRUE(SetParamValue(*host, kGlareAmount, glareAmount));
    // Keyed by checkout ID, not by layer: the input reports 1920 x 1080 although its layer is 64 x
    // 32. The texture and glare have no fixed answer unless a test adds one.
    host->checkoutAnswers[CheckoutInput] = Answer({0, 0, 1920, 1080}, 1920, 1080);
  }

  // Uses one rectangle for both the result and the maximum. The reference size is passed
  // separately so that a test can make it disagree with the rectangle and see which value was
  // read.
  static PF_CheckoutResult Answer(PF_LRect max, A_long refWidth, A_long refHeight) {
    PF_CheckoutResult r{};
    r.result_rect = max;
    r.max_result_rect = max;
    r.ref_width = refWidth;
    r.ref_height = refHeight;
    return r;
  }
};

// The values are chosen to be recognisable in the copies. The mask is not ARGB and the preserve
// flag is false, so a request that overrides either one differs from a request that merely passes
// it on.
PF_RenderRequest Request(PF_LRect rect) {
  PF_RenderRequest r{};
  r.rect = rect;
  r.field = PF_Field_UPPER;
  r.channel_mask = PF_ChannelMask_RED | PF_ChannelMask_GREEN;
  r.preserve_rgb_of_zero_alpha = false;
  r.unused[0] = 5;
  r.reserved[0] = 11;
  r.reserved[3] = 44;
  return r;
}

// Dereferences without a check, so the pass must have succeeded, and the result must not be used
// after FreePreRenderData.
const PreRenderData& DataOf(const SimPreRenderOutcome& outcome) {
  return *static_cast<const PreRenderData*>(outcome.output.pre_render_data);
}

TEST(PreRender, RequestsTheFourLayersAsDeclared) {
  PreRenderHost t(0.5);
  ASSERT_TRUE(t.host);
  // The expected request time is frame times step: 3 * 2 = 6, at a scale of 48.
  t.host->settings.frame = 3;
  t.host->settings.timeStep = 2;
  t.host->settings.timeScale = 48;
  // The probe (ID 1) and the texture (ID 2) answer with different sizes, so the
  // record shows which one it took.
  t.host->checkoutAnswers[CheckoutTextureProbe] = PreRenderHost::Answer({0, 0, 4096, 2048}, 111, 222);
  t.host->checkoutAnswers[CheckoutTexture] = PreRenderHost::Answer({0, 0, 4096, 2048}, 4096, 2048);

  const PF_RenderRequest request = Request({0, 0, 100, 50});
  SimPreRenderOutcome outcome = RunPreRender(*t.host, request, t.out);
  ASSERT_EQ(outcome.err, PF_Err_NONE);
  ASSERT_EQ(outcome.requests.size(), 4u);

  // In order: the input is asked for with a margin of 2 on each side (0 - 2 = -2, 100 + 2 = 102,
  // 50 + 2 = 52) and keeps the host's mask. The probe uses the plain request. The texture then
  // asks for the maximum rectangle that the probe returned, 4096 x 2048, which is why the probe
  // has to come first.
  const struct { PF_ParamIndex index; A_long id; PF_LRect rect; PF_ChannelMask mask; bool preserve; } want[] = {
      {0, 0, {-2, -2, 102, 52}, request.channel_mask, true},
      {kTextureLayer, 1, {0, 0, 100, 50}, PF_ChannelMask_ARGB, false},
      {kTextureLayer, 2, {0, 0, 4096, 2048}, PF_ChannelMask_ARGB, false},
      {kGlareLayer, 3, {0, 0, 100, 50}, PF_ChannelMask_ARGB, false},
  };
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const SimLayerRequest& got = outcome.requests[k];
    EXPECT_EQ(got.index, want[k].index);
    EXPECT_EQ(got.checkoutId, want[k].id);
    EXPECT_RECT(got.request.rect, want[k].rect.left, want[k].rect.top, want[k].rect.right, want[k].rect.bottom);
    EXPECT_EQ(got.request.channel_mask, want[k].mask);
    EXPECT_EQ(got.request.preserve_rgb_of_zero_alpha, want[k].preserve ? 1 : 0);
    // Everything else is the host's request, copied.
    EXPECT_EQ(got.request.field, PF_Field_UPPER);
    EXPECT_EQ(got.request.unused[0], 5);
    EXPECT_EQ(got.request.reserved[0], 11);
    EXPECT_EQ(got.request.reserved[3], 44);
    EXPECT_EQ(got.time, 6);
    EXPECT_EQ(got.timeStep, 2);
    EXPECT_EQ(got.timeScale, 48u);
  }
  // Fatal, because DataOf dereferences this pointer next.
  ASSERT_NE(outcome.output.pre_render_data, nullptr);
  EXPECT_NE(outcome.output.delete_pre_render_data_func, nullptr);
  const PreRenderData& data = DataOf(outcome);
  EXPECT_EQ(data.inputRefWidth, 1920);
  EXPECT_EQ(data.inputRefHeight, 1080);
  EXPECT_EQ(data.textureRefWidth, 4096);  // from ID 2, not the probe's 111 x 222
  EXPECT_EQ(data.textureRefHeight, 2048);
  EXPECT_TRUE(data.glareActive);
  // `data` refers into the memory released here, so its checks have to stay above this line.
  FreePreRenderData(*t.host, outcome);
  EXPECT_TRUE(BookProblems(*t.host).empty());
}

// The host answers from its layers: the request clipped to the layer's
// extent (at the current downsampling), the extent, the full-resolution size.
TEST(PreRender, HostAnswersFromItsLayers) {
  // The texture is 48 x 24. At full size {-5, 10, 20, 50} is cut to {0, 10, 20, 24}. At half size
  // the extent becomes 24 x 12, so {-5, 10, 40, 50} is cut to {0, 10, 24, 12}. A request starting
  // at x = 60 misses the layer and gives the zero rectangle, while the maximum still reports the
  // extent.
  const struct { PF_RationalScale ds; PF_LRect request, result, max; } cases[] = {
      {{1, 1}, {-5, 10, 20, 50}, {0, 10, 20, 24}, {0, 0, 48, 24}},
      {{1, 2}, {-5, 10, 40, 50}, {0, 10, 24, 12}, {0, 0, 24, 12}},
      {{1, 1}, {60, 0, 70, 5}, {0, 0, 0, 0}, {0, 0, 48, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.request));
    PreRenderHost t;
    ASSERT_TRUE(t.host);
    t.host->settings.downsampleX = c.ds;
    t.host->settings.downsampleY = c.ds;
    SimPreRenderOutcome outcome = RunPreRender(*t.host, Request(c.request), t.out);
    ASSERT_EQ(outcome.err, PF_Err_NONE);
    const PF_CheckoutResult& probe = outcome.requests[1].result;
    EXPECT_RECT(probe.result_rect, c.result.left, c.result.top, c.result.right, c.result.bottom);
    EXPECT_RECT(probe.max_result_rect, c.max.left, c.max.top, c.max.right, c.max.bottom);
    EXPECT_EQ(probe.ref_width, 48);
    EXPECT_EQ(probe.ref_height, 24);
    // The stored size stays 48 x 24 at half resolution too, since it comes from the reference size
    // and not from the downsampled extent.
    EXPECT_EQ(DataOf(outcome).textureRefWidth, 48);
    EXPECT_EQ(DataOf(outcome).textureRefHeight, 24);
    FreePreRenderData(*t.host, outcome);
  }
}

TEST(PreRender, WithoutTextureLayerStillAsksForIt) {
  PreRenderHost t;
  ASSERT_TRUE(t.host);
  ASSERT_TRUE(ChooseLayer(*t.host, kTextureLayer, ""));
  SimPreRenderOutcome outcome = RunPreRender(*t.host, Request({0, 0, 100, 50}), t.out);
  ASSERT_EQ(outcome.err, PF_Err_NONE);
  // Three and not four because the default glare amount is 0. The missing texture does not shorten
  // the list.
  ASSERT_EQ(outcome.requests.size(), 3u);
  EXPECT_RECT(outcome.requests[1].result.max_result_rect, 0, 0, 0, 0);
  EXPECT_EQ(outcome.requests[2].checkoutId, 2);
  // The texture request repeats the probe's maximum rectangle, which is empty here, and is still
  // sent.
  EXPECT_RECT(outcome.requests[2].request.rect, 0, 0, 0, 0);
  EXPECT_EQ(DataOf(outcome).textureRefWidth, 0);
  EXPECT_EQ(DataOf(outcome).textureRefHeight, 0);
  FreePreRenderData(*t.host, outcome);
}

TEST(PreRender, GlareOnlyAboveZeroAtTheCurrentFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN counts as off because it does not compare greater than zero. 1e-300 counts as on, which
  // holds only while the value stays a double: as a float it would become 0. In the last two rows
  // the base and the keyed value disagree, so reading the amount at another time gives the wrong
  // answer.
  const struct { double base; A_long frame; double atFrame; bool active; } cases[] = {
      {0.0, 0, 0.0, false}, {-1.0, 0, -1.0, false}, {nan, 0, nan, false},
      {0.5, 0, 0.5, true},  {1e-300, 0, 1e-300, true},
      {0.0, 5, 50.0, true},   // only frame 5 has glare
      {50.0, 4, 0.0, false},  // frame 4 turned off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " / frame " + std::to_string(c.frame));
    PreRenderHost t(c.base);
    ASSERT_TRUE(t.host);
    ASSERT_TRUE(SetParamValueAt(*t.host, kGlareAmount, c.frame, c.atFrame));
    t.host->settings.frame = c.frame;
    SimPreRenderOutcome outcome = RunPreRender(*t.host, Request({0, 0, 100, 50}), t.out);
    ASSERT_EQ(outcome.err, PF_Err_NONE);
    EXPECT_EQ(outcome.requests.size(), c.active ? 4u : 3u);
    if (c.active) {
      EXPECT_EQ(outcome.requests.back().checkoutId, 3);
    }
    EXPECT_EQ(DataOf(outcome).glareActive, c.active);
    const SimBooks books = Books(*t.host);
    // The amount is checked out once and returned once whether or not it switches the glare on.
    EXPECT_EQ(books.paramCheckouts.at(kGlareAmount), 1);
    EXPECT_EQ(books.paramCheckins.at(kGlareAmount), 1);
    FreePreRenderData(*t.host, outcome);
    EXPECT_TRUE(BookProblems(*t.host).empty());
  }
}

TEST(PreRender, TheFirstFailingHostCallEndsIt) {
  const struct {
    const char* operation;
    long k;
    size_t requests;       // checkout_layer calls made
    long paramCheckouts;   // checkout_param calls made
  } cases[] = {
      // The parameters come first: "UV source", "Mask from", "Clean UV grain"
      // (off, so no "Grain radius"), "Glare amount".
      {"checkout_layer", 1, 1, 4},  // the input (ID 0)
      {"checkout_layer", 2, 2, 4},  // the probe
      {"checkout_layer", 3, 3, 4},  // the texture
      {"checkout_layer", 4, 4, 4},  // the glare
      {"checkout_param", 1, 0, 1},  // "UV source"
      {"checkout_param", 3, 0, 3},  // "Clean UV grain"
      {"checkout_param", 4, 0, 4},  // "Glare amount"
      {"checkin_param", 1, 0, 1},
      {"checkin_param", 4, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.k));
    PreRenderHost t(0.5);
    ASSERT_TRUE(t.host);
    FaultPlan plan;
    plan.operation = c.operation;
    plan.failAt = c.k;
    plan.error = 0x777;
    SetFaults(*t.host, plan);
    PF_PreRenderOutput initial{};
    initial.result_rect = {1, 2, 3, 4};
    SimPreRenderOutcome outcome = RunPreRender(*t.host, Request({0, 0, 100, 50}), t.out, initial);
    EXPECT_EQ(outcome.err, 0x777);
    EXPECT_EQ(outcome.requests.size(), c.requests);
    const SimBooks books = Books(*t.host);
    EXPECT_EQ(books.calls.count("checkout_param") ? books.calls.at("checkout_param") : 0, c.paramCheckouts);
    EXPECT_EQ(outcome.output.pre_render_data, nullptr);
    EXPECT_RECT(outcome.output.result_rect, 1, 2, 3, 4);
    EXPECT_RECT(outcome.output.max_result_rect, 0, 0, 0, 0);
    EXPECT_TRUE(BookProblems(books).empty());  // a failed checkout is not checked in
  }
}

// With "Clean UV grain" on at the current time the input margin covers the
// cleaner's reach (its region's 3 pixels, then radius + 1), so tiles clean
// from the same pixels as one whole render; off, it stays 2.
TEST(PreRender, GrainCleaningWidensTheInputMarginByItsReach) {
  constexpr PF_ParamIndex kCleanUvGrain = 25, kGrainRadius = 26;
  // The margin is 3 + radius + 1, so radius 2 gives 6 and radius 8 gives 12. Radius 0 is clamped
  // to 1 and gives 5; 40 is clamped to 8 and gives 12. The first row keeps radius 8 with cleaning
  // off, so a margin that ignored the switch would come out as 12 and not 2.
  const struct { double clean; double radius; A_long margin; } cases[] = {
      {0, 8, 2}, {1, 1, 5}, {1, 2, 6}, {1, 8, 12},
      {1, 0, 5}, {1, 40, 12},  // outside the slider: clamped as the cleaner clamps it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("clean " + std::to_string(c.clean) + " radius " + std::to_string(c.radius));
    PreRenderHost t(0.5);
    ASSERT_TRUE(t.host);
    ASSERT_TRUE(SetParamValue(*t.host, kCleanUvGrain, 0));
    ASSERT_TRUE(SetParamValueAt(*t.host, kCleanUvGrain, 2, c.clean));  // only at the current frame
    ASSERT_TRUE(SetParamValue(*t.host, kGrainRadius, c.radius));
    t.host->settings.frame = 2;
    SimPreRenderOutcome outcome = RunPreRender(*t.host, Request({10, 20, 110, 70}), t.out);
    ASSERT_EQ(outcome.err, PF_Err_NONE);
    ASSERT_EQ(outcome.requests.size(), 4u);
    // With margin 12 the request {10, 20, 110, 70} becomes {-2, 8, 122, 82}.
    EXPECT_RECT(outcome.requests[0].request.rect, 10 - c.margin, 20 - c.margin, 110 + c.margin, 70 + c.margin);
    // The other requests and the output rectangle do not grow.
    EXPECT_RECT(outcome.requests[1].request.rect, 10, 20, 110, 70);
    EXPECT_RECT(outcome.requests[3].request.rect, 10, 20, 110, 70);
    EXPECT_RECT(outcome.output.result_rect, 10, 20, 110, 70);
    const SimBooks books = Books(*t.host);
    EXPECT_EQ(books.paramCheckouts.at(kCleanUvGrain), 1);
    // The radius is read only when cleaning is on, so the parameter has no entry at all in the
    // first case.
    EXPECT_EQ(books.paramCheckouts.count(kGrainRadius), c.clean != 0 ? 1u : 0u);
    FreePreRenderData(*t.host, outcome);
    EXPECT_TRUE(BookProblems(*t.host).empty());
  }
}

// On the channel route with "Mask from" "Alpha" the render lays the input's
// alpha on the channels' grid, which may have fewer pixels than the layer:
// the input is asked for whole (its extent learnt by a probe, ID 4) and the
// margin around the request. Otherwise the margin alone.
TEST(PreRender, AlphaBesideChannelsAsksForTheWholeInput) {
  constexpr PF_ParamIndex kUvSource = ParamUvSource, kMaskFrom = ParamMaskFrom;
  const struct { int uvSource, maskFrom; bool whole; } cases[] = {
      {1, 2, true}, {1, 1, false}, {1, 3, false}, {2, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("UV source " + std::to_string(c.uvSource) + " mask from " + std::to_string(c.maskFrom));
    PreRenderHost t;
    ASSERT_TRUE(t.host);
    ASSERT_TRUE(SetParamValue(*t.host, kUvSource, c.uvSource));
    ASSERT_TRUE(SetParamValue(*t.host, kMaskFrom, c.maskFrom));
    t.host->checkoutAnswers[CheckoutInputProbe] = PreRenderHost::Answer({-8, 0, 1920, 1080}, 1920, 1080);
    SimPreRenderOutcome outcome = RunPreRender(*t.host, Request({10, -20, 110, 70}), t.out);
    ASSERT_EQ(outcome.err, PF_Err_NONE);
    ASSERT_EQ(outcome.requests.size(), c.whole ? 4u : 3u);
    const SimLayerRequest& input = outcome.requests[c.whole ? 1 : 0];
    EXPECT_EQ(input.checkoutId, CheckoutInput);
    if (c.whole) {
      const SimLayerRequest& probe = outcome.requests[0];
      EXPECT_EQ(probe.index, 0);
      EXPECT_EQ(probe.checkoutId, CheckoutInputProbe);
      EXPECT_RECT(probe.request.rect, 8, -22, 112, 72);
      EXPECT_EQ(probe.request.preserve_rgb_of_zero_alpha, 1);
      EXPECT_RECT(input.request.rect, -8, -22, 1920, 1080);
    } else {
      EXPECT_RECT(input.request.rect, 8, -22, 112, 72);
    }
    EXPECT_EQ(input.request.channel_mask, Request({}).channel_mask);
    // The output covers the request within the input's extent, as always.
    EXPECT_RECT(outcome.output.result_rect, 10, 0, 110, 70);
    FreePreRenderData(*t.host, outcome);
    EXPECT_TRUE(BookProblems(*t.host).empty());
  }
}

TEST(PreRender, OutputRectanglesCoverTheInputExtent) {
  // The input's extent is {0, 0, 1920, 1080}.
  const struct {
    PF_LRect request, resultBefore, maxBefore, result, max;
  } cases[] = {
      {{-100, 0, 500, 2000}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 500, 1080}, {0, 0, 1920, 1080}},
      {{0, 0, 100, 50}, {-10, -10, 5, 5}, {-50, -50, 10, 10}, {-10, -10, 100, 50}, {-50, -50, 1920, 1080}},
      // No overlap: an empty result takes the inverted rectangle as it is...
      {{2000, 10, 2100, 50}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2000, 10, 1920, 50}, {0, 0, 1920, 1080}},
      // ...a non-empty one is left alone.
      {{2000, 10, 2100, 50}, {10, 10, 20, 20}, {0, 0, 0, 0}, {10, 10, 20, 20}, {0, 0, 1920, 1080}},
      {{0, 0, 100, 50}, {5, 5, 5, 9}, {0, 0, 0, 0}, {0, 0, 100, 50}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.request) + " into " + Show(c.resultBefore));
    PreRenderHost t;
    ASSERT_TRUE(t.host);
    PF_PreRenderOutput initial{};
    initial.result_rect = c.resultBefore;
    initial.max_result_rect = c.maxBefore;
    SimPreRenderOutcome outcome = RunPreRender(*t.host, Request(c.request), t.out, initial);
    ASSERT_EQ(outcome.err, PF_Err_NONE);
    EXPECT_RECT(outcome.output.result_rect, c.result.left, c.result.top, c.result.right, c.result.bottom);
    EXPECT_RECT(outcome.output.max_result_rect, c.max.left, c.max.top, c.max.right, c.max.bottom);
    FreePreRenderData(*t.host, outcome);
  }
}

TEST(PreRender, MarginSaturatesAtTheIntegerRange) {
  PreRenderHost t;
  ASSERT_TRUE(t.host);
  const A_long lo = std::numeric_limits<A_long>::min(), hi = std::numeric_limits<A_long>::max();
  // With the margin of 2, lo + 1 - 2 and hi - 1 + 2 both fall just outside the integer range, as
  // do the plain limits. A bare addition would overflow, which is undefined for signed integers;
  // the edges must stop at the limits instead.
  SimPreRenderOutcome outcome = RunPreRender(*t.host, Request({lo + 1, lo, hi - 1, hi}), t.out);
  ASSERT_EQ(outcome.err, PF_Err_NONE);
  EXPECT_RECT(outcome.requests[0].request.rect, lo, lo, hi, hi);
  FreePreRenderData(*t.host, outcome);
}

}  // namespace
