/*
 * Drives RenderRow directly and checks the exact bytes it leaves in an output buffer. A Scene
 * supplies the UV pass, texture, settings and abort state, and its Context ties them to an
 * OutputWorld in the RowRenderContext that RenderRow receives as its refcon. Some tests call
 * RenderRow for a single row, others go through IterateRows, which hands out rows to one or more
 * threads, and PollAbort answers the abort checks made on the way. The context holds pointers
 * only, so the scene, the output and a glare view must outlive the calls that use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "host/RowIteration.h"
#include "tests/core/SpineTestWorlds.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The host's abort check: reports a cancel once it has been polled `cancelAfter` times.
struct AbortState {
  // Atomic, so that a poll arriving from any worker is counted without a data race.
  std::atomic<int> polls{0};
  int cancelAfter = -1;  // -1: never
  PF_ProgPtr expectedRef = nullptr;
  std::atomic<bool> wrongRef{false};
};

// The effect reference is really the address of the scene's AbortState, so the cast gets the state
// back. The count goes up before it is compared: with cancelAfter at 3, polls 1 and 2 pass and the
// third cancels, while 0 cancels at the very first poll.
PF_Err PollAbort(PF_ProgPtr effectRef) {
  AbortState* state = reinterpret_cast<AbortState*>(effectRef);
  if (effectRef != state->expectedRef) state->wrongRef = true;
  const int n = ++state->polls;
  return state->cancelAfter >= 0 && n >= state->cancelAfter ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

// A row iteration like the host's: rows handed out to `threads` workers, thread
// index 0 included; the first error stops the hand-out and is returned.
PF_Err IterateRows(int rows, int threads, void* refcon, PF_IterateGenericFunc fn) {
  std::atomic<int> next{0};
  std::atomic<PF_Err> error{PF_Err_NONE};
  auto work = [&](int index) {
    // The increment claims a row before the bounds test, so no two workers get the same row. The
    // error is tested after the claim, so a row claimed once an error is stored is dropped without
    // being rendered.
    for (int row = next++; row < rows && error.load() == PF_Err_NONE; row = next++) {
      const PF_Err err = fn(refcon, index, row, rows);
      if (err != PF_Err_NONE) {
        PF_Err none = PF_Err_NONE;
        // The exchange succeeds only while the stored value is still PF_Err_NONE, so the first
        // error wins and later ones from rows already running are discarded. A failed exchange
        // overwrites its first argument, which is why that is a fresh local each time.
        error.compare_exchange_strong(none, err);
      }
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does the work of index 0 itself. With threads at 1
  // nothing is spawned and the rows run strictly in order.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  // The workers hold references to the locals above, so they must all end before the function
  // returns; joining also makes the final error complete.
  for (std::thread& t : pool) t.join();
  return error.load();
}

// An output world with guard bytes after every row and after the last one.
struct OutputWorld {
  static constexpr unsigned char kGuard = 0xA5;
  PixelDepth depth;
  std::vector<unsigned char> bytes;
  PF_EffectWorld world{};
  // The stride is the pixel bytes plus 8 guard bytes, and 16 more follow the last row. Six 16-bit
  // pixels take 6 * 8 = 48 bytes, so their rows are 56 bytes apart.
  OutputWorld(PixelDepth d, int w, int h, int originX = 0, int originY = 0) : depth(d) {
    const int pixelBytes = static_cast<int>(4 * ChannelBytes(d));
    world.rowbytes = w * pixelBytes + 8;
    bytes.assign(static_cast<size_t>(world.rowbytes * h + 16), kGuard);
    // The world points into the vector, so the vector must not be resized after this and the
    // struct is used in place, not copied.
    world.data = bytes.data();
    world.width = w;
    world.height = h;
    world.origin_x = originX;
    world.origin_y = originY;
  }
  // The stored channels of pixel (x, y) in memory order a, r, g, b, as codes.
  std::vector<double> Stored(int x, int y) const {
    const int64_t cb = ChannelBytes(depth);
    const unsigned char* p = bytes.data() + y * world.rowbytes + x * 4 * cb;
    std::vector<double> out;
    for (int ch = 0; ch < 4; ++ch, p += cb) {
      if (depth == PixelDepth::Float32) {
        float f;
        // Copied out byte by byte, so the read does not depend on how the pixel is aligned in the
        // buffer.
        std::memcpy(&f, p, 4);
        out.push_back(f);
      } else if (depth == PixelDepth::Bits16) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        out.push_back(v);
      } else {
        // Every depth other than Float32 and Bits16 is read as one byte per channel, which the
        // conversion test uses for its depth value of 5.
        out.push_back(*p);
      }
    }
    return out;
  }
  // Compares the whole stride, guard bytes included. A rendered row made entirely of 0xA5 bytes
  // would count as untouched, so a test that expects a written row needs a colour that stores
  // differently: 0.5 at 8 bits gives 128, which is 0x80.
  bool RowUntouched(int y) const {
    for (int64_t i = 0; i < world.rowbytes; ++i)
      if (bytes[static_cast<size_t>(y * world.rowbytes + i)] != kGuard) return false;
    return true;
  }
  // Looks only at the 8 bytes past the pixels of each row and at the tail after the last one. It
  // says nothing about the pixels, so a row that was never rendered passes too.
  bool GuardsIntact() const {
    const int64_t used = world.width * 4 * ChannelBytes(depth);
    for (int y = 0; y < world.height; ++y)
      for (int64_t i = used; i < world.rowbytes; ++i)
        if (bytes[static_cast<size_t>(y * world.rowbytes + i)] != kGuard) return false;
    for (size_t i = static_cast<size_t>(world.rowbytes * world.height); i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

// A scene where output pixel (x, y) maps through nearest sampling onto texel
// (x, y) of a float texture of the same size, so a chosen colour lands on
// each output pixel unchanged.
struct Scene {
  int width, height;
  TestWorld uvWorld;
  TestWorld texWorld;
  UvSource uv;
  TextureSource texture;
  MapSettings settings;
  AbortState abortState;
  PF_InData inData{};

  // The origin shifts only the UV channels. The texture keeps its own coordinates, since it is
  // reached through the UV values and not by layer position.
  Scene(int w, int h, int originX = 0, int originY = 0)
      : width(w), height(h), uvWorld(PixelDepth::Float32, w, h), texWorld(PixelDepth::Float32, w, h) {
    // Each UV value is the centre of its texel, as far as possible from rounding trouble at the
    // edges. With a width of 6, x = 1 stores 1.5 / 6 = 0.25, and 0.25 * 6 = 1.5 lies in the middle
    // of texel 1. Blue is 1, so the mask is full everywhere.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        uvWorld.Set(x, y, Rgba{(x + 0.5f) / w, (y + 0.5f) / h, 1.0f, 1.0f});
    // Channel numbers follow the memory order a, r, g, b, so 1, 2 and 3 are the red, green and
    // blue written above.
    uv.u = uvWorld.Channel(1, originX, originY);
    uv.v = uvWorld.Channel(2, originX, originY);
    uv.mask = uvWorld.Channel(3, originX, originY);
    texture.pixels = texWorld.View();
    texture.fullWidth = w;
    texture.fullHeight = h;
    // V grows downwards here, like the row number; otherwise the rows would come out mirrored.
    // Nearest filtering with one sample keeps neighbouring texels from blending into the result.
    settings.vGoesUp = false;
    settings.filter = FilterMode::Nearest;
    settings.samplesPerSide = 1;
    // The state's own address becomes the effect reference, and PollAbort compares what it
    // receives against it. A Scene therefore has to stay where it was built.
    abortState.expectedRef = reinterpret_cast<PF_ProgPtr>(&abortState);
    inData.effect_ref = abortState.expectedRef;
    inData.inter.abort = PollAbort;
  }

  // Leaves the glare fields and uvUnavailable at their defaults; tests that need them set them on
  // the returned context before rendering.
  RowRenderContext Context(OutputWorld& out) {
    RowRenderContext ctx;
    ctx.inData = &inData;
    ctx.outputWorld = &out.world;
    ctx.outputDepth = out.depth;
    ctx.uv = &uv;
    ctx.texture = &texture;
    ctx.settings = &settings;
    return ctx;
  }
};

TEST(RenderRow, ConvertsToEveryDepthInArgbOrder) {
  // Red per column; green and blue fixed so the channel order shows.
  const float reds[] = {1.0f, 0.5f, 1.7f, -0.2f, kNaN, 0.6f};
  struct Case {
    PixelDepth depth;
    double red[6];
    double green, blue, alpha;
  };
  // Values are clamped to 0..1, scaled and rounded to the nearest code: 0.6 * 32768 = 19660.8
  // gives 19661, 0.5 * 255 = 127.5 gives 128 and 0.75 * 255 = 191.25 gives 191. The red of 1.7
  // becomes full scale, while -0.2 and NaN become 0. A depth of 5 is expected to give the 8-bit
  // codes.
  const Case cases[] = {
      {PixelDepth::Bits16, {32768, 16384, 32768, 0, 0, 19661}, 8192, 24576, 32768},
      {PixelDepth::Bits8, {255, 128, 255, 0, 0, 153}, 64, 191, 255},
      {static_cast<PixelDepth>(5), {255, 128, 255, 0, 0, 153}, 64, 191, 255},
  };
  Scene scene(6, 1);
  for (int x = 0; x < 6; ++x) scene.texWorld.Set(x, 0, Rgba{reds[x], 0.25f, 0.75f, 1.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.depth));
    OutputWorld out(c.depth, 6, 1);
    RowRenderContext ctx = scene.Context(out);
    // Thread index 1 keeps the abort check out of this call; the last two arguments are the row
    // and the number of rows.
    EXPECT_EQ(RenderRow(&ctx, 1, 0, 1), PF_Err_NONE);
    for (int x = 0; x < 6; ++x) {
      const std::vector<double> p = out.Stored(x, 0);
      EXPECT_EQ(p[0], c.alpha);
      EXPECT_EQ(p[1], c.red[x]) << "column " << x;
      EXPECT_EQ(p[2], c.green);
      EXPECT_EQ(p[3], c.blue);
    }
    EXPECT_TRUE(out.GuardsIntact());
  }
  // Float output is not clamped.
  OutputWorld out(PixelDepth::Float32, 6, 1);
  RowRenderContext ctx = scene.Context(out);
  RenderRow(&ctx, 1, 0, 1);
  for (int x = 0; x < 6; ++x) {
    const std::vector<double> p = out.Stored(x, 0);
    // Column 4 holds the NaN, which compares unequal even to itself and so needs its own test.
    if (x == 4) {
      EXPECT_TRUE(std::isnan(p[1]));
    } else {
      EXPECT_EQ(p[1], static_cast<double>(reds[x]));
    }
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[2], 0.25);
    EXPECT_EQ(p[3], 0.75);
  }
  EXPECT_TRUE(out.GuardsIntact());
}

TEST(RenderRow, Glare) {
  struct Case {
    const char* name;
    float glareAmount;
    Rgba glarePixel;
    Rgba shaded;  // the texel under the pixel
    bool glareInView;
    Rgba expected;
  };
  // In the first case red is 0.2 + 1 * 0.5 * 0.5 = 0.45 and blue is 0 + 0.5 * 0.5 * 0.5 = 0.125,
  // while alpha stays that of the shaded pixel. In the transparent case the texel's own red of 0.2
  // is gone as well, so the whole pixel is expected to be zero.
  const Case cases[] = {
      {"adds glare.r * glare.a * amount", 0.5f, {1, 0, 0.5f, 0.5f}, {0.2f, 0, 0, 1}, true, {0.45f, 0, 0.125f, 1}},
      {"keeps values above one", 1.0f, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, true, {1.5f, 1.5f, 1.5f, 1}},
      {"never over transparent pixels", 0.5f, {1, 0, 0, 0.5f}, {0.2f, 0, 0, 0}, true, {0, 0, 0, 0}},
      {"no amount, no glare", 0.0f, {1, 1, 1, 1}, {0.2f, 0, 0, 1}, true, {0.2f, 0, 0, 1}},
      {"outside the glare view reads zero", 1.0f, {1, 1, 1, 1}, {0.2f, 0, 0, 1}, false, {0.2f, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The non-zero origin (3, 7) proves that glare is looked up in layer coordinates and not by
    // position in the output buffer.
    Scene scene(1, 1, 3, 7);
    scene.texWorld.Set(0, 0, c.shaded);
    TestWorld glare(PixelDepth::Float32, 1, 1);
    glare.Set(0, 0, c.glarePixel);
    // Placed at x = 4, the one-pixel glare view no longer covers layer pixel (3, 7), which must
    // then receive no glare.
    const PixelView glareView = glare.View(c.glareInView ? 3 : 4, 7);
    OutputWorld out(PixelDepth::Float32, 1, 1, 3, 7);
    RowRenderContext ctx = scene.Context(out);
    ctx.glare = &glareView;
    ctx.glareAmount = c.glareAmount;
    RenderRow(&ctx, 1, 0, 1);
    const std::vector<double> p = out.Stored(0, 0);
    // The colour channels are float sums and get a tolerance; alpha takes no part in the sum and
    // must match exactly.
    EXPECT_NEAR(p[1], c.expected.r, 1e-6);
    EXPECT_NEAR(p[2], c.expected.g, 1e-6);
    EXPECT_NEAR(p[3], c.expected.b, 1e-6);
    EXPECT_EQ(p[0], c.expected.a);
  }
}

TEST(RenderRow, FallbackColourWithoutUv) {
  struct Case {
    OutputMode output;
    Rgba expected;
  };
  // Without UV the picture outputs turn transparent black and the diagnostic outputs opaque
  // magenta. The grey texture and the full-strength white glare set up below would both show if
  // either still reached the output.
  const Case cases[] = {
      {OutputMode::MappedTexture, {0, 0, 0, 0}},
      {OutputMode::CleanUv, {0, 0, 0, 0}},
      {OutputMode::DiagnosticUv, {1, 0, 1, 1}},
      {OutputMode::DiagnosticMask, {1, 0, 1, 1}},
  };
  for (PixelDepth depth : kAllDepths) {
    // The code for 1.0 at each depth. Expected channels are 0 or 1, so multiplying gives exact
    // codes, such as 32768, 0, 32768 for magenta at 16 bits.
    const double full = depth == PixelDepth::Float32 ? 1.0 : depth == PixelDepth::Bits16 ? 32768 : 255;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "depth " << static_cast<int>(depth) << " output "
                                      << static_cast<int>(c.output));
      Scene scene(3, 2);
      scene.texWorld.Fill(Rgba{0.5f, 0.5f, 0.5f, 1.0f});
      scene.settings.output = c.output;
      TestWorld glare(PixelDepth::Float32, 3, 2);
      glare.Fill(Rgba{1, 1, 1, 1});
      const PixelView glareView = glare.View();
      OutputWorld out(depth, 3, 2);
      RowRenderContext ctx = scene.Context(out);
      ctx.uvUnavailable = true;
      ctx.uv = nullptr;  // must not be touched
      ctx.glare = &glareView;
      ctx.glareAmount = 1.0f;
      EXPECT_EQ(IterateRows(2, 1, &ctx, RenderRow), PF_Err_NONE);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
          const std::vector<double> p = out.Stored(x, y);
          EXPECT_EQ(p[0], c.expected.a * full);
          EXPECT_EQ(p[1], c.expected.r * full);
          EXPECT_EQ(p[2], c.expected.g * full);
          EXPECT_EQ(p[3], c.expected.b * full);
        }
      }
      EXPECT_TRUE(out.GuardsIntact());
    }
  }
}

TEST(RenderRow, OutputOriginGivesLayerCoordinates) {
  // The UV pass sits at layer (5, 2); so does the output world.
  Scene scene(2, 2, 5, 2);
  // Four different reds, so swapped axes or a missed origin would put a wrong value in at least
  // one pixel.
  scene.texWorld.Set(0, 0, Rgba{0.1f, 0, 0, 1});
  scene.texWorld.Set(1, 0, Rgba{0.2f, 0, 0, 1});
  scene.texWorld.Set(0, 1, Rgba{0.3f, 0, 0, 1});
  scene.texWorld.Set(1, 1, Rgba{0.4f, 0, 0, 1});
  OutputWorld out(PixelDepth::Float32, 2, 2, 5, 2);
  RowRenderContext ctx = scene.Context(out);
  ASSERT_EQ(IterateRows(2, 1, &ctx, RenderRow), PF_Err_NONE);
  EXPECT_EQ(out.Stored(0, 0)[1], 0.1f);
  EXPECT_EQ(out.Stored(1, 0)[1], 0.2f);
  EXPECT_EQ(out.Stored(0, 1)[1], 0.3f);
  EXPECT_EQ(out.Stored(1, 1)[1], 0.4f);
}

TEST(RenderRow, ThreadedRowsMatchOneThread) {
  const int w = 37, h = 29;
  Scene scene(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      scene.texWorld.Set(x, y, Rgba{x / 37.0f, y / 29.0f, ((x * 7 + y * 3) % 11) / 11.0f, ((x + y) % 5) / 4.0f});
  // Nine bilinear samples per pixel make the threads read overlapping parts of the shared UV pass
  // and texture, while each writes only its own rows.
  scene.settings.samplesPerSide = 3;
  scene.settings.filter = FilterMode::Bilinear;
  for (PixelDepth depth : kAllDepths) {
    SCOPED_TRACE(static_cast<int>(depth));
    OutputWorld single(depth, w, h);
    OutputWorld threaded(depth, w, h);
    RowRenderContext a = scene.Context(single);
    RowRenderContext b = scene.Context(threaded);
    // The scene is reused for every depth, so the count starts again here. It is checked only
    // after the single-threaded run, where thread 0 renders all 29 rows; with four workers its
    // share depends on scheduling.
    scene.abortState.polls = 0;
    ASSERT_EQ(IterateRows(h, 1, &a, RenderRow), PF_Err_NONE);
    EXPECT_EQ(scene.abortState.polls.load(), h);  // once per row on thread 0
    ASSERT_EQ(IterateRows(h, 4, &b, RenderRow), PF_Err_NONE);
    // Compares the complete buffers, guard bytes included, so one thread and four must agree bit
    // for bit.
    EXPECT_EQ(single.bytes, threaded.bytes);
    EXPECT_TRUE(threaded.GuardsIntact());
    EXPECT_FALSE(scene.abortState.wrongRef.load());
  }
}

TEST(RenderRow, AbortAfterAGivenRow) {
  Scene scene(4, 6);
  scene.texWorld.Fill(Rgba{0.5f, 0.5f, 0.5f, 1.0f});
  scene.abortState.cancelAfter = 3;  // the check after the third row cancels
  OutputWorld out(PixelDepth::Bits8, 4, 6);
  RowRenderContext ctx = scene.Context(out);
  // On one thread, rows 0, 1 and 2 are rendered and the third poll returns the cancel. IterateRows
  // then claims row 3 but drops it because the error is set.
  EXPECT_EQ(IterateRows(6, 1, &ctx, RenderRow), PF_Interrupt_CANCEL);
  for (int y = 0; y < 3; ++y) EXPECT_FALSE(out.RowUntouched(y)) << y;
  for (int y = 3; y < 6; ++y) EXPECT_TRUE(out.RowUntouched(y)) << y;
}

TEST(RenderRow, OnlyThreadZeroPollsAndReports) {
  Scene scene(2, 2);
  scene.abortState.cancelAfter = 0;  // every poll cancels
  OutputWorld out(PixelDepth::Float32, 2, 2);
  RowRenderContext ctx = scene.Context(out);
  // Any poll would cancel here, so a result of PF_Err_NONE from thread 3 already shows that it did
  // not ask.
  EXPECT_EQ(RenderRow(&ctx, 3, 0, 2), PF_Err_NONE);
  EXPECT_EQ(scene.abortState.polls.load(), 0);
  EXPECT_EQ(RenderRow(&ctx, 0, 1, 2), PF_Interrupt_CANCEL);
  EXPECT_EQ(scene.abortState.polls.load(), 1);
  EXPECT_FALSE(out.RowUntouched(1));  // the row is finished before the poll
}

TEST(RenderRow, RowsOutsideTheWorldWriteNothing) {
  Scene scene(2, 2);
  OutputWorld out(PixelDepth::Bits16, 2, 2);
  RowRenderContext ctx = scene.Context(out);
  // One row before the first, one just past the last, and the largest value, which would overflow
  // if an origin or offset were added before the range test. Such rows count as success, not as an
  // error.
  for (A_long row : {-1, 2, std::numeric_limits<A_long>::max()}) {
    EXPECT_EQ(RenderRow(&ctx, 1, row, 2), PF_Err_NONE);
  }
  EXPECT_TRUE(out.RowUntouched(0));
  EXPECT_TRUE(out.RowUntouched(1));
  EXPECT_TRUE(out.GuardsIntact());
}

}  // namespace
