// The render pass through the simulated host: both UV routes in all depths,
// which layers it asks for, every way it can fail, and what each returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/render/MapScene.h"

namespace {

// Every `Fail` plan returns or throws this code, so a render that ends with it is known to have
// passed the injected error on rather than one of its own.
constexpr PF_Err kInjected = 0x5002;

// Whether the effect wrote any pixel of the output world (handed out holding
// the unwritten pattern), and whether it wrote them all.
bool AnyPixelWritten(const SimRenderOutcome& r) {
  // A missing output world, or one without data, counts as nothing written, so the null-output
  // case gets a plain false and nothing is dereferenced.
  if (!r.output || !r.output->world.data) return false;
  const PF_EffectWorld& w = r.output->world;
  // The count of unwritten pixels has to stay below the total: of the 48 pixels of the 8 x 6
  // scene, 47 unwritten means one was drawn. The product is widened first so that it cannot
  // overflow an int.
  return UnwrittenPixels(*r.output) < int64_t{w.width} * w.height;
}
// Not the opposite of `AnyPixelWritten`: for a half-drawn frame that one is true and this one
// false, and without an output world both are false.
bool EveryPixelWritten(const SimRenderOutcome& r) {
  return r.output && r.output->world.data && UnwrittenPixels(*r.output) == 0;
}

// Adds the counts over all parameters; an empty map gives 0, as the case whose first checkout
// fails expects.
long Sum(const std::map<PF_ParamIndex, long>& m) {
  long s = 0;
  for (const auto& [k, v] : m) s += v;
  return s;
}

// Renders the scene on both routes at each depth and compares all four channels of every pixel
// with the texel worked out from the pixel's position. Exact equality is possible because the
// filter is nearest with one sample, so no blending adds rounding.
TEST(SmartRender, BothUvRoutesMapTheTextureInEveryDepth) {
  for (const bool exr : {false, true}) {
    for (const int depth : {8, 16, 32}) {
      SCOPED_TRACE(std::string(exr ? "channels" : "layer pixels") + " at " + std::to_string(depth));
      auto host = OpenRenderHost();
      ASSERT_TRUE(host);
      BuildMapScene(*host, exr);
      host->settings.bitDepth = static_cast<A_short>(depth);
      const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
      EXPECT_EQ(frame.err, PF_Err_NONE);
      EXPECT_TRUE(frame.bookProblems.empty());
      // Fatal on purpose, like the height below: the loops index `rgba` by the scene's size and
      // would run past its end on a smaller frame.
      ASSERT_EQ(frame.width, MapScene::kW);
      ASSERT_EQ(frame.height, MapScene::kH);
      EXPECT_EQ(frame.depth, depth);
      const std::vector<float> rgba = FrameToRgba(frame);
      for (int y = 0; y < MapScene::kH; ++y) {
        for (int x = 0; x < MapScene::kW; ++x) {
          float texel[4];
          // Pixel (5, 4) should show texel (1, 1), which has red 30 / 255 and green 40 / 255.
          MapScene::Texel(x % MapScene::kTW, y % MapScene::kTH, texel);
          for (int c = 0; c < 4; ++c) {
            // Red 30 / 255 is stored as 30 at 8 bits and as 3855 of 32768 at 16 bits; `Quantized`
            // applies that rounding to the expected value, and at 32 bits leaves it alone.
            EXPECT_EQ(rgba[static_cast<size_t>((y * MapScene::kW + x) * 4 + c)], Quantized(texel[c], depth))
                << "pixel " << x << ", " << y << " channel " << c;
          }
        }
      }
      const SimBooks books = Books(*host);
      // One chunk each for R, G and B; the layer pixel route must not touch the channels.
      EXPECT_EQ(books.chunkCheckouts.size(), exr ? 3u : 0u);
      // Every render checks the 23 parameters in once each, in index order.
      // Plus the pre-render's "UV source", "Mask from", "Clean UV grain" (off)
      // and "Glare amount".
      EXPECT_EQ(Sum(books.paramCheckins), 23 + 4);
      // The first four check-ins belong to the pre-render. The render then starts again at the
      // lowest index, so the list as a whole is not sorted and only the rest can be tested for
      // order.
      std::vector<PF_ParamIndex> renderOrder(books.paramCheckinOrder.begin() + 4,
                                             books.paramCheckinOrder.end());
      EXPECT_TRUE(std::is_sorted(renderOrder.begin(), renderOrder.end()));
    }
  }
}

TEST(SmartRender, PixelFormatCodesSetTheDepth) {
  // The output world reports its format; a code the effect does not know reads as 8-bit.
  struct Case {
    int depth;
    // Zero forces nothing, so those rows take the format that goes with the depth. The unknown
    // codes are paired with depth 8, which makes the world's real pixels match the 8-bit reading.
    PF_PixelFormat forced;
    PF_PixelFormat expectReported;
  } cases[] = {{8, 0, PF_PixelFormat_ARGB32},
               {16, 0, PF_PixelFormat_ARGB64},
               {32, 0, PF_PixelFormat_ARGB128},
               {8, PF_PixelFormat_INVALID, PF_PixelFormat_INVALID},
               {8, 0x12345678, 0x12345678}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    auto host = OpenRenderHost();
    ASSERT_TRUE(host);
    BuildMapScene(*host, false);
    host->settings.bitDepth = static_cast<A_short>(c.depth);
    host->renderHooks.pixelFormat = c.forced;
    const RenderRun run = RenderOnce(*host, kWholeScene);
    EXPECT_EQ(run.render.err, PF_Err_NONE);
    // The render asks for the format once and has to work from that single answer.
    EXPECT_EQ(run.render.formatQueries, 1);
    ASSERT_TRUE(run.render.output);
    float texel[4];
    MapScene::Texel(1, 1, texel);
    const std::vector<float> rgba = WorldRgba(*run.render.output);
    // Pixel (1, 1) starts at float (8 + 1) * 4 = 36 and shows texel (1, 1).
    const size_t p = static_cast<size_t>((1 * MapScene::kW + 1) * 4);
    EXPECT_EQ(rgba[p], Quantized(texel[0], c.depth));
    EXPECT_EQ(rgba[p + 3], 1.0f);
  }
}

// Checkout id 0 is the input, 2 the texture and 3 the glare layer. Only output 1 uses the texture,
// and it asks for glare only when the amount is above zero; the other outputs get by with the
// input even at glare 50.
TEST(SmartRender, ChecksOutTheLayersTheOutputNeeds) {
  struct Case {
    int output;
    double glare;
    std::vector<A_long> ids;
  } cases[] = {{1, 0.0, {0, 2}}, {1, 50.0, {0, 2, 3}}, {2, 50.0, {0}}, {3, 50.0, {0}}, {4, 50.0, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("output " + std::to_string(c.output) + " glare " + std::to_string(c.glare));
    auto host = OpenRenderHost();
    ASSERT_TRUE(host);
    BuildMapScene(*host, false);
    Set(*host, "Output", c.output);
    Set(*host, "Glare amount", c.glare);
    const RenderRun run = RenderOnce(*host, kWholeScene);
    EXPECT_EQ(run.render.err, PF_Err_NONE);
    // Compares the order as well as the set: input first, then texture, then glare.
    EXPECT_EQ(CheckoutIds(run.render), c.ids);
    EXPECT_EQ(run.render.outputCheckouts, 1);
  }
}

TEST(SmartRender, GlareIsAddedOnlyWhenActiveAndPresent) {
  // Returns the pixels together with the checkout ids, so a case can tell "asked for but not
  // received" from "never asked for".
  auto render = [](double glare, bool glareWorld, bool preRenderData) {
    auto host = OpenRenderHost();
    BuildMapScene(*host, false);
    Set(*host, "Glare amount", glare);
    if (!glareWorld) host->renderHooks.nullWorlds = {3};
    RenderRun run = RenderOnce(*host, kWholeScene, preRenderData);
    EXPECT_EQ(run.render.err, PF_Err_NONE);
    return std::make_pair(WorldRgba(*run.render.output), CheckoutIds(run.render));
  };
  const auto plain = render(0.0, true, true);
  const auto glared = render(50.0, true, true);
  // The glare layer is filled with 0.5, 0.25, 0, so adding it has to change the picture; otherwise
  // the equalities below would prove nothing.
  EXPECT_NE(glared.first, plain.first);
  EXPECT_EQ(render(50.0, false, true).first, plain.first);  // asked for, but no world came
  const auto noData = render(50.0, true, false);             // no PreRenderData: never asked for
  EXPECT_EQ(noData.first, plain.first);
  EXPECT_EQ(noData.second, (std::vector<A_long>{0, 2}));
}

// Worked through for pixel (1, 0): U is 1.5 / 4 = 0.375, which is texel 3 at a width of 8, and V
// is 0.5 / 3, which is texel 1 at a height of 6. Measured by the world's own 4 x 3 it would be
// texel (1, 0).
TEST(SmartRender, TextureFullSizeComesFromThePreRender) {
  // The pre-render learns a full size of 8 x 6 for the 4 x 3 texture world:
  // pixel (x, y) then reads texel (2 (x % 4) + 1, 2 (y % 3) + 1), which is zero
  // beyond the world. Without PreRenderData the world's own size counts.
  for (const bool withData : {true, false}) {
    SCOPED_TRACE(withData ? "with PreRenderData" : "without");
    auto host = OpenRenderHost();
    ASSERT_TRUE(host);
    BuildMapScene(*host, false);
    host->settings.bitDepth = 32;
    PF_CheckoutResult answer{};
    answer.result_rect = answer.max_result_rect = PF_LRect{0, 0, 4, 3};
    answer.ref_width = 8;
    answer.ref_height = 6;
    // Has to be in place before `RenderOnce`, because the pre-render inside it is what receives
    // this answer for the texture.
    host->checkoutAnswers[2] = answer;
    const RenderRun run = RenderOnce(*host, kWholeScene, withData);
    ASSERT_EQ(run.render.err, PF_Err_NONE);
    const std::vector<float> rgba = WorldRgba(*run.render.output);
    for (int y = 0; y < MapScene::kH; ++y) {
      for (int x = 0; x < MapScene::kW; ++x) {
        int tx = x % 4, ty = y % 3;
        if (withData) {
          tx = 2 * tx + 1;
          ty = 2 * ty + 1;
        }
        float texel[4] = {0, 0, 0, 0};
        // With the doubled size, tx is 1, 3, 5 or 7 and ty is 1, 3 or 5, so only 8 of the 48
        // pixels land inside the 4 x 3 world and the others expect zero.
        if (tx < 4 && ty < 3) MapScene::Texel(tx, ty, texel);
        // Red alone is enough here: it is at least 10 / 255 in every texel, so a texel can't be
        // mistaken for the zero outside.
        EXPECT_EQ(rgba[static_cast<size_t>((y * MapScene::kW + x) * 4)], texel[0]) << x << ", " << y;
      }
    }
  }
}

TEST(SmartRender, AZeroDownsampleDenominatorCountsAsOne) {
  auto render = [](PF_RationalScale scale) {
    auto host = OpenRenderHost();
    BuildMapScene(*host, true);
    host->settings.bitDepth = 32;
    Set(*host, "Filter", 2);
    Set(*host, "Samples per pixel", 3);
    host->settings.downsampleX = host->settings.downsampleY = scale;
    const RenderRun run = RenderOnce(*host, kWholeScene);
    EXPECT_EQ(run.render.err, PF_Err_NONE);
    // Raw bytes, so that the comparison is bit for bit; a render without output gives an empty
    // buffer.
    return run.render.output ? run.render.output->bytes : SimBytes{};
  };
  const SimBytes one = render({1, 1});
  // Two failed renders would both be empty and compare equal, so the reference must hold pixels.
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(render({1, 0}), one);
  // Shows that the scale does reach the pixels in this scene; without that, the match for {1, 0}
  // would say nothing.
  EXPECT_NE(render({1, 2}), one);
}

// In the channel route the input world matters only when the mask comes from its alpha: with the
// mask from blue or none, R, G and B are enough and the UVs appear although the world is missing.
TEST(SmartRender, MissingUvGivesTheFallbackColour) {
  // Opaque magenta in the diagnostic outputs; result success. An input world
  // without data reads as uncovered instead (opaque black in "Diagnostic: UV").
  enum Expect { Fallback, FromChannels, Uncovered };
  struct Case {
    const char* what;
    bool exr;
    int maskFrom;  // 1 blue, 2 alpha, 3 none
    bool inputWorld;
    bool inputData;
    Expect expect;
  } cases[] = {
      {"layer pixels, no input world", false, 1, false, true, Fallback},
      {"layer pixels, input without data", false, 1, true, false, Uncovered},
      {"channels, no input world, mask from alpha", true, 2, false, true, Fallback},
      {"channels, no input world, mask from blue", true, 1, false, true, FromChannels},
      {"channels, no input world, no mask", true, 3, false, true, FromChannels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = OpenRenderHost();
    ASSERT_TRUE(host);
    BuildMapScene(*host, c.exr);
    // At 32 bits the UVs come back unrounded; at 8 bits a U of 0.375 would read as 96 / 255.
    host->settings.bitDepth = 32;
    Set(*host, "Output", 3);
    Set(*host, "Mask from", c.maskFrom);
    if (!c.inputWorld) host->renderHooks.nullWorlds = {0};
    if (!c.inputData) host->renderHooks.worldsWithoutData = {0};
    const RenderRun run = RenderOnce(*host, kWholeScene);
    EXPECT_EQ(run.render.err, PF_Err_NONE);
    const std::vector<float> rgba = WorldRgba(*run.render.output);
    for (int p = 0; p < MapScene::kW * MapScene::kH; ++p) {
      const std::vector<float> px(rgba.begin() + p * 4, rgba.begin() + p * 4 + 4);
      if (c.expect == Fallback) {
        EXPECT_EQ(px, (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f})) << "pixel " << p;
      } else if (c.expect == Uncovered) {
        EXPECT_EQ(px, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f})) << "pixel " << p;
      } else {
        // Red carries U in this output, and `p % kW` is the pixel's column: column 5 expects 1.5 /
        // 4 = 0.375. The value is computed rather than a constant, so a few units of rounding are
        // allowed.
        EXPECT_FLOAT_EQ(px[0], MapScene::U(p % MapScene::kW)) << "pixel " << p;
      }
    }
  }
}

