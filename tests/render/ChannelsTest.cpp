// Auxiliary channels through the simulated host: which channel feeds U, V and
// the mask, what makes the UV unavailable, and the scale to the channels.
#include <gtest/gtest.h>

#include "tests/render/MapScene.h"

namespace {

// One simulated channel of a case. The defaults describe a usable channel, so a row spells out
// just the property it breaks: {"R", 3} has the wrong dimension, {"R", 1, 0} a descriptor without
// a type.
struct Spec {
  std::string name;
  int dimension = 1;
  PF_DataType descType = PF_DataType_FLOAT;
  // Kept apart from descType because the two act at different stages: a bad descriptor drops the
  // channel before the slots are filled, while a bad chunk is noticed after its checkout and makes
  // the whole UV unavailable.
  PF_DataType chunkType = PF_DataType_FLOAT;
  bool withoutData = false;
};

// Gives each channel a constant of its own, so the output tells which channel was read: index 0
// gives 0.1, index 1 gives 0.15, index 3 gives 0.25.
float ValueOf(size_t index) { return 0.1f + 0.05f * static_cast<float>(index); }

struct MatchCase {
  const char* what;
  std::vector<Spec> channels;
  // When uvAvailable is true the first two entries also name the channels behind U and V, so such
  // a row needs at least two.
  std::vector<long> checkedOut;  // channel indices, in checkout order
  bool uvAvailable;
  FaultPlan faults{};
};

FaultPlan FailOp(const char* op, long at) {
  FaultPlan p;
  p.operation = op;
  p.failAt = at;
  return p;
}

TEST(ExrChannels, NamesDecideTheSlots) {
  // With ".R" appended the name is 64 bytes long and fills its field. Adding "tail" makes 68, and
  // the channel still matches because the field ends right after ".R".
  const std::string x62(62, 'x');
  // The rows follow two passes: exact names first, then suffixes for the slots still empty, lowest
  // index first. With "a.R", "R", "G", "B" the exact pass already takes 1, 2 and 3. Expected lists
  // run in slot order R, G, B and not in channel order, hence {3, 1, 2} when the first "R" is
  // dropped. A slot left empty means that nothing is checked out.
  const MatchCase cases[] = {
      {"exact names", {{"R"}, {"G"}, {"B"}}, {0, 1, 2}, true},
      {"lowest index wins in the suffix pass", {{"beauty.R"}, {"uv.R"}, {"uv.G"}, {"uv.B"}}, {0, 2, 3}, true},
      {"suffix pass leaves the exact slot alone", {{"R"}, {"uv.G"}, {"uv.B"}, {"uv.R"}}, {0, 1, 2}, true},
      {"an exact name beats an earlier suffix", {{"a.R"}, {"R"}, {"G"}, {"B"}}, {1, 2, 3}, true},
      {"long suffixes", {{"uv.red"}, {"uv.green"}, {"uv.blue"}}, {0, 1, 2}, true},
      {"case-sensitive", {{"r"}, {"uv.r"}, {"uv.Red"}, {"G"}, {"B"}}, {}, false},
      {"a whole name is no suffix", {{".R"}, {"G"}, {"B"}}, {}, false},
      {"one byte before the suffix is enough", {{"x.R"}, {"G"}, {"B"}}, {0, 1, 2}, true},
      {"wrong dimension skipped", {{"R", 3}, {"R"}, {"G"}, {"B"}}, {1, 2, 3}, true},
      {"descriptor without type skipped", {{"R", 1, 0}, {"R"}, {"G"}, {"B"}}, {1, 2, 3}, true},
      {"a 64-byte name without terminator", {{x62 + ".R"}, {"G"}, {"B"}}, {0, 1, 2}, true},
      {"a longer name is read within its field", {{x62 + ".R" + "tail"}, {"G"}, {"B"}}, {0, 1, 2}, true},
      {"a channel missing", {{"R"}, {"G"}}, {}, false},
      {"count query fails", {{"R"}, {"G"}, {"B"}}, {}, false, FailOp("PF_GetLayerChannelCount", 1)},
      {"a failing descriptor only skips its channel", {{"R"}, {"G"}, {"B"}, {"R"}}, {3, 1, 2}, true,
       FailOp("PF_GetLayerChannelIndexedRefAndDesc", 1)},
      {"first chunk without data", {{"R", 1, PF_DataType_FLOAT, PF_DataType_FLOAT, true}, {"G"}, {"B"}}, {0}, false},
      {"second chunk of another type", {{"R"}, {"G", 1, PF_DataType_FLOAT, 0x464C5438}, {"B"}}, {0, 1}, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = OpenRenderHost();
    ASSERT_TRUE(host);
    BuildMapScene(*host, true);
    SimLayer& input = host->layers["uv"];
    // The scene's own R, G and B would otherwise fill the slots by exact name, whatever the case
    // lists.
    input.channels.clear();
    for (size_t i = 0; i < c.channels.size(); ++i) {
      const Spec& s = c.channels[i];
      SimChannel ch = Channel(s.name, MapScene::kW, MapScene::kH, ValueOf(i), s.dimension);
      ch.descDataType = s.descType;
      ch.chunkDataType = s.chunkType;
      ch.chunkWithoutData = s.withoutData;
      input.channels.push_back(std::move(ch));
    }
    // Fewer bits would round the channel values: 0.15 comes back from 8 bits as 38 / 255, about
    // 0.149, and the comparison below would fail.
    host->settings.bitDepth = 32;
    Set(*host, "Output", 3);  // Diagnostic: UV shows U in red, V in green
    // The mask slot holds a constant below 1, such as 0.2 at index 2, so U and V must be taken as
    // stored to match ValueOf.
    Set(*host, "UV is premultiplied", 0);
    const RenderRun run = RenderOnce(*host, kWholeScene, true, [&](SimHost& h) {
      // Drops what the pre-render recorded, so the checkout order compared below is the render's
      // alone. The faults are armed here too, because RenderOnce expects the pre-render to
      // succeed.
      ResetBooks(h);
      SetFaults(h, c.faults);
    });
    // Holds for the fault rows as well: an unavailable UV is drawn as a colour and not reported as
    // an error.
    EXPECT_EQ(run.render.err, PF_Err_NONE);
    const SimBooks books = Books(*host);
    EXPECT_EQ(books.chunkCheckoutOrder, c.checkedOut);
    ASSERT_TRUE(run.render.output);
    const std::vector<float> px = WorldRgba(*run.render.output);
    if (c.uvAvailable) {
      // One pixel is enough, since each channel is constant over the frame.
      EXPECT_FLOAT_EQ(px[0], ValueOf(static_cast<size_t>(c.checkedOut[0])));
      EXPECT_FLOAT_EQ(px[1], ValueOf(static_cast<size_t>(c.checkedOut[1])));
      EXPECT_EQ(px[3], 1.0f);
    } else {
      for (size_t p = 0; p < px.size(); p += 4) {
        EXPECT_EQ((std::vector<float>{px[p], px[p + 1], px[p + 2], px[p + 3]}),
                  (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f}));
      }
    }
  }
}

// A UV ramp in the channels: U of channel pixel (x, y) is (x + 16 y) / 128.
float Ramp(int x, int y) { return static_cast<float>(x + 16 * y) / 128.0f; }

// The value depends on x and y but not on w, so an 8 x 4 channel equals the top left corner of a
// 16 x 8 one. Multiples of 1 / 128 are exact in a float, which lets the test compare with
// EXPECT_EQ.
SimChannel RampChannel(const std::string& name, int w, int h) {
  SimChannel c = Channel(name, w, h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c.values[static_cast<size_t>(y * w + x)] = Ramp(x, y);
  return c;
}

TEST(ExrChannels, ScaleReadsFullResolutionChannels) {
  struct Case {
    const char* what;
    PF_RationalScale downsample;
    int vWidth, vHeight;  // the V channel's size (U and B are 16 x 8)
    int step;             // channel pixels per output pixel
  } cases[] = {
      {"full resolution", {1, 1}, 16, 8, 1},
      {"half resolution reads every second channel pixel", {1, 2}, 16, 8, 2},
      {"a smaller V chunk reads zero beyond itself", {1, 1}, 8, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = OpenRenderHost();
    ASSERT_TRUE(host);
    // The layer's own red and green are 0, so reading its pixels instead of the channels would
    // already show at pixel (1, 0), where the ramp is 1 / 128.
    SimLayer input = FilledLayer(16, 8, 0, 0, 1, 1);
    input.channels = {RampChannel("R", 16, 8), RampChannel("G", c.vWidth, c.vHeight),
                      Channel("B", 16, 8, 1.0f)};
    AddLayer(*host, "uv", std::move(input));
    ASSERT_TRUE(ChooseLayer(*host, 0, "uv"));
    Set(*host, "UV source", 1);
    Set(*host, "Output", 3);
    Set(*host, "U min", 0);
    Set(*host, "U max", 1);
    host->settings.bitDepth = 32;
    host->settings.downsampleX = host->settings.downsampleY = c.downsample;
    const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
    EXPECT_EQ(frame.err, PF_Err_NONE);
    EXPECT_TRUE(frame.bookProblems.empty());
    ASSERT_EQ(frame.width, 16 / c.step);
    ASSERT_EQ(frame.height, 8 / c.step);
    const std::vector<float> px = FrameToRgba(frame);
    for (int y = 0; y < frame.height; ++y) {
      // At step 2, output x = 3 gives (7 * 2) / 2 = 7, and the last one, x = 7, gives 15. At step
      // 1 the integer division drops the half, so x = 3 stays 3.
      for (int x = 0; x < frame.width; ++x) {
        // Output pixel x reads channel pixel floor((x + 0.5) * step).
        const int cx = (2 * x + 1) * c.step / 2, cy = (2 * y + 1) * c.step / 2;
        const size_t p = static_cast<size_t>((y * frame.width + x) * 4);
        EXPECT_EQ(px[p], Ramp(cx, cy)) << x << ", " << y;
        // In the 8 x 4 case pixel (10, 2) still has U = 42 / 128, but V is 0 there: the smaller
        // chunk is neither stretched nor clamped to its edge.
        const float v = cx < c.vWidth && cy < c.vHeight ? Ramp(cx, cy) : 0.0f;
        EXPECT_EQ(px[p + 1], v) << x << ", " << y;
      }
    }
  }
}

// "Mask from" "Alpha" reads the input layer's alpha at the render's
// resolution, the channels' U, V and blue at theirs. With an alpha equal to
// the blue mask, constant over blocks of 12 pixels (so that box averaging at
// 1/2, 1/3 and 1/4 keeps every value), "Alpha" and "Blue channel" give the
// same pixels at every downsampling, on both routes, whole or tiled, and the
// grain cleaner sees the same coverage.
TEST(ExrChannels, AlphaMaskEqualsTheBlueMaskAtEveryDownsampling) {
  // Both sides are multiples of 12, so 1/2, 1/3 and 1/4 all give whole frame sizes and whole mask
  // blocks.
  constexpr int kW = 96, kH = 72;
  const float levels[4] = {0.0f, 1.0f, 0.5f, 0.25f};
  // Pixel (30, 12) lies in block (2, 1): (6 + 5 + 1 * 0) % 4 = 3, a mask of 0.25.
  auto maskAt = [&](int x, int y) { return levels[((x / 12) * 3 + (y / 12) * 5 + (x / 24) * (y / 24)) % 4]; };
  const PF_RationalScale factors[][2] = {
      {{1, 1}, {1, 1}}, {{1, 2}, {1, 2}}, {{1, 3}, {1, 3}}, {{1, 4}, {1, 4}}, {{1, 2}, {1, 1}}, {{1, 1}, {1, 3}}};
  const struct { int output; bool grain; } outputs[] = {{4, false}, {2, true}, {1, false}};
  for (const bool exr : {true, false}) {
    for (const auto& f : factors) {
      for (const auto& o : outputs) {
        SCOPED_TRACE(std::string(exr ? "channels" : "layer pixels") + " at 1/" + std::to_string(f[0].den) +
                     " x 1/" + std::to_string(f[1].den) + ", output " + std::to_string(o.output));
        SimBytes frames[2][2];  // [mask from blue, alpha][whole, tiled]
        for (const int maskFrom : {1, 2}) {
          auto host = OpenRenderHost(2);
          ASSERT_TRUE(host);
          SimLayer input = FilledLayer(kW, kH, 0, 0, 0, 0);
          SimChannel r = Channel("R", kW, kH, 0.0f), g = Channel("G", kW, kH, 0.0f), b = Channel("B", kW, kH, 0.0f);
          for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
              const size_t p = static_cast<size_t>(y * kW + x);
              const float c = maskAt(x, y);
              // A grainy ramp, premultiplied by the coverage.
              const float u = c * (static_cast<float>(x) / kW + 0.01f * static_cast<float>((x * 7 + y * 3) % 5));
              const float v = c * static_cast<float>(y) / kH;
              float* px = &input.rgba[p * 4];
              if (exr) {
                r.values[p] = u;
                g.values[p] = v;
                b.values[p] = c;
              } else {
                px[0] = u;
                px[1] = v;
                px[2] = c;
              }
              // Written on both routes. On the channels route the layer's red, green and blue stay
              // 0, so alpha is the one useful value in its pixels.
              px[3] = c;
            }
          }
          if (exr) input.channels = {r, g, b};
          AddLayer(*host, "uv", std::move(input));
          SimLayer texture = FilledLayer(8, 8, 0, 0, 0, 1);
          for (size_t p = 0; p < 64; ++p) texture.rgba[p * 4] = static_cast<float>(p) / 63.0f;
          AddLayer(*host, "texture", std::move(texture));
          ASSERT_TRUE(ChooseLayer(*host, 0, "uv"));
          ASSERT_TRUE(ChooseLayer(*host, kTextureLayer, "texture"));
          Set(*host, "UV source", exr ? 1 : 2);
          Set(*host, "Mask from", maskFrom);
          Set(*host, "Output", o.output);
          Set(*host, "Clean UV grain", o.grain ? 1 : 0);
          host->settings.bitDepth = 32;
          host->settings.downsampleX = f[0];
          host->settings.downsampleY = f[1];
          for (const int tiled : {0, 1}) {
            SimFrameRequest request;
            // Tiles of 11 do not line up with the blocks of 12, so tile edges also fall inside
            // blocks. Zero asks for the whole frame at once.
            request.tileWidth = request.tileHeight = tiled ? 11 : 0;
            const SimFrameResult frame = RenderFrame(*host, request);
            EXPECT_EQ(frame.err, PF_Err_NONE);
            EXPECT_TRUE(frame.bookProblems.empty());
            EXPECT_EQ(frame.width, kW * f[0].num / static_cast<int>(f[0].den));
            frames[maskFrom - 1][tiled] = frame.pixels;
          }
        }
        // The whole frame with the blue mask is the reference for the other three. This line
        // varies the mask source alone, the last one the tiling alone, the middle one both, which
        // helps to place a failure.
        EXPECT_EQ(frames[1][0], frames[0][0]);
        EXPECT_EQ(frames[1][1], frames[0][0]);
        EXPECT_EQ(frames[0][1], frames[0][0]);
      }
    }
  }
}

}  // namespace
