// The simulated host is as strict as a real one: for each of its rules, a
// deliberately faulty module (FaultyEffect.cpp) makes the mistake the rule is
// there for, and the host reports it in its books or refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/SimFrame.h"
#include "sim/SimRender.h"
#include "sim/SimWorld.h"
#include "tests/sim/FaultyModule.h"

namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return all;
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Output worlds come filled with a pattern: a row the effect skips keeps it,
// at every depth; at 16 bits, where the pattern is no value an effect may
// write, the books name the unwritten pixels.
TEST(StrictHost, OutputPixelsNeverWrittenShowUp) {
  FaultyModule good("none"), faulty("skips-the-last-row");
  auto goodHost = good.OpenWithLayer();
  auto faultyHost = faulty.OpenWithLayer();
  ASSERT_TRUE(goodHost && faultyHost);
  for (const int depth : {8, 16, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    goodHost->settings.bitDepth = faultyHost->settings.bitDepth = static_cast<A_short>(depth);
    ResetBooks(*faultyHost);
    const SimFrameResult want = RenderFrame(*goodHost, SimFrameRequest{});
    const SimFrameResult got = RenderFrame(*faultyHost, SimFrameRequest{});
    EXPECT_TRUE(want.bookProblems.empty()) << Lines(want.bookProblems);
    ASSERT_EQ(got.err, PF_Err_NONE);
    ASSERT_EQ(got.height, 4);
    const int64_t bpp = BytesPerPixel(depth);
    for (A_long y = 0; y < got.height; ++y) {
      for (A_long x = 0; x < got.width; ++x) {
        const size_t at = static_cast<size_t>(y * got.rowBytes + x * bpp);
        EXPECT_EQ(PixelUnwritten(&got.pixels[at], depth), y == 3) << x << ", " << y;
        EXPECT_FALSE(PixelUnwritten(&want.pixels[at], depth)) << x << ", " << y;
      }
    }
    EXPECT_NE(got.pixels, want.pixels);
    if (depth == 16) {
      EXPECT_TRUE(AnyLineHas(got.bookProblems, "left 6 of 24 output pixels unwritten")) << Lines(got.bookProblems);
    } else {
      EXPECT_TRUE(got.bookProblems.empty()) << Lines(got.bookProblems);
    }
  }
}

// Output memory comes back from the host's pool frame after frame and is not
// zeroed: a block that held other bytes (here zeros, which look written at
// every depth) still shows the pattern wherever the effect did not write.
TEST(StrictHost, OutputOnReusedMemoryStillShowsPixelsNeverWritten) {
  FaultyModule faulty("skips-the-last-row");
  auto host = faulty.OpenWithLayer();
  ASSERT_TRUE(host);
  KeepLayerWorlds(*host);  // so that the output world alone takes blocks of its size
  for (const int depth : {8, 16, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    host->settings.bitDepth = static_cast<A_short>(depth);
    int64_t size = 0;
    {
      const SimFrameResult first = RenderFrame(*host, SimFrameRequest{});
      size = first.rowBytes * first.height;
    }
    ASSERT_GT(size, 0);
    unsigned char* reused = nullptr;
    {
      SimBlock block = TakeBlock(host->blocks, size);
      std::memset(block.get(), 0, static_cast<size_t>(size));
      reused = block.get();
    }
    ResetBooks(*host);
    const SimFrameResult got = RenderFrame(*host, SimFrameRequest{});
    ASSERT_EQ(got.err, PF_Err_NONE);
    EXPECT_EQ(got.pixels.data(), reused);
    const int64_t bpp = BytesPerPixel(depth);
    for (A_long y = 0; y < got.height; ++y) {
      for (A_long x = 0; x < got.width; ++x) {
        EXPECT_EQ(PixelUnwritten(&got.pixels[static_cast<size_t>(y * got.rowBytes + x * bpp)], depth), y == 3)
            << x << ", " << y;
      }
      for (int64_t i = 0; i < bpp; ++i)
        EXPECT_EQ(got.pixels[static_cast<size_t>(y * got.rowBytes + got.width * bpp + i)], kSimRowPadByte);
    }
    EXPECT_EQ(AnyLineHas(got.bookProblems, "left 6 of 24 output pixels unwritten"), depth == 16)
        << Lines(got.bookProblems);
  }
}

// Global setup runs when the module loads, and its flags must be the PiPL's:
// a mismatch refuses the module with one line naming both values.
TEST(StrictHost, GlobalSetupFlagsMustAgreeWithThePipl) {
  const struct { const char* fault; A_long flags, flags2; const char* reason; } cases[] = {
      {"flags-disagree-with-pipl", kFaultyFlags, kFaultyFlags2,
       "global setup returns flags 0x02000000 and 0x08001400 but its PiPL says 0x02000000 and 0x00001400"},
      {"none", 0, 0, "global setup returns flags 0x02000000 and 0x00001400 but its PiPL says 0x00000000 and 0x00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultyModule m(c.fault, c.flags, c.flags2);
    std::string error;
    EXPECT_FALSE(m.Open(error));
    EXPECT_EQ(error.rfind("cannot use module ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(m.Commands(PF_Cmd_GLOBAL_SETUP), 1);
  }
  FaultyModule agreeing("none");
  std::string error;
  auto host = agreeing.Open(error);
  ASSERT_TRUE(host) << error;
  EXPECT_EQ(host->globalFlags, kFaultyFlags);
  EXPECT_EQ(host->globalFlags2, kFaultyFlags2);
  EXPECT_EQ(Books(*host).totalCalls, 0);
}

// The flags are honoured: no smart-render command to a module that does not
// declare smart render, no 16-bit or float render to one that does not
// declare those depths. The command is refused, and never reaches the module.
TEST(StrictHost, CommandsAndDepthsTheModuleDoesNotDeclareAreRefused) {
  const struct { const char* fault; A_long flags, flags2; int depth; const char* reason; } cases[] = {
      {"declares-nothing", 0, 0, 8, "does not declare smart render"},
      {"declares-8-bit-only", 0, PF_OutFlag2_SUPPORTS_SMART_RENDER, 16, "does not declare 16-bit worlds"},
      {"declares-8-bit-only", 0, PF_OutFlag2_SUPPORTS_SMART_RENDER, 32, "does not declare float worlds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " at " + std::to_string(c.depth));
    FaultyModule m(c.fault, c.flags, c.flags2);
    auto host = m.OpenWithLayer();
    ASSERT_TRUE(host);
    host->settings.bitDepth = static_cast<A_short>(c.depth);
    PF_OutData out{};
    PF_RenderRequest request{};
    request.rect = {0, 0, 6, 4};
    SimPreRenderOutcome pre = RunPreRender(*host, request, out);
    EXPECT_EQ(pre.err, PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(RunRender(*host, pre).err, PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(SendCommand(*host, PF_Cmd_SMART_RENDER, out), PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(RenderFrame(*host, SimFrameRequest{}).err, PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(m.Commands(PF_Cmd_SMART_PRE_RENDER), 0);
    EXPECT_EQ(m.Commands(PF_Cmd_SMART_RENDER), 0);
    const SimBooks books = Books(*host);
    EXPECT_EQ(books.refusals.size(), 4u);  // the frame stops at its refused pre-render
    EXPECT_TRUE(AnyLineHas(books.refusals, c.reason)) << Lines(books.refusals);
    EXPECT_TRUE(BookProblems(books).empty());
  }
  // What is declared is served.
  FaultyModule m("declares-8-bit-only", 0, PF_OutFlag2_SUPPORTS_SMART_RENDER);
  auto host = m.OpenWithLayer();
  ASSERT_TRUE(host);
  host->settings.bitDepth = 8;
  const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
  EXPECT_EQ(frame.err, PF_Err_NONE);
  EXPECT_TRUE(frame.bookProblems.empty()) << Lines(frame.bookProblems);
  EXPECT_EQ(m.Commands(PF_Cmd_SMART_RENDER), 1);
  EXPECT_TRUE(Books(*host).refusals.empty());
}

// add_param checks what a real host checks; a definition it refuses fails
// the parameter setup and is named in the books.
TEST(StrictHost, ParameterDefinitionsARealHostRefusesAreRefused) {
  const struct { const char* fault; A_long added; const char* problem; } cases[] = {
      {"duplicate-disk-id", 1, "parameter 2 \"Amount\": disk ID 1 is already used by parameter 1"},
      {"popup-count", 0, "parameter 1 \"Mode\": 3 choices declared, 2 in its choice string"},
      {"slider-default-above-range", 1, "parameter 2 \"Amount\": slider range out of order"},
      {"float-slider-below-valid", 2, "parameter 3 \"Level\": slider range out of order"},
      {"name-fills-its-field", 3, "parameter 4: its name fills the 32-byte field without a terminating zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultyModule m(c.fault);
    std::string error;
    auto host = m.Open(error);
    ASSERT_TRUE(host) << error;
    PF_OutData out{};
    EXPECT_EQ(SendCommand(*host, PF_Cmd_PARAMS_SETUP, out), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->params.size(), static_cast<size_t>(1 + c.added));  // the input and those before it
    const std::vector<std::string> problems = BookProblems(*host);
    ASSERT_EQ(problems.size(), 1u) << Lines(problems);
    EXPECT_EQ(problems[0].rfind("add_param refused ", 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
  FaultyModule m("none");
  auto host = m.OpenWithLayer();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->params.size(), 5u);
  EXPECT_TRUE(BookProblems(*host).empty());
}

// A release must name the suite and the version that were acquired; any
// other leaves the acquired one held, and the books show both.
TEST(StrictHost, ASuiteIsReleasedOnlyUnderItsOwnNameAndVersion) {
  const struct { const char* fault; const char* wrongRelease; } cases[] = {
      {"releases-another-version", "release of suite \"PF World Suite\" version 1 not held"},
      {"releases-another-suite", "release of suite \"PF Iterate8 Suite\" version 2 not held"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultyModule m(c.fault);
    auto host = m.OpenWithLayer();
    ASSERT_TRUE(host);
    const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
    EXPECT_EQ(frame.err, PF_Err_NONE);
    ASSERT_EQ(frame.bookProblems.size(), 2u) << Lines(frame.bookProblems);
    EXPECT_EQ(frame.bookProblems[0], c.wrongRelease);
    EXPECT_EQ(frame.bookProblems[1], "suite \"PF World Suite\" still held 1 time(s)");
  }
}

// A checkout ID names one layer request of a frame: asking again under it is
// refused, and the books say so.
TEST(StrictHost, APreRenderThatReusesACheckoutIdIsRefused) {
  FaultyModule m("reuses-checkout-id");
  auto host = m.OpenWithLayer();
  ASSERT_TRUE(host);
  PF_OutData out{};
  PF_RenderRequest request{};
  request.rect = {0, 0, 6, 4};
  SimPreRenderOutcome pre = RunPreRender(*host, request, out);
  EXPECT_EQ(pre.err, PF_Err_BAD_CALLBACK_PARAM);
  ASSERT_EQ(pre.requests.size(), 2u);
  EXPECT_EQ(pre.requests[0].err, PF_Err_NONE);
  EXPECT_EQ(pre.requests[1].err, PF_Err_BAD_CALLBACK_PARAM);
  const std::vector<std::string> problems = BookProblems(*host);
  ASSERT_EQ(problems.size(), 1u) << Lines(problems);
  EXPECT_EQ(problems[0], "checkout ID 0 requested twice in one pre-render");
  FreePreRenderData(*host, pre);
}

// Channel chunks come with rows longer than their samples, and are the
// effect's to read only: a write shows at check-in, and reading rows by the
// width instead of the row bytes reads the guard after a row. So for a
// channel held in its own values and one held as a channel of a float world.
TEST(StrictHost, ChannelChunksHavePaddedRowsAndAreReadOnly) {
  for (const bool inWorld : {false, true}) {
    SCOPED_TRACE(inWorld ? "channel of a float world" : "channel of its own values");
    auto addChannel = [inWorld](SimHost& host) {
      SimChannel channel;
      ASSERT_TRUE(MakeChannel("uv.R", 6, 4, 1, 0.0f, channel));
      for (size_t i = 0; i < channel.values.size(); ++i) channel.values[i] = static_cast<float>(i) / 32.0f;
      if (inWorld) {
        // The same values as the red of a world whose other channels differ.
        std::shared_ptr<SimLayerWorld> world = MakeFloatLayerWorld(6, 4);
        for (int32_t y = 0; y < 4; ++y)
          for (int32_t x = 0; x < 6; ++x)
            StoreFloatPixel(channel.values[static_cast<size_t>(y * 6 + x)], 0.25f, 0.5f, 1.0f,
                            FloatWorldRow(*world, y) + x * 4);
        channel.values.clear();
        channel.world = world;
        channel.worldChannel = 1;
        ASSERT_TRUE(ChannelValuesFit(channel));
      }
      host.layers["input"].channels = {channel};
    };
    const auto firstValue = [](const SimHost& host) {
      float row[6];
      ChannelRow(host.layers.at("input").channels[0], 0, row);
      return row[0];
    };
    {
      FaultyModule m("writes-into-a-chunk");
      auto host = m.OpenWithLayer();
      ASSERT_TRUE(host);
      addChannel(*host);
      const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
      EXPECT_EQ(frame.err, PF_Err_NONE);
      ASSERT_EQ(frame.bookProblems.size(), 1u) << Lines(frame.bookProblems);
      EXPECT_EQ(frame.bookProblems[0], "the effect wrote into the channel chunk of \"uv.R\"");
      EXPECT_EQ(firstValue(*host), 0.0f);  // the layer's own values are untouched
    }
    {
      FaultyModule m("reads-chunk-rows-by-width");
      auto host = m.OpenWithLayer();
      ASSERT_TRUE(host);
      addChannel(*host);
      host->settings.bitDepth = 32;
      const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
      EXPECT_EQ(frame.err, PF_Err_NONE);
      EXPECT_TRUE(frame.bookProblems.empty()) << Lines(frame.bookProblems);
      // Green (ARGB) of every pixel is what the module took for the first sample of row 1.
      uint32_t green;
      std::memcpy(&green, &frame.pixels[8], sizeof green);
      EXPECT_NE(green, 0x3E400000u);  // 6 / 32 = 0.1875, the true first sample of row 1
      EXPECT_EQ(green, 0x7FA5A5A5u);  // the guard after row 0
    }
    // The rows as the chunk reports them.
    FaultyModule m("none");
    auto host = m.OpenWithLayer();
    ASSERT_TRUE(host);
    addChannel(*host);
    PF_OutData out{};
    CallAsEffect(*host, out, [&](PF_InData* in, PF_OutData*) -> PF_Err {
      const void* acquired = nullptr;
      EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFChannelSuite1, kPFChannelSuiteVersion1, &acquired), A_Err_NONE);
      const auto* suite = static_cast<const PF_ChannelSuite1*>(acquired);
      PF_Boolean found = 0;
      PF_ChannelRef ref{};
      PF_ChannelDesc desc{};
      PF_ChannelChunk chunk{};
      EXPECT_EQ(suite->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, 0, &found, &ref, &desc), PF_Err_NONE);
      EXPECT_EQ(suite->PF_CheckoutLayerChannel(in->effect_ref, &ref, 0, 1, 24, PF_DataType_FLOAT, &chunk), PF_Err_NONE);
      EXPECT_EQ(chunk.widthL, 6);
      EXPECT_GT(chunk.row_bytesL, chunk.widthL * 4);
      const auto* data = static_cast<const unsigned char*>(chunk.dataPV);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
          float v;
          std::memcpy(&v, data + static_cast<size_t>(y) * static_cast<size_t>(chunk.row_bytesL) + x * 4, sizeof v);
          EXPECT_EQ(v, static_cast<float>(y * 6 + x) / 32.0f) << x << ", " << y;
        }
      }
      EXPECT_EQ(suite->PF_CheckinLayerChannel(in->effect_ref, &ref, &chunk), PF_Err_NONE);
      in->pica_basicP->ReleaseSuite(kPFChannelSuite1, kPFChannelSuiteVersion1);
      return PF_Err_NONE;
    });
    EXPECT_TRUE(BookProblems(*host).empty()) << Lines(BookProblems(*host));
  }
}

// A message longer than return_msg is cut to fit and named in the books.
TEST(StrictHost, AMessageLongerThanItsFieldIsABookProblem) {
  FaultyModule m("message-longer-than-its-field");
  auto host = m.OpenWithLayer();
  ASSERT_TRUE(host);
  const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
  EXPECT_EQ(frame.err, PF_Err_NONE);
  ASSERT_EQ(frame.bookProblems.size(), 1u) << Lines(frame.bookProblems);
  EXPECT_EQ(frame.bookProblems[0], "a message of 295 characters does not fit return_msg (255 at most)");
}

}  // namespace

namespace {

// A faulty module and the well-behaved one, each loaded on its own host.
struct FaultyAndGood {
  FaultyModule faulty, good{"none"};
  std::unique_ptr<SimHost> faultyHost = faulty.OpenWithLayer();
  std::unique_ptr<SimHost> goodHost = good.OpenWithLayer();
  explicit FaultyAndGood(const char* fault) : faulty(fault) {}
};

// An exception that leaves a row callback is no error a real host returns: it
// is a fault of the effect in the books.
TEST(StrictHost, AnExceptionLeavingARowCallbackIsABookProblem) {
  FaultyAndGood modules("throws-from-a-row");
  ASSERT_TRUE(modules.goodHost && modules.faultyHost);
  EXPECT_TRUE(RenderFrame(*modules.goodHost, SimFrameRequest{}).bookProblems.empty());
  const SimFrameResult frame = RenderFrame(*modules.faultyHost, SimFrameRequest{});
  EXPECT_EQ(frame.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  ASSERT_EQ(frame.bookProblems.size(), 1u) << Lines(frame.bookProblems);
  EXPECT_EQ(frame.bookProblems[0], "an exception left a row callback of iterate_generic");
}

// Channel chunks hold the frame being rendered: a checkout at another time
// is refused and named.
TEST(StrictHost, AChannelCheckoutAtAnotherTimeIsRefused) {
  FaultyModule faulty("checks-out-a-channel-at-another-time");
  auto host = faulty.OpenWithLayer();
  ASSERT_TRUE(host);
  SimChannel channel;
  ASSERT_TRUE(MakeChannel("uv.R", 6, 4, 1, 0.5f, channel));
  host->layers["input"].channels = {channel};
  host->settings.frame = 3;
  host->settings.timeStep = 2;
  const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
  EXPECT_EQ(frame.err, PF_Err_BAD_CALLBACK_PARAM);
  ASSERT_EQ(frame.bookProblems.size(), 1u) << Lines(frame.bookProblems);
  EXPECT_EQ(frame.bookProblems[0], "channel checkout at time 8 step 2 scale 24, not the frame's 6 step 2 scale 24");
}

// Rows may come in any order and thread index 0 on any thread: an effect that
// takes row i - 1 as done before row i, or thread index 0 for the calling
// thread, leaves rows unwritten (named at 16 bits) once the host does so.
TEST(StrictHost, RowsComeInAnyOrderOnAnyThread) {
  const struct { const char* fault; RowOrder order; bool zeroOnPool; int threads; } cases[] = {
      {"rows-in-order", RowOrder::Reversed, false, 1},
      {"rows-in-order", RowOrder::Shuffled, false, 1},
      {"thread-zero-is-the-caller", RowOrder::Increasing, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultyAndGood modules(c.fault);
    SimHost* host = modules.faultyHost.get();
    SimHost* goodHost = modules.goodHost.get();
    ASSERT_TRUE(host && goodHost);
    SetThreadCount(*host, c.threads);
    SetThreadCount(*goodHost, c.threads);
    if (ThreadCount(*host) < c.threads) GTEST_SKIP() << "one core";
    host->settings.bitDepth = goodHost->settings.bitDepth = 16;
    // In increasing order on the calling thread the mistake does not show.
    EXPECT_TRUE(RenderFrame(*host, SimFrameRequest{}).bookProblems.empty());
    for (SimHost* h : {host, goodHost}) {
      h->settings.rowOrder = c.order;
      h->settings.threadZeroOnPool = c.zeroOnPool;
    }
    EXPECT_TRUE(RenderFrame(*goodHost, SimFrameRequest{}).bookProblems.empty());
    const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
    EXPECT_EQ(frame.err, PF_Err_NONE);
    EXPECT_TRUE(AnyLineHas(frame.bookProblems, "output pixels unwritten")) << Lines(frame.bookProblems);
  }
}

// Layer worlds as real hosts lay them out. Rows padded by several pixels or by
// an odd byte count, and bottom-up rows, show an effect that steps rows by
// their width (it reads padding); read-only pages stop one that writes into
// its input, and pixels off a 16-byte boundary one that loads them aligned.
TEST(StrictHost, LayerWorldsComeInEveryLayout) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Green of the output: the input's red at (1, 1) as the module read it.
  const auto green = [](const SimFrameResult& frame) {
    float g = 0.0f;
    std::memcpy(&g, &frame.pixels[8], sizeof g);
    return g;
  };
  {
    FaultyModule faulty("reads-input-rows-by-width");
    auto host = faulty.OpenWithLayer();
    ASSERT_TRUE(host);
    host->settings.bitDepth = 32;
    // The host's own layout, one pixel of padding: the mistake reads a pixel of the row.
    EXPECT_EQ(green(RenderFrame(*host, SimFrameRequest{})), 0.5f);
    for (const SimWorldLayout& l : {SimWorldLayout{.padPixels = 3}, SimWorldLayout{.padBytes = 3},
                                    SimWorldLayout{.bottomUp = true}}) {
      SCOPED_TRACE(std::to_string(l.padPixels) + " pixels, " + std::to_string(l.padBytes) + " bytes" +
                   (l.bottomUp ? ", bottom-up" : ""));
      host->renderHooks.layerLayout = l;
      const SimFrameResult frame = RenderFrame(*host, SimFrameRequest{});
      EXPECT_EQ(frame.err, PF_Err_NONE);
      EXPECT_NE(green(frame), 0.5f);
    }
  }
  const struct { const char* fault; SimWorldLayout strict; } deadly[] = {
      {"writes-into-the-input", {.readOnly = true}},
#if defined(__SSE2__)
      {"loads-input-rows-aligned", {.misalign = 4}},
#endif
  };
  for (const auto& c : deadly) {
    SCOPED_TRACE(c.fault);
    FaultyAndGood modules(c.fault);
    SimHost* host = modules.faultyHost.get();
    SimHost* goodHost = modules.goodHost.get();
    ASSERT_TRUE(host && goodHost);
    host->settings.bitDepth = goodHost->settings.bitDepth = 32;
    EXPECT_TRUE(RenderFrame(*host, SimFrameRequest{}).bookProblems.empty());  // unnoticed otherwise
    host->renderHooks.layerLayout = goodHost->renderHooks.layerLayout = c.strict;
    EXPECT_TRUE(RenderFrame(*goodHost, SimFrameRequest{}).bookProblems.empty());
    EXPECT_DEATH(RenderFrame(*host, SimFrameRequest{}), "");
  }
}

}  // namespace