// What every way of failing returns, what it checked out and that nothing is left behind.
struct FailureCase {
  const char* what;
  bool exr;
  bool grain;
  std::function<void(SimHost&)> arrange;  // after the pre-render
  PF_Err expected;
  std::vector<A_long> checkouts;  // checkout_layer_pixels calls, failed ones included
  long outputs;                   // successful checkout_output calls
  int drawn;                      // 1 pixels written, 0 none, -1 either
  bool message;                   // the missing-suite flag and message in out_data
  // Only parameters that were really checked out are given back, so a failure at the eighth
  // checkout expects 7 check-ins.
  long paramCheckins;
  std::vector<long> chunkOrder;   // channels checked out, by index
};

// `at` counts from 1 and starts when the plan is set, so calls made by the pre-render don't use it
// up. With `ThrowError` the same code arrives as an exception instead of a return value.
FaultPlan Fail(const char* op, long at, FaultAction action = FaultAction::ReturnError) {
  FaultPlan plan;
  plan.operation = op;
  plan.failAt = at;
  plan.error = kInjected;
  plan.action = action;
  return plan;
}

FaultPlan Refuse(const char* suite) {
  FaultPlan plan;
  plan.refusedSuites = {suite};
  return plan;
}

// Captures the plan by value because the function is stored in the table and runs long after the
// temporary passed in here is gone.
std::function<void(SimHost&)> Plan(const FaultPlan& plan) {
  return [plan](SimHost& h) { SetFaults(h, plan); };
}

