// Invariants over whole frames: tiles stitch to the single render bit for
// bit, the number of row threads changes nothing, and frames rendered at once
// on separate hosts equal frames rendered one at a time.
#include <gtest/gtest.h>

#include <thread>

#include "tests/render/RenderHost.h"
#include "tests/render/WarpScene.h"

namespace {

// With tiles of 64 x 48 this gives three columns of 64, 64 and 32 pixels and three rows of 48, 48
// and 24, so cut-off tiles at the right and bottom are covered too.
constexpr int kW = 160, kH = 120;

constexpr WarpShape kShape{kW,     kH,    0.0f,  1.6f, 0.1f, 0.11f, 1.3f, 0.05f, 0.07f, 0.004f, 11,
                           100.0f, 40.0f, 12.0f, 15.0f, 96,  80,    4,    17,    97,    false,  false};

void BuildInvariantScene(SimHost& host, bool exrRoute) {
  BuildWarpScene(host, kShape, exrRoute);
  Set(host, "Outside the texture", 2);
  Set(host, "Glare amount", 30);
}

struct Config {
  bool exr;
  int output, filter, samples;
  bool grain;
  int depth;
};

std::string Describe(const Config& c) {
  return std::string(c.exr ? "channels" : "layer pixels") + " output " + std::to_string(c.output) +
         " filter " + std::to_string(c.filter) + " samples " + std::to_string(c.samples) +
         (c.grain ? " grain" : "") + " depth " + std::to_string(c.depth);
}

// Returns null when the host cannot be opened, so callers check before use. The threads are the
// host's row threads and do not belong to Config, because they must not influence the pixels.
std::unique_ptr<SimHost> SceneHost(const Config& c, int threads) {
  auto host = OpenRenderHost(threads);
  if (!host) return host;
  BuildInvariantScene(*host, c.exr);
  Set(*host, "Output", c.output);
  Set(*host, "Filter", c.filter);
  Set(*host, "Samples per pixel", c.samples);
  Set(*host, "Clean UV grain", c.grain ? 1 : 0);
  host->settings.bitDepth = static_cast<A_short>(c.depth);
  return host;
}

// A tile size of 0 x 0 renders the frame in one piece. The checks do not stop the test, so a
// failed frame is still returned and compared.
SimFrameResult Frame(SimHost& host, int tileW = 0, int tileH = 0) {
  SimFrameRequest request;
  request.tileWidth = tileW;
  request.tileHeight = tileH;
  SimFrameResult f = RenderFrame(host, request);
  EXPECT_EQ(f.err, PF_Err_NONE);
  EXPECT_TRUE(f.bookProblems.empty());
  return f;
}

TEST(Invariants, TilesOf64By48EqualTheSingleRender) {
  // The loops give 2 * 4 * 3 * 2 = 48 configurations without the grain cleaner and 2 * 3 * 3 = 18
  // with it. Three more cover 8 and 16 bits.
  std::vector<Config> configs;
  for (const bool exr : {false, true})
    for (int output = 1; output <= 4; ++output)
      for (int filter = 1; filter <= 3; ++filter)
        for (const int samples : {1, 3}) configs.push_back({exr, output, filter, samples, false, 32});
  for (const bool exr : {false, true})
    for (int output = 1; output <= 3; ++output)
      for (int filter = 1; filter <= 3; ++filter) configs.push_back({exr, output, filter, 3, true, 32});
  configs.push_back({false, 1, 3, 3, false, 8});
  configs.push_back({false, 1, 3, 3, true, 8});
  configs.push_back({true, 1, 3, 3, true, 16});
  for (const Config& c : configs) {
    SCOPED_TRACE(Describe(c));
    auto host = SceneHost(c, 2);
    ASSERT_TRUE(host);
    const SimFrameResult whole = Frame(*host);
    const SimFrameResult tiled = Frame(*host, 64, 48);
    // Fixing the size first keeps two empty frames from passing as equal.
    ASSERT_EQ(whole.width, kW);
    ASSERT_EQ(whole.height, kH);
    EXPECT_EQ(tiled.pixels, whole.pixels);
  }
}

// The grain cleaner reaches its radius plus 4 pixels past a tile; on both
// routes every radius tiles exactly, also with tiles smaller than that reach.
TEST(Invariants, GrainCleanedTilesEqualTheSingleRenderAtEveryRadius) {
  for (const bool exr : {false, true}) {
    // At radius 8 the reach is 12 pixels, more than either side of a 7 x 5 tile, so a tile needs
    // input from beyond its direct neighbours.
    for (int radius = 1; radius <= 8; ++radius) {
      const Config c{exr, 2, 1, 1, true, 32};  // "Clean UV" shows the cleaned values themselves
      SCOPED_TRACE(Describe(c) + " radius " + std::to_string(radius));
      auto host = SceneHost(c, 2);
      ASSERT_TRUE(host);
      Set(*host, "Grain radius", radius);
      const SimFrameResult whole = Frame(*host);
      // If the cleaner left the scene as it was, the tile comparisons would pass without testing
      // it. It has to be switched on again before the tiled renders, which reuse this host.
      Set(*host, "Clean UV grain", 0);
      EXPECT_NE(Frame(*host).pixels, whole.pixels);  // the cleaner changes this scene
      Set(*host, "Clean UV grain", 1);
      EXPECT_EQ(Frame(*host, 64, 48).pixels, whole.pixels);
      EXPECT_EQ(Frame(*host, 7, 5).pixels, whole.pixels);
    }
  }
}

// Channels of another resolution than the layer, with "Mask from" "Alpha":
// each channel pixel takes the alpha of the layer pixel under its centre, so
// where the channels are smaller than the layer the render reaches further
// into the input layer than its pixel margin; tiles still equal the single
// render at every channel scale, sample count and grain radius.
TEST(Invariants, TilesEqualTheSingleRenderAtEveryChannelScale) {
  WarpShape shape = kShape;
  shape.coverageInAlpha = true;
  const ChannelGrid grids[] = {{0.25, 0.25}, {0.5, 0.5}, {1.0, 1.0}, {1.5, 1.5}, {2.0, 2.0}, {2.0, 3.0}};
  for (const ChannelGrid& grid : grids) {
    auto host = OpenRenderHost(2);
    ASSERT_TRUE(host);
    BuildWarpScene(*host, shape, true, grid);
    Set(*host, "Outside the texture", 2);
    Set(*host, "Glare amount", 30);
    Set(*host, "Mask from", 2);
    Set(*host, "Filter", 3);
    host->settings.bitDepth = 32;
    for (const int radius : {0, 2, 8}) {
      for (int samples = 1; samples <= 6; ++samples) {
        SCOPED_TRACE("channel scale " + std::to_string(grid.scaleX) + " x " + std::to_string(grid.scaleY) +
                     " samples " + std::to_string(samples) + " grain radius " + std::to_string(radius));
        Set(*host, "Samples per pixel", samples);
        Set(*host, "Clean UV grain", radius > 0 ? 1 : 0);
        if (radius > 0) Set(*host, "Grain radius", radius);
        const SimFrameResult whole = Frame(*host);
        ASSERT_EQ(whole.width, kW);
        EXPECT_EQ(Frame(*host, 64, 48).pixels, whole.pixels);
        EXPECT_EQ(Frame(*host, 13, 11).pixels, whole.pixels);
      }
    }
    // The other outputs and filters, with the cleaner at its widest, at 16 bits.
    host->settings.bitDepth = 16;
    Set(*host, "Samples per pixel", 3);
    for (const int output : {2, 3, 4}) {
      for (const int filter : {1, 2}) {
        SCOPED_TRACE("channel scale " + std::to_string(grid.scaleX) + " x " + std::to_string(grid.scaleY) +
                     " output " + std::to_string(output) + " filter " + std::to_string(filter));
        Set(*host, "Output", output);
        Set(*host, "Filter", filter);
        EXPECT_EQ(Frame(*host, 13, 11).pixels, Frame(*host).pixels);
      }
    }
  }
}

// However the host lays out the layer worlds (read-only pages, rows padded by
// pixels or odd byte counts, bottom-up, off 16-byte boundaries) and hands out
// the rows (reversed or shuffled, thread index 0 on a pool thread), frames and
// tiles are those of the host's plain ways.
TEST(Invariants, EveryHostLayoutAndRowOrderGivesTheSameFrame) {
  const Config configs[] = {{false, 1, 3, 3, true, 32}, {true, 1, 3, 2, true, 16}, {false, 2, 2, 1, true, 8},
                            {true, 4, 1, 1, false, 32}};
  const SimWorldLayout layouts[] = {
      {.readOnly = true},
      {.readOnly = true, .padPixels = 5, .bottomUp = true, .misalign = 4},
      {.readOnly = true, .padPixels = 0, .padBytes = 3, .misalign = 1},
      {.readOnly = true, .padPixels = 2, .padBytes = 7, .bottomUp = true, .misalign = 9}};
  for (const Config& c : configs) {
    auto host = SceneHost(c, 3);
    ASSERT_TRUE(host);
    Set(*host, "Mask from", 2);
    const SimFrameResult plain = Frame(*host);
    for (const SimWorldLayout& l : layouts) {
      for (const RowOrder order : {RowOrder::Reversed, RowOrder::Shuffled}) {
        SCOPED_TRACE(Describe(c) + " pad " + std::to_string(l.padPixels) + " px " + std::to_string(l.padBytes) +
                     " bytes" + (l.bottomUp ? " bottom-up" : "") + " misaligned " + std::to_string(l.misalign) +
                     (order == RowOrder::Reversed ? " reversed" : " shuffled"));
        host->renderHooks.layerLayout = l;
        host->settings.rowOrder = order;
        host->settings.threadZeroOnPool = true;
        EXPECT_EQ(Frame(*host).pixels, plain.pixels);
        EXPECT_EQ(Frame(*host, 64, 48).pixels, plain.pixels);
      }
    }
  }
}

TEST(Invariants, OneAndEightThreadsGiveTheSameFrame) {
  const Config configs[] = {{true, 1, 3, 3, true, 32},
                            {false, 1, 3, 4, true, 16},
                            {false, 2, 2, 1, true, 32},
                            {true, 3, 1, 1, false, 8}};
  for (const Config& c : configs) {
    SCOPED_TRACE(Describe(c));
    auto one = SceneHost(c, 1);
    auto eight = SceneHost(c, 8);
    ASSERT_TRUE(one && eight);
    // Makes sure that the reference really comes from a single thread.
    EXPECT_EQ(ThreadCount(*one), 1);
    EXPECT_EQ(Frame(*eight).pixels, Frame(*one).pixels);
  }
}

TEST(Invariants, FramesRenderedAtOnceEqualFramesRenderedInTurn) {
  // Every frame has its own "Move X" and "Rotation"; each thread its own host.
  constexpr int kFrames = 4;
  const Config c{true, 1, 3, 3, true, 32};
  auto prepare = [&](int frame) {
    auto host = SceneHost(c, 2);
    if (!host) return host;
    // Each host gets the values of all four frames, and settings.frame then picks one. Frame 3,
    // for example, has "Move X" 12 and "Rotation" 22.5.
    for (int f = 0; f < kFrames; ++f) {
      EXPECT_TRUE(SetParamValueAt(*host, FindParam(*host, "Move X"), f, 4.0 * f));
      EXPECT_TRUE(SetParamValueAt(*host, FindParam(*host, "Rotation"), f, 7.5 * f));
    }
    host->settings.frame = frame;
    return host;
  };
  std::vector<SimBytes> inTurn;
  for (int f = 0; f < kFrames; ++f) {
    auto host = prepare(f);
    ASSERT_TRUE(host);
    inTurn.push_back(Frame(*host, 64, 48).pixels);
  }
  // Were the frames alike, a mix-up between threads could go unnoticed below.
  for (int f = 1; f < kFrames; ++f) EXPECT_NE(inTurn[f], inTurn[0]) << "frame " << f;

  std::vector<std::unique_ptr<SimHost>> hosts;
  for (int f = 0; f < kFrames; ++f) hosts.push_back(prepare(f));
  // Sized before the threads start: each thread assigns its own element, and the vector does not
  // reallocate meanwhile.
  std::vector<SimFrameResult> atOnce(kFrames);
  std::vector<std::thread> threads;
  for (int f = 0; f < kFrames; ++f) {
    // f is captured by value because the loop changes it while the threads run. The thread calls
    // RenderFrame and not Frame, which leaves the test's checks to the main thread after the
    // joins.
    threads.emplace_back([&, f] {
      SimFrameRequest request;
      request.tileWidth = 64;
      request.tileHeight = 48;
      atOnce[static_cast<size_t>(f)] = RenderFrame(*hosts[static_cast<size_t>(f)], request);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(atOnce[static_cast<size_t>(f)].err, PF_Err_NONE);
    EXPECT_TRUE(atOnce[static_cast<size_t>(f)].bookProblems.empty());
    EXPECT_EQ(atOnce[static_cast<size_t>(f)].pixels, inTurn[static_cast<size_t>(f)]);
  }
}

}  // namespace
