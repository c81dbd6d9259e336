/*
 * Drives the tool's command line from start to finish and judges each run by its exit code, its
 * error text, and the pixels or file names it leaves in a temporary folder. Many tests lean on a
 * ramp texture whose grey level names its column, so an output pixel tells which texel the UV pass
 * led to. RampFiles writes those inputs, RenderArgs builds a command line that reads one exact
 * texel per pixel, and TexelsShown turns the result back into texel numbers. The larger tests are
 * tables of cases that share one set of inputs. Two tests leave this pattern: one interrupts a
 * running render with a real SIGINT, the other starts the built tool as a separate process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/ExrRoute.h"
#include "cli/Interrupt.h"
#include "cli/PixelConversion.h"
#include "tests/CommandOutput.h"
#include "tests/cli/CliRun.h"

namespace {

using clitest::RunResult;
using clitest::TempDir;
using clitest::Velund;

// 16 is also the widest ramp that fits 8 bits at 16 codes per texel: the last texel holds 16 * 15
// = 240, and a 17th would need 256.
constexpr int W = 16;  // the ramp's width: U = (x + 0.5) / 16 hits texel x

// Files of one case: a UV pass whose U runs across the 16 texels of a grey
// ramp texture (texel x holds 16 x / 255), V in the middle, full coverage.
struct RampFiles {
  // Must stay the first member: the paths below are built from it in their initialisers, which run
  // in declaration order.
  TempDir dir;
  std::string uvExr = dir / "uv.exr";
  std::string uvPng8 = dir / "uv8.png";
  std::string uvPng16 = dir / "uv16.png";
  std::string texture = dir / "ramp.png";

  // The UV pass has two equal rows. The EXR takes it as one plane per channel, the PNGs as
  // interleaved RGBA, so the same loop fills both layouts.
  RampFiles() {
    std::vector<float> u(W * 2), v(W * 2, 0.5f), one(W * 2, 1.0f), uFlipped(W * 2);
    std::vector<unsigned> uv8, uv16, ramp;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < W; ++x) {
        // Aims at texel centres: x = 0 gives 0.03125 and x = 15 gives 0.96875. Half a texel of
        // room on both sides keeps rounding in the files from tipping a nearest lookup into the
        // neighbour.
        const double uValue = (x + 0.5) / W;
        u[static_cast<std::size_t>(y * W + x)] = static_cast<float>(uValue);
        uFlipped[static_cast<std::size_t>(y * W + x)] = static_cast<float>(1.0 - uValue);
        // Rounding to 8 bits moves U by at most 0.5 / 255, about 0.03 of a texel. For x = 0, 7.97
        // becomes 8, and 8 / 255 * 16 = 0.502 still lies in texel 0.
        for (unsigned c : {static_cast<unsigned>(std::lround(uValue * 255)), 128u, 255u, 255u}) uv8.push_back(c);
        for (unsigned c : {static_cast<unsigned>(std::lround(uValue * 65535)), 32768u, 65535u, 65535u})
          uv16.push_back(c);
      }
    }
    // One row high, so V cannot change the picture and the output speaks of U alone.
    for (int x = 0; x < W; ++x) {
      for (unsigned c : {16u * x, 16u * x, 16u * x, 255u}) ramp.push_back(c);
    }
    // A beauty pass comes first: its ".R" would win the U slot, so it must
    // not end in a suffix the effect takes; "beauty.Y" is ignored.
    WriteExrPlanes(uvExr, W, 2,
                   {{"beauty.Y", SampleFormat::Half, one}, {"uv.R", SampleFormat::Float, u},
                    {"uv.G", SampleFormat::Float, v}, {"uv.B", SampleFormat::Float, one}});
    // The last argument chooses 16-bit samples; the values above are already scaled to match, up
    // to 255 or up to 65535.
    clitest::WriteIntegerImage(uvPng8, W, 2, uv8, false);
    clitest::WriteIntegerImage(uvPng16, W, 2, uv16, true);
    clitest::WriteIntegerImage(texture, W, 1, ramp, false);
  }
};

// The ramp's codes name texels: texture, glare and output are data here, so
// every value is the file's own (the colour tests are in ColourTest.cpp).
std::vector<std::string> RenderArgs(const std::string& uv, const std::string& texture, const std::string& out,
                                    std::vector<std::string> extra) {
  // Nearest filtering with one sample makes an output pixel a copy of one texel, which is what
  // lets the tests compare against exact numbers. --quiet keeps progress out of the error text, so
  // a clean run can be expected to print nothing.
  std::vector<std::string> args = {"render", "--uv", uv, "--texture", texture, "-o", out, "--quiet",
                                   "--filter", "nearest", "--samples", "1", "--threads", "2",
                                   "--texture-colorspace", "data", "--glare-colorspace", "data",
                                   "--output-colorspace", "data"};
  for (const std::string& a : clitest::ModuleArgs()) args.push_back(a);
  // The caller's options go last and may repeat one set above: the "--threads 0" error case
  // follows the "--threads 2" given here.
  for (std::string& a : extra) args.push_back(std::move(a));
  return args;
}

// The texel each output pixel shows, from the red channel of the first row.
std::vector<double> TexelsShown(const ImageData& image) {
  std::vector<double> texels;
  for (int x = 0; x < image.width; ++x) {
    const float r = image.rgba[0][static_cast<std::size_t>(x)];
    // Undoes the ramp's coding: texel 5 is stored as 80, reads back as 80 / 255, and gives 5
    // again. A blend of texels 6 and 7 gives 6.5.
    texels.push_back(r * 255.0 / 16.0);
  }
  return texels;
}

// Each case predicts, by formula, the texel seen at output pixel x, so an option that is dropped
// or misread on its way to the effect shows up as a wrong column.
TEST(RenderCommand, OptionsReachTheEffect) {
  RampFiles files;
  struct Case {
    const char* name;
    std::string uv;
    std::vector<std::string> options;
    double (*texel)(int x);  // the texel position shown (averages of two texels at downsampled sizes)
  };
  // The integer arithmetic in the formulas is meant. With --u-max 2, x = 5 has U = 0.34375, halved
  // to 0.171875, which is position 2.75 and so texel 2 = 5 / 2. With --u-max 0.5 the position
  // doubles to 2x + 1: x = 8 gives 17, which repeat wraps to texel 1 and extend holds at 15.
  // --downsample 2 expects the mean of a pair: x = 3 shows texels 6 and 7 as 6.5.
  const Case cases[] = {
      {"defaults, EXR uv.* channels", files.uvExr, {}, [](int x) -> double { return x; }},
      {"--flip-u on mirrors the ramp", files.uvExr, {"--flip-u", "on"}, [](int x) -> double { return W - 1 - x; }},
      {"--u-max 2 halves U", files.uvExr, {"--u-max", "2"}, [](int x) -> double { return x / 2; }},
      {"--u-max 0.5 with --outside repeat tiles twice", files.uvExr, {"--u-max", "0.5", "--outside", "repeat"},
       [](int x) -> double { return (2 * x + 1) % W; }},
      {"--u-max 0.5 with --outside extend clamps", files.uvExr, {"--u-max", "0.5", "--outside", "extend"},
       [](int x) -> double { return std::min(2 * x + 1, W - 1); }},
      {"--rotation 180 turns U around", files.uvExr, {"--rotation", "180"}, [](int x) -> double { return W - 1 - x; }},
      {"PNG 8-bit UV from the layer's pixels", files.uvPng8, {"--uv-source", "pixels"}, [](int x) -> double { return x; }},
      {"PNG 16-bit UV from the layer's pixels", files.uvPng16, {"--uv-source", "pixels"}, [](int x) -> double { return x; }},
      {"16-bit UV at depth 16", files.uvPng16, {"--uv-source", "pixels", "--depth", "16"}, [](int x) -> double { return x; }},
      {"8-bit UV at depth 8", files.uvPng8, {"--uv-source", "pixels", "--depth", "8"}, [](int x) -> double { return x; }},
      {"--downsample 2 keeps every other texel", files.uvExr, {"--downsample", "2"}, [](int x) -> double { return 2 * x + 0.5; }},
      {"--tile 3x1 stitches the same picture", files.uvExr, {"--tile", "3x1"}, [](int x) -> double { return x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one output path, so a run has to replace its predecessor's file. The ASSERT
    // on the exit code ends the test before a stale image could be read as the result of a failed
    // run.
    const std::string out = files.dir / "out.exr";
    const RunResult r = Velund(RenderArgs(c.uv, files.texture, out, c.options));
    ASSERT_EQ(r.code, 0) << r.err;
    // An 8-bit UV pass is worth one line; nothing else is.
    if (c.uv == files.uvPng8) {
      EXPECT_NE(r.err.find("velund: warning: '" + files.uvPng8 + "': the UV pass is 8-bit"), std::string::npos) << r.err;
      // The first newline being the last character means the text is exactly one line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const ImageData image = LoadImageFile(out);
    const std::vector<double> shown = TexelsShown(image);
    ASSERT_EQ(image.width, static_cast<int>(shown.size()));
    // Runs over the image's own width, since the downsampled picture is narrower than the ramp.
    for (int x = 0; x < image.width; ++x) {
      // Exact at float depth; 16-bit worlds hold the 8-bit texture to within 1/65536.
      EXPECT_NEAR(shown[static_cast<std::size_t>(x)], c.texel(x), 1e-3) << "x = " << x;
    }
  }
}

// Depth and extension together decide the sample format: a 32-bit render is stored as 16-bit
// integers in a PNG but as floats in an EXR.
TEST(RenderCommand, OutputFilesFollowTheDepth) {
  RampFiles files;
  struct Case {
    const char* depth;
    const char* extension;
    SampleFormat format;
    int scale;  // the file's full value
  };
  const Case cases[] = {
      {"8", ".png", SampleFormat::UInt8, 255},     {"16", ".png", SampleFormat::UInt16, 65535},
      {"32", ".png", SampleFormat::UInt16, 65535}, {"8", ".tif", SampleFormat::UInt8, 255},
      {"16", ".tiff", SampleFormat::UInt16, 65535}, {"32", ".exr", SampleFormat::Float, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.depth) + c.extension);
    const std::string out = files.dir / (std::string("out") + c.extension);
    const RunResult r = Velund(RenderArgs(files.uvExr, files.texture, out, {"--depth", c.depth}));
    ASSERT_EQ(r.code, 0) << r.err;
    const ImageData image = LoadImageFile(out);
    ASSERT_EQ(image.channels.size(), 4u);
    EXPECT_EQ(image.channels[0].format, c.format);
    for (int x = 0; x < W; ++x) {
      const unsigned v = 16u * static_cast<unsigned>(x);  // the ramp's 8-bit texel
      double expected = v / 255.0;
      if (c.format == SampleFormat::UInt8) expected = v / 255.0;
      // A 16-bit code depends on the way it was reached, since a 16-bit world rounds once on entry
      // and again on the way to the file. The expected value is therefore taken through the same
      // conversion functions instead of being computed as v / 255.
      if (c.format == SampleFormat::UInt16) {
        // 8-bit texture into a 16-bit world, back to a 16-bit file; a float world straight to 16 bits.
        const std::uint16_t code = std::string(c.depth) == "16"
                                       ? World16ToFile16(QuantizeToWorld16(static_cast<float>(v) / 255.0f))
                                       : QuantizeToFile16(static_cast<float>(v) / 255.0f);
        expected = code / 65535.0;
      }
      // Neighbouring 16-bit codes lie about 1.5e-5 apart, so this tolerance does not let a result
      // that is one code off pass.
      EXPECT_NEAR(image.rgba[0][static_cast<std::size_t>(x)], expected, 1e-7) << x;
      EXPECT_NEAR(image.rgba[3][static_cast<std::size_t>(x)], 1.0, 1e-7);
    }
  }
}

// Checks both directions at once: the UV pass arrives multiplied by its coverage, and the output
// leaves multiplied by alpha unless --straight is given.
TEST(RenderCommand, ExrOutputIsPremultipliedUnlessStraight) {
  RampFiles files;
  // Half coverage without the mask on alpha changes nothing; with it, alpha is 0.5.
  std::vector<float> u(W), v(W, 0.5f), half(W, 0.5f), uHalf(W);
  for (int x = 0; x < W; ++x) {
    u[static_cast<std::size_t>(x)] = (x + 0.5f) / W;
    // U as an antialiased pass stores it, times the coverage. For x = 4, U = 0.28125 is stored as
    // 0.140625; the effect has to divide by 0.5 to reach texel 4, and without that it would land
    // on texel 2.
    uHalf[static_cast<std::size_t>(x)] = u[static_cast<std::size_t>(x)] * 0.5f;
  }
  const std::string uv = files.dir / "halfcover.exr";
  // Blue carries the coverage of 0.5, and green is V = 0.5 times that coverage, hence 0.25.
  WriteExrPlanes(uv, W, 1, {{"R", SampleFormat::Float, uHalf}, {"G", SampleFormat::Float, std::vector<float>(W, 0.25f)},
                            {"B", SampleFormat::Float, half}});
  for (const bool straight : {false, true}) {
    SCOPED_TRACE(straight ? "straight" : "premultiplied");
    const std::string out = files.dir / "o.exr";
    std::vector<std::string> extra;
    if (straight) extra.push_back("--straight");
    const RunResult r = Velund(RenderArgs(uv, files.texture, out, extra));
    ASSERT_EQ(r.code, 0) << r.err;
    const ImageData image = LoadImageFile(out);
    for (int x = 0; x < W; ++x) {
      const std::size_t i = static_cast<std::size_t>(x);
      EXPECT_FLOAT_EQ(image.rgba[3][i], 0.5f);
      const float straightRed = 16.0f * x / 255.0f;
      // For x = 4 the texel is 64 / 255 = 0.251, so the straight file holds 0.251 and the
      // premultiplied one 0.1255, both with alpha 0.5.
      EXPECT_NEAR(image.rgba[0][i], straight ? straightRed : straightRed * 0.5f, 1e-6) << x;
    }
  }
}

// Three answers to "can these channels drive the UV lookup?" must agree for each channel set: the
// matcher called directly, the rendered frame with its warning, and the text of the info command.
TEST(RenderCommand, TheToolsExrRouteDescriptionAgreesWithTheEffect) {
  TempDir dir;
  // A flat grey, so that where the lookup lands does not matter, only whether it happens.
  std::vector<unsigned> grey;
  for (int x = 0; x < 4; ++x) {
    for (unsigned c : {200u, 200u, 200u, 255u}) grey.push_back(c);
  }
  const std::string texture = dir / "grey.png";
  clitest::WriteIntegerImage(texture, 4, 1, grey, false);
  const std::vector<float> half(4, 0.5f), one(4, 1.0f);
  // Layers not named as a UV pass, so that the effect's own matching decides.
  const std::vector<std::vector<std::string>> channelSets = {
      {"R", "G", "B"}, {"beauty.R", "pass.G", "pass.B"}, {"pass.red", "pass.green", "pass.blue"}, {"pass.R", "pass.G"},
      {"pass.r", "pass.g", "pass.b"}, {".R", ".G", ".B"}, {"x.R", "x.G", "x.B"}};
  for (const std::vector<std::string>& names : channelSets) {
    SCOPED_TRACE(names[0]);
    const std::string uv = dir / "uv.exr";
    std::vector<ImagePlane> planes;
    // The first two channels get 0.5 as U and V and a third gets 1 as full coverage, so a usable
    // set must give alpha 1 at pixel 0. The order of names in a set therefore matters.
    for (std::size_t k = 0; k < names.size(); ++k) planes.push_back({names[k], SampleFormat::Float, k < 2 ? half : one});
    WriteExrPlanes(uv, 4, 1, planes);
    const std::string out = dir / "o.exr";
    const RunResult r = Velund(RenderArgs(uv, texture, out, {}));
    ASSERT_EQ(r.code, 0) << r.err;
    // The expectation comes from the matcher and not from the table, so this test pins the
    // agreement between the two and not which names count as usable.
    const bool usable = MatchExrRoute(names).Complete();
    // Without usable channels the effect draws its fallback, transparent black, and the tool warns.
    const ImageData image = LoadImageFile(out);
    EXPECT_EQ(image.rgba[3][0], usable ? 1.0f : 0.0f);
    // Channels taken from different layers are worth a warning too.
    const bool mixed = usable && names[0] == "beauty.R";
    // Compares two booleans, so it fails on a missing warning as well as on a needless one.
    EXPECT_EQ(r.err.find("warning") != std::string::npos, !usable || mixed) << r.err;
    // The warning says what happens: a transparent frame is no "fallback colour".
    if (!usable) {
      EXPECT_NE(r.err.find("; nothing is mapped\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("fallback colour"), std::string::npos) << r.err;
    const RunResult info = Velund({"info", uv});
    EXPECT_NE(info.out.find(usable ? "EXR route (--uv-source exr): U <- " : "EXR route (--uv-source exr): unusable"),
              std::string::npos)
        << info.out;
  }
}

// A single pixel with U = V = 0.5 and full coverage reads the single texel, so the output shows
// directly what the effect was given.
TEST(RenderCommand, UnpremultipliesExrTextures) {
  TempDir dir;
  // Associated alpha 0.5 with colour 0.3: the effect must get straight 0.6.
  const std::string texture = dir / "tex.exr";
  WriteExrPlanes(texture, 1, 1,
                 {{"R", SampleFormat::Float, {0.3f}}, {"G", SampleFormat::Float, {0.3f}},
                  {"B", SampleFormat::Float, {0.3f}}, {"A", SampleFormat::Float, {0.5f}}});
  const std::string uv = dir / "uv.exr";
  WriteExrPlanes(uv, 1, 1, {{"R", SampleFormat::Float, {0.5f}}, {"G", SampleFormat::Float, {0.5f}},
                            {"B", SampleFormat::Float, {1.0f}}});
  const std::string out = dir / "o.exr";
  // --straight is essential here: a premultiplied file would store the correct 0.6 as 0.6 * 0.5 =
  // 0.3, the same number the texture started with.
  const RunResult r = Velund(RenderArgs(uv, texture, out, {"--straight"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const ImageData image = LoadImageFile(out);
  EXPECT_FLOAT_EQ(image.rgba[3][0], 0.5f);
  EXPECT_NEAR(image.rgba[0][0], 0.6f, 1e-6);
}

// Runs the same render twice with a white glare image, first without an amount and then with 100.
// Pixel 0 shows the black texel of the ramp, so any red there can come only from the glare.
TEST(RenderCommand, GlareIsAddedOnlyWithAnAmount) {
  RampFiles files;
  std::vector<unsigned> white;
  for (int x = 0; x < W * 2; ++x) {
    for (unsigned c : {255u, 255u, 255u, 255u}) white.push_back(c);
  }
  const std::string glare = files.dir / "glare.png";
  clitest::WriteIntegerImage(glare, W, 2, white, false);
  float firstRed[2] = {};
  for (int k = 0; k < 2; ++k) {
    const std::string out = files.dir / "o.exr";
    std::vector<std::string> extra = {"--glare", glare};
    if (k == 1) extra.insert(extra.end(), {"--glare-amount", "100"});
    const RunResult r = Velund(RenderArgs(files.uvExr, files.texture, out, extra));
    ASSERT_EQ(r.code, 0) << r.err;
    // Read before the next round, which writes to the same path.
    firstRed[k] = LoadImageFile(out).rgba[0][0];
  }
  EXPECT_EQ(firstRed[0], 0.0f);  // texel 0 is black
  EXPECT_GT(firstRed[1], 0.5f);
}

// Inputs exist for 1001 to 1003 only, so a range reaching 1004 has one frame that fails while the
// others must still be written.
TEST(RenderCommand, SequencesRenderEachFrameAndNameTheMissingOnes) {
  RampFiles files;
  for (const int frame : {1001, 1002, 1003}) {
    std::filesystem::copy_file(files.uvExr, files.dir / ("shot." + std::to_string(frame) + ".exr"));
  }
  const std::string uvPattern = files.dir / "shot.####.exr";
  // A null chunk leaves the option out. The message is matched whole when the code is 1, as a part
  // of the line when it is 2, and not at all when it is empty.
  struct Case {
    const char* frames;
    const char* chunk;
    int code;
    std::vector<int> written;
    const char* message;
  };
  // Chunks are runs of neighbouring frames, with the extra one going to the first: three frames in
  // two chunks give 1001 and 1002, then 1003. A step of 2 keeps 1001 and 1003, and a step of 0 is
  // refused before any frame is rendered.
  const Case cases[] = {
      {"1001-1003", nullptr, 0, {1001, 1002, 1003}, ""},
      {"1001-1003x2", nullptr, 0, {1001, 1003}, ""},
      {"1001-1003", "2/2", 0, {1003}, ""},
      {"1001-1003", "1/2", 0, {1001, 1002}, ""},
      {"1002-1004", nullptr, 1, {1002, 1003}, "velund: 1 of 3 frames failed: 1004\n"},
      {"1001-1003x0", nullptr, 2, {}, "--frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frames) + (c.chunk ? c.chunk : ""));
    std::string name = std::string("out-") + c.frames + (c.chunk ? c.chunk : "");
    // The chunk's slash would otherwise split the name into two folders, and create_directory
    // makes only the last level of a path. "out-1001-10032/2" becomes "out-1001-10032-2".
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string outDir = files.dir / name;
    std::filesystem::create_directory(outDir);
    std::vector<std::string> extra = {"--frames", c.frames};
    if (c.chunk) extra.insert(extra.end(), {"--chunk", c.chunk});
    // The output uses the %04d spelling while the input uses ####, so both forms of frame pattern
    // are covered by one run.
    const RunResult r = Velund(RenderArgs(uvPattern, files.texture, outDir + "/out.%04d.png", extra));
    // EXPECT and not ASSERT, so that the files of a failed run are still compared below.
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 1) {
      // One line for the frame that failed, then the summary naming it.
      const std::string frameLine = "velund: frame 1004: cannot read '" + (files.dir / "shot.1004.exr") + "': no such file\n";
      EXPECT_EQ(r.err, frameLine + c.message) << r.err;
    } else if (*c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    std::vector<std::string> expected;
    for (const int f : c.written) expected.push_back("out." + std::to_string(f) + ".png");
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(outDir)) found.push_back(e.path().filename().string());
    // Directory iteration has no fixed order. Comparing the whole sorted list also catches files
    // that should not be there, not just missing ones.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
  }
}

// Frame 2 already has an output, so the run must write 1 and 3 around it and still succeed.
TEST(RenderCommand, SkipExistingRendersOnlyTheMissingFrames) {
  RampFiles files;
  for (const int frame : {1, 2, 3}) {
    std::filesystem::copy_file(files.uvExr, files.dir / ("shot." + std::to_string(frame) + ".exr"));
  }
  const std::string outDir = files.dir / "out";
  std::filesystem::create_directory(outDir);
  // A stand-in for a frame a first attempt finished: it must be left exactly as it is.
  const std::string kept = outDir + "/out.2.png";
  // One pixel in size, unlike the 16 x 2 render, so rendering the frame again could not reproduce
  // the same bytes.
  clitest::WriteIntegerImage(kept, 1, 1, {1, 2, 3, 255}, false);
  const auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = bytesOf(kept);
  const RunResult r = Velund(RenderArgs(files.dir / "shot.#.exr", files.texture, outDir + "/out.#.png",
                                        {"--frames", "1-3", "--skip-existing"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(outDir + "/out.1.png"));
  EXPECT_TRUE(std::filesystem::exists(outDir + "/out.3.png"));
  EXPECT_EQ(bytesOf(kept), before);
}

// Each case breaks one thing in the command line or its files. Code 2 stands for a command that is
// wrong as written, code 1 for a file, folder or module that fails when it is used.
TEST(RenderCommand, ErrorsGiveOneLineAnExitCodeAndNoFile) {
  RampFiles files;
  const std::string corrupt = files.dir / "corrupt.png";
  {
    // The eight signature bytes are genuine and the rest is plain text, so the file passes for a
    // PNG until its contents are decoded.
    std::FILE* f = std::fopen(corrupt.c_str(), "wb");
    std::fputs("\x89PNG\r\n\x1a\nthis is not a PNG", f);
    std::fclose(f);
  }
  const std::string out = files.dir / "out.png";
  // One file with an unpadded number and one with four digits: the first gives the chunk case a
  // pattern that matches, the second draws the hint to write ####.
  std::filesystem::copy_file(files.uvExr, files.dir / "seq.1.exr");
  std::filesystem::copy_file(files.uvExr, files.dir / "padded.0001.exr");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Valid inputs and output with extra options behind them, so the error can only come from those
  // options.
  const auto render = [&](std::vector<std::string> extra) {
    return RenderArgs(files.uvExr, files.texture, out, std::move(extra));
  };
  // Messages are searched for as parts of the error line. Several stop before its end, and the
  // entry "-o" asks only that the option be named.
  const Case cases[] = {
      {{"render", "--texture", files.texture, "-o", out}, 2, "velund: render needs --uv FILE"},
      {{"render", "--uv", files.uvExr, "-o", out}, 2, "velund: render needs --texture FILE"},
      {{"render", "--uv", files.uvExr, "--texture", files.texture}, 2, "velund: render needs -o OUT"},
      {render({"--bogus"}), 2, "velund: render: unknown option '--bogus'"},
      {render({"--mask-level"}), 2, "velund: --mask-level needs a value"},
      {render({"--mask-level", "11"}), 2, "velund: --mask-level '11': out of range 0.01 .. 10"},
      {render({"--output", "beauty"}), 2, "velund: --output 'beauty': expected mapped|clean-uv|diag-uv|diag-mask"},
      {render({"--depth", "12"}), 2, "velund: --depth '12': expected 8, 16 or 32"},
      {render({"--tile", "64"}), 2, "velund: --tile '64': expected WxH"},
      {render({"--threads", "0"}), 2, "velund: --threads '0': out of range 1 .. 4096"},
      {render({"--chunk", "1/2"}), 2, "velund: --chunk needs --frames or a frame pattern in --uv"},
      {render({"--exr-type", "half"}), 2, "velund: --exr-type applies to EXR output only; '" + out + "'"},
      {render({"--compression", "piz"}), 2, "velund: --compression applies to EXR output only"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "o.exr", {"--compression", "lzw"}), 2,
       "velund: --compression 'lzw': expected none|rle|zips|zip|piz|pxr24|b44|b44a|dwaa|dwab"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "o.exr", {"--exr-type", "double"}), 2,
       "velund: --exr-type 'double': expected half or float"},
      {render({"--progress", "fancy"}), 2, "velund: --progress 'fancy': expected bar, plain or none"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "out.jpg", {}), 2, "unknown output format '.jpg'"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "shots/", {}), 2,
       "velund: cannot write '" + files.dir / "shots/" + "': no file extension (use .exr"},
      // A bad chunk is said alone, not after the frames found on disk.
      {{"render", "--uv", files.dir / "seq.#.exr", "--texture", files.texture, "-o", files.dir / "o.#.exr", "--chunk",
        "4/3"},
       2,
       "velund: --chunk 4/3: the task number must be in 1..3"},
      {RenderArgs(files.dir / "uv.#.exr", files.texture, out, {}), 2,
       "velund: --uv '" + files.dir / "uv.#.exr" +
           "': no files match the pattern; give --frames (one # is a frame number without leading zeros; for names "
           "such as 0001 write ####)"},
      {RenderArgs(files.dir / "padded.#.exr", files.texture, out, {}), 2,
       "velund: --uv '" + files.dir / "padded.#.exr" +
           "': no files match the pattern; give --frames (the files' numbers have 4 digits: write ####)"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "o.#.exr", {}), 2, "velund: -o has a frame pattern: give --frames"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "out.png", {"--frames", "1-2"}), 2, "-o"},
      {RenderArgs(files.dir / "none.exr", files.texture, out, {}), 1,
       "velund: cannot read '" + files.dir / "none.exr" + "': no such file"},
      {RenderArgs(files.uvExr, corrupt, out, {}), 1, "velund: cannot read '" + corrupt + "'"},
      {RenderArgs(files.uvExr, files.texture, files.dir / "no-such-dir/out.png", {}), 1,
       "velund: cannot write '" + files.dir / "no-such-dir/out.png" + "': no folder '" + files.dir / "no-such-dir" +
           "' (--create-dirs creates it)"},
      {{"render", "--uv", files.uvExr, "--texture", files.texture, "-o", out, "--module", files.dir / "none.so"}, 1,
       "velund: cannot use module " + files.dir / "none.so"},
      {{"params", "--module", files.texture}, 1, "velund: cannot use module"},
      {{"demo", "--out", files.dir / "d", "--threads", "x"}, 2, "velund: --threads 'x': not a whole number"},
  };
  // Counted once the inputs are in place. Since no case may add a file, the one count serves as
  // the reference for the whole loop.
  const std::vector<std::string> before = files.dir.Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = Velund(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(files.dir.Files().size(), before.size()) << "a file was left behind";
  }
}

// Names the tool did not choose reach the terminal as one printable line:
// a texture with 20000 layers, channel names holding a newline and escape
// sequences.
TEST(RenderCommand, ErrorLinesAreOnePrintableLineOfBoundedLength) {
  // Covers names from three places: a very long list in a file, control characters in a file, and
  // control characters typed as an option.
  RampFiles files;
  const std::string many = files.dir / "many.exr";
  {
    std::vector<ImagePlane> planes;
    for (int i = 0; i < 20000; ++i) {
      // Four samples per plane for the 2 x 2 image. The layers differ only in their number, so
      // none stands out as the one to use and the tool has to ask.
      planes.push_back({"layer" + std::to_string(i) + ".c", SampleFormat::Half, {0, 0, 0, 0}});
    }
    WriteExrPlanes(many, 2, 2, planes);
  }
  const std::string hostile = files.dir / "hostile.exr";
  // In a C++ string a \x escape takes in as many hex digits as follow it. These work because '[',
  // ']' and 'y' are not hex digits; a letter from a to f there would become part of the code.
  WriteExrPlanes(hostile, 2, 2,
                 {{"evil\nname\x1b[31mred", SampleFormat::Half, {0, 0, 0, 0}},
                  {"x\x1b]0;title\x07y", SampleFormat::Half, {0, 0, 0, 0}},
                  {"pad.c", SampleFormat::Half, {0, 0, 0, 0}}});
  // True for text that ends in a newline and has no control character before it. An inner newline
  // is 0x0a, below 0x20, so a second line fails as well.
  const auto printable = [](const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
      // negative and count as control characters.
      if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) return false;
    }
    return true;
  };
  RunResult r = Velund(RenderArgs(files.uvExr, many, files.dir / "out.exr", {}));
  EXPECT_EQ(r.code, 1);
  EXPECT_LT(r.err.size(), 1000u);
  EXPECT_TRUE(printable(r.err)) << r.err;
  EXPECT_NE(r.err.find("layers found: layer0 (c), layer1 (c)"), std::string::npos) << r.err;
  // The advice comes after the shortened list, so limiting the length must cut layers and not the
  // end of the line.
  EXPECT_NE(r.err.find(" more; choose one with --texture-channels LAYER\n"), std::string::npos) << r.err;
  r = Velund(RenderArgs(files.uvExr, hostile, files.dir / "out.exr", {}));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(printable(r.err)) << r.err;
  // The doubled backslashes stand for single ones in the output: the newline has to appear as the
  // two characters \n and the escape byte as the four characters \x1b.
  EXPECT_NE(r.err.find("evil\\nname\\x1b[31mred, x\\x1b]0;title\\x07y"), std::string::npos) << r.err;
  r = Velund(RenderArgs(files.uvExr, files.texture, files.dir / "out.exr", {"--texture-channels", "a,b\x1b[2J,c"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(printable(r.err)) << r.err;
  // info lists every channel on a line of its own, each name printable.
  r = Velund({"info", hostile});
  EXPECT_EQ(r.code, 0) << r.err;
  // The listing has many lines, so the one-line check does not apply; the escape byte is looked
  // for directly.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  evil\\nname\\x1b[31mred "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  x\\x1b]0;title\\x07y "), std::string::npos) << r.out;
}

TEST(RenderCommand, CtrlCCancelsTheRenderAndLeavesNoFile) {
  TempDir dir;
  // Large enough that the render is still running when the signal arrives.
  constexpr int size = 768;
  const std::string uv = dir / "uv.exr";
  clitest::WriteUvGradient(uv, size);
  const std::string out = dir / "out.exr";
  // A signal that comes after the render (it should not) does nothing instead of ending the test run.
  // Not SIG_IGN: the render leaves an ignored signal ignored.
  struct sigaction ignore {}, previous{};
  // Installed before the render so that there is a harmless handler to fall back to. The default
  // action of SIGINT would end the whole test process.
  ignore.sa_handler = [](int) {};
  sigaction(SIGINT, &ignore, &previous);
  // Sends the signal once the render reports that it is listening, since an earlier one would
  // reach the empty handler and cancel nothing. Polling InterruptArmed() works because the command
  // runs inside this process.
  std::thread sender([] {
    while (!InterruptArmed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(::getpid(), SIGINT);
  });
  // Chosen to be slow: 768 x 768 pixels with 64 samples each are about 38 million lookups on one
  // thread. RenderArgs is not used, as it asks for one nearest sample. The UV file doubles as the
  // texture.
  const RunResult r = Velund({"render", "--uv", uv, "--texture", uv, "-o", out, "--quiet", "--samples", "8x8",
                              "--filter", "mipmap", "--threads", "1", "--module", VELUND_MODULE_PATH});
  // Joined before the old handler returns, so that a late signal still meets the empty one.
  sender.join();
  sigaction(SIGINT, &previous, nullptr);
  // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  // The full listing is compared, so a leftover temporary file fails the test just as a partial
  // output would.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"uv.exr"});
}

TEST(RenderCommand, ProgressIsPlainOffATerminal) {
  RampFiles files;
  std::vector<std::string> args = RenderArgs(files.uvExr, files.texture, files.dir / "o.png", {});
  // RenderArgs puts --quiet in its fixed part, so the search finds it; erasing at end() would be
  // undefined.
  args.erase(std::find(args.begin(), args.end(), "--quiet"));
  const RunResult r = Velund(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("velund: 100% o.png (1/1) done in"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velund: 1 frame in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("megapixels/s"), std::string::npos) << r.err;
}

TEST(RenderCommand, TheInstalledToolFindsTheModuleBesideItself) {
  // Goes through a shell: the quotes keep a path with spaces together, and 2>&1 puts error
  // messages into the text shown on failure. No --module is given, so the tool has to find the
  // module by itself.
  const std::string command = std::string("'") + VELUND_TOOL_PATH + "' params 2>&1";
  const CommandOutput run = RunCommand(command);
  const std::string& text = run.text;
  ASSERT_TRUE(run.started) << command;
  EXPECT_TRUE(run.ExitedWithZero()) << text;
  EXPECT_NE(text.find("Quiro Velund ("), std::string::npos) << text;
  // Pins one line of the listing with its number and spacing, so it has to change along with that
  // entry.
  EXPECT_NE(text.find("32  Glare amount"), std::string::npos) << text;
}

}  // namespace