TEST(SmartRender, EveryFailureReturnsItsErrorAndLeavesNothingCheckedOut) {
  const std::vector<long> all{0, 1, 2};
  // The test sets the glare amount to 50, so a render that gets past its layer checkouts has asked
  // for all three.
  const std::vector<A_long> full{0, 2, 3};
  // The rows follow the stages of a render: parameters, layers, output world, format, channels,
  // drawing, giving back. Each row expects what the stages before it had taken. A failing check-in
  // doesn't stop the others, so those rows still count 23, and the first error wins: a failed
  // check-in after a cancel still returns the cancel.
  const FailureCase cases[] = {
      {"first parameter checkout fails", true, false, Plan(Fail("checkout_param", 1)), kInjected, {}, 0, 0, false, 0, {}},
      {"\"U max\" checkout fails", true, false, Plan(Fail("checkout_param", 8)), kInjected, {}, 0, 0, false, 7, {}},
      {"last parameter checkout fails", true, false, Plan(Fail("checkout_param", 23)), kInjected, {}, 0, 0, false, 22, {}},
      {"\"U max\" checkout throws", true, false, Plan(Fail("checkout_param", 8, FaultAction::ThrowError)), kInjected, {}, 0, 0, false, 7, {}},
      {"input checkout fails", true, false, Plan(Fail("checkout_layer_pixels", 1)), kInjected, {0}, 0, 0, false, 23, {}},
      {"texture checkout fails", true, false, Plan(Fail("checkout_layer_pixels", 2)), kInjected, {0, 2}, 0, 0, false, 23, {}},
      {"glare checkout fails", true, false, Plan(Fail("checkout_layer_pixels", 3)), kInjected, full, 0, 0, false, 23, {}},
      {"output checkout fails", true, false, Plan(Fail("checkout_output", 1)), kInjected, full, 0, 0, false, 23, {}},
      {"null output world", true, false, [](SimHost& h) { h.renderHooks.nullOutput = true; }, PF_Err_NONE, full, 1, 0, false, 23, {}},
      {"pixel format fails", true, false, Plan(Fail("PF_GetPixelFormat", 1)), kInjected, full, 1, 0, false, 23, {}},
      // No channels: every pixel gets the fallback colour, transparent black here.
      {"channel count fails", true, false, Plan(Fail("PF_GetLayerChannelCount", 1)), PF_Err_NONE, full, 1, 1, false, 23, {}},
      {"second channel checkout fails", true, false, Plan(Fail("PF_CheckoutLayerChannel", 2)), kInjected, full, 1, 0, false, 23, {0}},
      {"cancel in the final render", true, false, [](SimHost& h) { h.cancelAfterPolls = 2; }, PF_Interrupt_CANCEL, full, 1, 1, false, 23, all},
      {"final iteration fails", true, false, Plan(Fail("iterate_generic", 1)), kInjected, full, 1, 0, false, 23, all},
      {"first grain pass fails", true, true, Plan(Fail("iterate_generic", 1)), kInjected, full, 1, 0, false, 23, all},
      {"parameter check-in fails after a good render", true, false, Plan(Fail("checkin_param", 5)), kInjected, full, 1, 1, false, 23, all},
      {"parameter check-in throws after a good render", true, false, Plan(Fail("checkin_param", 5, FaultAction::ThrowError)), kInjected, full, 1, 1, false, 23, all},
      {"chunk check-in fails after a good render", true, false, Plan(Fail("PF_CheckinLayerChannel", 1)), kInjected, full, 1, 1, false, 23, all},
      {"check-in fails after a cancelled render", true, false,
       [](SimHost& h) { h.cancelAfterPolls = 0; SetFaults(h, Fail("checkin_param", 1)); }, PF_Interrupt_CANCEL, full, 1, 1, false, 23, all},
      {"world suite missing", true, false, Plan(Refuse(kPFWorldSuite)), A_Err_MISSING_SUITE, full, 1, 0, true, 23, {}},
      {"channel suite missing", true, false, Plan(Refuse(kPFChannelSuite1)), A_Err_MISSING_SUITE, full, 1, 0, true, 23, {}},
      {"channel suite missing, layer pixels", false, false, Plan(Refuse(kPFChannelSuite1)), A_Err_MISSING_SUITE, full, 1, 0, true, 23, {}},
      {"iterate suite missing", true, false, Plan(Refuse(kPFIterate8Suite)), A_Err_MISSING_SUITE, full, 1, 0, true, 23, all},
      {"iterate suite missing for the grain passes", true, true, Plan(Refuse(kPFIterate8Suite)), A_Err_MISSING_SUITE, full, 1, 0, true, 23, all},
      {"any other exception", true, false, Plan(Fail("PF_GetLayerChannelIndexedRefAndDesc", 2, FaultAction::ThrowOther)), PF_Err_INTERNAL_STRUCT_DAMAGED, full, 1, 0, false, 23, {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // One row thread: only thread 0 polls the abort check, so with more the
    // cancel cases would depend on which thread takes the rows.
    auto host = OpenRenderHost(1);
    ASSERT_TRUE(host);
    BuildMapScene(*host, c.exr);
    Set(*host, "Glare amount", 50);
    Set(*host, "Clean UV grain", c.grain ? 1 : 0);
    const RenderRun run = RenderOnce(*host, kWholeScene, true, [&](SimHost& h) {
      // Drops the pre-render's four check-ins, so the counts below are the render's alone; it
      // comes before `arrange`, which sets up the failure.
      ResetBooks(h);
      c.arrange(h);
    });
    EXPECT_EQ(run.render.err, c.expected);
    EXPECT_EQ(CheckoutIds(run.render), c.checkouts);
    EXPECT_EQ(run.render.outputCheckouts, c.outputs);
    if (c.drawn >= 0) {
      EXPECT_EQ(AnyPixelWritten(run.render), c.drawn == 1);
      // A render that ends well has written every pixel.
      if (c.expected == PF_Err_NONE && c.drawn == 1) {
        EXPECT_TRUE(EveryPixelWritten(run.render));
      }
    }
    const bool flagged = (run.render.outData.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
    EXPECT_EQ(flagged, c.message);
    if (c.message) {
      EXPECT_STREQ(run.render.outData.return_msg, "Not able to acquire AEFX Suite.");
    }
    const SimBooks books = Books(*host);
    EXPECT_EQ(Sum(books.paramCheckins), c.paramCheckins);
    // Holds for the failed renders too: whatever was checked out goes back in index order.
    EXPECT_TRUE(std::is_sorted(books.paramCheckinOrder.begin(), books.paramCheckinOrder.end()));
    EXPECT_EQ(books.chunkCheckoutOrder, c.chunkOrder);
    long chunkCheckins = 0;
    for (const auto& [name, n] : books.chunkCheckins) chunkCheckins += n;
    // A chunk whose checkout failed is not in `chunkOrder`, so the row failing at the second
    // channel expects one check-in. A check-in that fails still counts as made.
    EXPECT_EQ(chunkCheckins, static_cast<long>(c.chunkOrder.size()));
    // The channel suite is acquired only once a world and its format are held.
    const std::set<std::string> stopsBefore{"null output world", "pixel format fails",
                                            "world suite missing", "channel suite missing",
                                            "channel suite missing, layer pixels"};
    // A refused suite isn't counted as acquired, which is why the rows without the channel suite
    // are in the list. Rows that fail before the output world is checked out are ruled out by
    // `outputs` being 0.
    EXPECT_EQ(books.suiteAcquires.count(kPFChannelSuite1) != 0,
              c.outputs == 1 && stopsBefore.count(c.what) == 0);
  }
}

}  // namespace
