// The inputs as the host gets them from real pipeline files: multi-layer and
// multi-part UV passes with the user's channel choice, textures whose colour
// is not in R, G, B, blank frames, stills read once, and the input warnings.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cli/BlankFrames.h"
#include "cli/ChannelChoice.h"
#include "cli/UvPassByName.h"
#include "tests/cli/CliRun.h"

namespace {

using clitest::RunResult;
using clitest::TempDir;
using clitest::Velund;

// The output and the ramp texture share this width, so each output column has a texel of its own
// to show.
constexpr int W = 16;  // U = (x + 0.5) / 16 hits texel x of the 16-texel ramp
constexpr int H = 2;
constexpr std::size_t N = W * H;

struct Planes {
  std::vector<float> u = std::vector<float>(N), v = std::vector<float>(N, 0.5f), one = std::vector<float>(N, 1.0f),
                     zero = std::vector<float>(N, 0.0f), beauty = std::vector<float>(N, 0.9f);
  Planes() {
    // Both rows hold the same values. Pixel 3 gets 3.5 / 16 = 0.21875, the middle of texel 3, and
    // such fractions are exact in float and in half.
    for (std::size_t i = 0; i < N; ++i) u[i] = (static_cast<float>(i % W) + 0.5f) / W;
  }
};

// The parts of a multi-part OpenEXR file, written as renderers write them.
struct Part {
  std::string name;
  std::vector<ImagePlane> planes;
};

// Writes all parts with the one size W x H, so each plane must hold N values. The specs of all
// parts are gathered first, because OpenImageIO needs the headers together when it opens the file.
void WriteMultiPart(const std::string& path, const std::vector<Part>& parts) {
  std::vector<OIIO::ImageSpec> specs;
  std::vector<std::vector<float>> data;
  for (const Part& part : parts) {
    OIIO::ImageSpec spec(W, H, static_cast<int>(part.planes.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames.clear();
    std::vector<float> interleaved(N * part.planes.size());
    for (std::size_t c = 0; c < part.planes.size(); ++c) {
      spec.channelnames.push_back(part.planes[c].name);
      // Turns separate planes into interleaved samples: pixel i, channel c goes to i * channels +
      // c.
      for (std::size_t i = 0; i < N; ++i) interleaved[i * part.planes.size() + c] = part.planes[c].values[i];
    }
    spec.alpha_channel = -1;
    // OpenImageIO stores this attribute as the part's name, which is what --uv-part can ask for.
    spec.attribute("oiio:subimagename", part.name);
    specs.push_back(spec);
    data.push_back(std::move(interleaved));
  }
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->supports("multiimage"));
  ASSERT_TRUE(out->open(path, static_cast<int>(specs.size()), specs.data())) << out->geterror();
  for (std::size_t s = 0; s < specs.size(); ++s) {
    // The first open has already placed the writer on part 0. Each later part is reached by
    // opening again in append mode, in the same order as the specs were given.
    if (s > 0) {
      ASSERT_TRUE(out->open(path, specs[s], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
    }
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data[s].data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
}

// A 16 x 1 grey ramp: texel x holds 16 x / 255.
std::string WriteRamp(const TempDir& dir) {
  std::vector<unsigned> ramp;
  for (unsigned x = 0; x < W; ++x) {
    // R, G and B are equal and alpha is full. The brightest texel is 16 * 15 = 240, so the codes
    // fit 8 bits.
    for (unsigned c : {16u * x, 16u * x, 16u * x, 255u}) ramp.push_back(c);
  }
  const std::string path = dir / "ramp.png";
  clitest::WriteIntegerImage(path, W, 1, ramp, false);
  return path;
}

// Builds the argument list for a render but does not run it. Nearest filtering with one sample
// makes a pixel show exactly one texel, which ShowsTheRamp relies on.
std::vector<std::string> Render(const std::string& uv, const std::string& texture, const std::string& out,
                                std::vector<std::string> extra) {
  // The ramp's codes name texels: taken and written as data.
  std::vector<std::string> args = {"render",  "--uv",     uv,        "--texture", texture, "-o",        out,
                                   "--quiet", "--filter", "nearest", "--samples", "1",     "--threads", "2",
                                   "--texture-colorspace", "data", "--glare-colorspace", "data",
                                   "--output-colorspace", "data"};
  for (const std::string& a : clitest::ModuleArgs()) args.push_back(a);
  // The test's own options come last, after the defaults. Some tests repeat one of those, such as
  // --samples.
  for (std::string& a : extra) args.push_back(std::move(a));
  return args;
}

// True when output pixel x shows ramp texel x, opaque, across the first row.
::testing::AssertionResult ShowsTheRamp(const std::string& out) {
  // Returns an AssertionResult, so a test can expect the ramp or its absence and still get the
  // pixel's numbers in the message.
  const ImageData image = LoadImageFile(out);
  for (int x = 0; x < W; ++x) {
    const float r = image.rgba[0][static_cast<std::size_t>(x)];
    const float a = image.rgba[3][static_cast<std::size_t>(x)];
    // Turns a sample back into the number of its texel: 48 / 255 gives 48 / 16 = 3. The tolerance
    // is a thousandth of a texel, enough for rounding in the file and no more.
    if (std::fabs(r * 255.0f / 16.0f - static_cast<float>(x)) > 1e-3f || a != 1.0f) {
      return ::testing::AssertionFailure() << "pixel " << x << " shows texel " << r * 255.0f / 16.0f << " alpha " << a;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(InputChoice, TheChosenUvChannelsReachTheHostAsUVAndMask) {
  TempDir dir;
  const Planes p;
  const std::string ramp = WriteRamp(dir);
  // beauty R, G, B, A + uv.R, uv.G, uv.B (the plain names win the effect's matching)
  const std::string rootBeauty = dir / "root-beauty.exr";
  WriteExrPlanes(rootBeauty, W, H,
                 {{"R", SampleFormat::Float, p.beauty},
                  {"G", SampleFormat::Float, p.beauty},
                  {"B", SampleFormat::Float, p.one},
                  {"A", SampleFormat::Float, p.one},
                  {"uv.R", SampleFormat::Float, p.u},
                  {"uv.G", SampleFormat::Float, p.v},
                  {"uv.B", SampleFormat::Float, p.one}});
  // beauty.* + uv.* (the lower index wins the suffix matching)
  const std::string layers = dir / "layers.exr";
  WriteExrPlanes(layers, W, H,
                 {{"beauty.R", SampleFormat::Float, p.beauty},
                  {"beauty.G", SampleFormat::Float, p.beauty},
                  {"beauty.B", SampleFormat::Float, p.one},
                  {"uv.R", SampleFormat::Float, p.u},
                  {"uv.G", SampleFormat::Float, p.v},
                  {"uv.B", SampleFormat::Float, p.one}});
  // A renderer's view layer: Combined beside a UV pass of U, V, A
  const std::string viewLayer = dir / "viewlayer.exr";
  WriteExrPlanes(viewLayer, W, H,
                 {{"ViewLayer.Combined.R", SampleFormat::Float, p.beauty},
                  {"ViewLayer.Combined.G", SampleFormat::Float, p.beauty},
                  {"ViewLayer.Combined.B", SampleFormat::Float, p.one},
                  {"ViewLayer.Combined.A", SampleFormat::Float, p.one},
                  {"ViewLayer.UV.U", SampleFormat::Float, p.u},
                  {"ViewLayer.UV.V", SampleFormat::Float, p.v},
                  {"ViewLayer.UV.A", SampleFormat::Float, p.one}});
  // Multi-part: the beauty first, the UV pass in a part of its own
  const std::string multiPart = dir / "multipart.exr";
  WriteMultiPart(
      multiPart,
      {{"beauty",
        {{"R", SampleFormat::Float, p.beauty},
         {"G", SampleFormat::Float, p.beauty},
         {"B", SampleFormat::Float, p.one},
         {"A", SampleFormat::Float, p.one}}},
       {"uvpass",
        {{"R", SampleFormat::Float, p.u}, {"G", SampleFormat::Float, p.v}, {"B", SampleFormat::Float, p.one}}}});

  struct Case {
    std::string uv;
    std::vector<std::string> options;
  };
  // Each choice leads to the same three planes, u, v and one, so a single check of the picture
  // serves for all. The view layer keeps its mask in a channel named A, which is why its run
  // through the pixels also asks for --mask-from alpha.
  const Case cases[] = {
      {rootBeauty, {"--uv-channels", "uv"}},
      {rootBeauty, {"--uv-channels", "uv.R,uv.G,uv.B"}},
      {rootBeauty, {"--uv-channels", "uv", "--uv-source", "pixels"}},
      {layers, {"--uv-channels", "uv"}},
      {viewLayer, {"--uv-channels", "ViewLayer.UV.U,ViewLayer.UV.V,ViewLayer.UV.A"}},
      {viewLayer, {"--uv-channels", "ViewLayer.UV"}},
      {viewLayer, {"--uv-channels", "ViewLayer.UV", "--uv-source", "pixels", "--mask-from", "alpha"}},
      {multiPart, {"--uv-part", "1"}},
      {multiPart, {"--uv-part", "uvpass"}},
      {multiPart, {"--uv-channels", "uvpass"}},
      {multiPart, {"--uv-part", "uvpass", "--uv-channels", "R,G,B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uv + " " + c.options[1]);
    const std::string out = dir / "out.exr";
    const RunResult chosen = Velund(Render(c.uv, ramp, out, c.options));
    ASSERT_EQ(chosen.code, 0) << chosen.err;
    // A choice that was made by hand must not bring a warning, even where the beauty in the same
    // file would have matched first.
    EXPECT_EQ(chosen.err, "");
    EXPECT_TRUE(ShowsTheRamp(out));
  }
  // A part not named as a UV pass: without a choice the route takes the beauty, and the tool says so in one line.
  const RunResult plain = Velund(Render(multiPart, ramp, dir / "out.exr", {}));
  ASSERT_EQ(plain.code, 0) << plain.err;
  // U and V were both 0.9, so the whole picture shows one texel.
  EXPECT_FALSE(ShowsTheRamp(dir / "out.exr"));
  EXPECT_EQ(plain.err, "velund: warning: '" + multiPart +
                           "': the EXR route takes U <- R, V <- G, mask <- B; the file also has part 1 \"uvpass\"; "
                           "choose with --uv-channels LAYER or --uv-part PART\n");
  EXPECT_NE(Velund({"info", multiPart}).out.find("the file also has part 1 \"uvpass\""), std::string::npos);

  // Every part is visible to info, with its channels.  // Every part is visible to info, with its channels.
  const RunResult info = Velund({"info", multiPart});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("parts (2):"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("part 1 \"uvpass\": 16 x 2, 3 channels: R, G, B"), std::string::npos) << info.out;
  // With --part, info describes the part that was asked for instead of starting from the first.
  const RunResult infoPart = Velund({"info", multiPart, "--part", "uvpass"});
  ASSERT_EQ(infoPart.code, 0) << infoPart.err;
  EXPECT_NE(infoPart.out.find("reading part 1 \"uvpass\""), std::string::npos) << infoPart.out;

  // Choices the file cannot meet: one line naming what it has.
  struct Bad {
    std::string uv;
    std::vector<std::string> options;
    int code;
    const char* message;
  };
  // Exit code 2 is for an option whose text is wrong for any file, such as a list of two names or
  // an empty name. Code 1 is for a choice that reads well but that this file cannot meet. "uv.R"
  // belongs to the second kind, because only the file tells whether it is a channel or a layer.
  const Bad bad[] = {
      {layers, {"--uv-channels", "uv.R,uv.G"}, 2, "--uv-channels 'uv.R,uv.G': expected U,V,MASK[,ALPHA]"},
      {layers, {"--uv-channels", "uv.R,,uv.B"}, 2, "empty channel name"},
      {layers, {"--uv-channels", "uv.R,uv.G,uv.Z"}, 1, "no channel 'uv.Z' for --uv-channels (channels: beauty.R,"},
      {layers, {"--uv-channels", "uv.R"}, 1, "'uv.R' is a single channel; --uv-channels takes U,V,MASK[,ALPHA]"},
      {layers,
       {"--uv-channels", "diffuse"},
       1,
       "no channel, layer or part 'diffuse' for --uv-channels (layers: beauty (R, G, B), uv (R, G, B))"},
      {multiPart, {"--uv-part", "2"}, 1, "no part 2 (the file has 2 parts: 0 \"beauty\", 1 \"uvpass\")"},
      {layers, {"--uv-part", "3"}, 1, "no part 3 (the file has one part, part 0)"},
      {layers, {"--uv-part", "uv"}, 1, "no part \"uv\" (the file has one part, part 0)"},
      {multiPart, {"--uv-part", "cryptomatte"}, 1, "no part \"cryptomatte\""},
      {ramp, {"--uv-channels", "R,G,B"}, 1, "--uv-channels needs an OpenEXR file"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    const std::string out = dir / "bad.exr";
    const RunResult r = Velund(Render(b.uv, ramp, out, b.options));
    EXPECT_EQ(r.code, b.code);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    // The first line break must be the last character, so the message is one full line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Without a choice the tool takes the one layer or part named as a UV pass,
// in the shapes renderers write: a view layer's UV beside its beauty, a UV
// part after the beauty's, a UV layer alone; several such fail the frame.
TEST(InputChoice, TheUvPassIsFoundByItsName) {
  TempDir dir;
  const Planes p;
  const std::string ramp = WriteRamp(dir);
  // The beauty of a view layer, put beside the UV pass so that there is something else the tool
  // could take.
  const std::vector<ImagePlane> combined = {{"ViewLayer.Combined.R", SampleFormat::Float, p.beauty},
                                            {"ViewLayer.Combined.G", SampleFormat::Float, p.beauty},
                                            {"ViewLayer.Combined.B", SampleFormat::Float, p.one},
                                            {"ViewLayer.Combined.A", SampleFormat::Float, p.one}};
  // A UV pass as three channels U, V and A under a layer name. The mask is in A, not in a third
  // channel named B.
  const auto uvLayer = [&](const std::string& layer) {
    return std::vector<ImagePlane>{{layer + ".U", SampleFormat::Float, p.u},
                                   {layer + ".V", SampleFormat::Float, p.v},
                                   {layer + ".A", SampleFormat::Float, p.one}};
  };
  // Writes the groups of planes into one single-part file, one group after another, and returns
  // its path.
  const auto file = [&](const std::string& name, std::vector<std::vector<ImagePlane>> groups) {
    std::vector<ImagePlane> planes;
    for (auto& g : groups) planes.insert(planes.end(), g.begin(), g.end());
    WriteExrPlanes(dir / name, W, H, planes);
    return dir / name;
  };
  const std::string viewLayer = file("viewlayer.exr", {combined, uvLayer("ViewLayer.UV")});
  const std::string lowerCase = file("st.exr", {combined, uvLayer("ViewLayer.st")});
  const std::string uvOnly = file("uv-only.exr", {uvLayer("ViewLayer.UV")});
  // A second view layer holding only a screen's UV pass.
  const std::string twoViews = file("two-views.exr", {combined, uvLayer("ViewLayer.UV"), uvLayer("Screen.UVW")});
  const std::string multiPart = dir / "multipart.exr";
  WriteMultiPart(multiPart, {{"ViewLayer.Combined",
                              {{"R", SampleFormat::Float, p.beauty},
                               {"G", SampleFormat::Float, p.beauty},
                               {"B", SampleFormat::Float, p.one},
                               {"A", SampleFormat::Float, p.one}}},
                             {"ViewLayer.UV",
                              {{"U", SampleFormat::Float, p.u},
                               {"V", SampleFormat::Float, p.v},
                               {"A", SampleFormat::Float, p.one}}}});
  // The exact line printed when the tool picks a pass by its name. It ends in a line break, so
  // comparing it with the whole error output also rules out further lines.
  const auto taking = [](const std::string& path, const std::string& what) {
    return "velund: '" + path + "': taking " + what +
           " as the UV pass, by its name (--uv-channels or --uv-part takes another)\n";
  };
  struct Case {
    std::string uv;
    std::vector<std::string> options;
    std::string err;  // exactly
  };
  // The line appears when the tool chose among several things in the file. It stays away when
  // there was nothing else to take or when the user chose.
  const Case cases[] = {
      {viewLayer, {}, taking(viewLayer, "layer ViewLayer.UV")},
      {viewLayer, {"--uv-source", "pixels", "--mask-from", "alpha"}, taking(viewLayer, "layer ViewLayer.UV")},
      {viewLayer, {"--depth", "16"}, taking(viewLayer, "layer ViewLayer.UV")},
      {lowerCase, {}, taking(lowerCase, "layer ViewLayer.st")},
      {multiPart, {}, taking(multiPart, "part 1 \"ViewLayer.UV\"")},
      {multiPart, {"--uv-source", "pixels", "--mask-from", "alpha"}, taking(multiPart, "part 1 \"ViewLayer.UV\"")},
      // Nothing else in the file: nothing to say.
      {uvOnly, {}, ""},
      {uvOnly, {"--uv-source", "pixels"}, ""},
      // --uv-part on a part of U, V, A takes them by name, as --uv-channels PART does.
      {multiPart, {"--uv-part", "1"}, ""},
      {multiPart, {"--uv-part", "ViewLayer.UV", "--uv-source", "pixels", "--mask-from", "alpha"}, ""},
      {twoViews, {"--uv-channels", "Screen.UVW"}, ""},
  };
  for (const Case& c : cases) {
    // Names just the first option, so cases that differ further on share a trace line.
    SCOPED_TRACE(c.uv + (c.options.empty() ? "" : " " + c.options[0]));
    const std::string out = dir / "out.exr";
    const RunResult r = Velund(Render(c.uv, ramp, out, c.options));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(ShowsTheRamp(out));
  }
  // The pixels are those of the layer picked by hand, bit for bit, on both routes and with sub-samples.
  for (const std::vector<std::string>& route :
       {std::vector<std::string>{"--samples", "3x3", "--filter", "mipmap"},
        std::vector<std::string>{"--uv-source", "pixels", "--mask-from", "alpha", "--samples", "3x3"}}) {
    // The same route with the layer named by the user, so the two renders differ only in who
    // picked it.
    std::vector<std::string> byHand = route;
    byHand.insert(byHand.end(), {"--uv-channels", "ViewLayer.UV"});
    ASSERT_EQ(Velund(Render(viewLayer, ramp, dir / "found.exr", route)).code, 0);
    ASSERT_EQ(Velund(Render(viewLayer, ramp, dir / "by-hand.exr", byHand)).code, 0);
    const ImageData found = LoadImageFile(dir / "found.exr"), hand = LoadImageFile(dir / "by-hand.exr");
    // Sub-samples may blend texels, so the ramp check does not apply here. The two renders are
    // compared with each other instead, without tolerance.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(found.rgba[k], hand.rgba[k]) << route[0] << " plane " << k;
  }

  // A choice still takes anything else: here the beauty, mapped as asked.
  const RunResult beauty =
      Velund(Render(viewLayer, ramp, dir / "out.exr",
                    {"--uv-channels", "ViewLayer.Combined.R,ViewLayer.Combined.G,ViewLayer.Combined.B"}));
  ASSERT_EQ(beauty.code, 0) << beauty.err;
  EXPECT_EQ(beauty.err, "");
  // An explicit choice wins over the name match, even though the layer chosen is no UV pass.
  EXPECT_FALSE(ShowsTheRamp(dir / "out.exr"));

  // Several: no frame, one line naming them and the option.
  std::filesystem::remove(dir / "out.exr");
  // Taking the first match would depend on chance, so two candidates are an error. They are listed
  // in the order of their names: Screen.UVW comes first although it was written last.
  const RunResult several = Velund(Render(twoViews, ramp, dir / "out.exr", {}));
  EXPECT_EQ(several.code, 1);
  EXPECT_EQ(several.err, "velund: '" + twoViews +
                             "': several layers could be the UV pass (layer Screen.UVW, layer ViewLayer.UV); choose "
                             "one with --uv-channels LAYER\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.exr"));

  // info says what a render takes.
  EXPECT_NE(Velund({"info", viewLayer})
                .out.find("UV pass: render takes layer ViewLayer.UV by its name (--uv-channels or --uv-part for "
                          "another)\n"),
            std::string::npos);
  // info reports the same conflict that makes a render fail, so it can be seen without rendering.
  EXPECT_NE(Velund({"info", twoViews}).out.find("UV pass: '" + twoViews + "': several layers could be"),
            std::string::npos);

  // In a sequence the line comes once.
  for (const int frame : {1, 2, 3}) {
    std::filesystem::copy_file(viewLayer, dir / ("seq." + std::to_string(frame) + ".exr"));
  }
  // No file is called "seq.#.exr", so the name is read as a pattern for the three copies.
  const RunResult seq = Velund(Render(dir / "seq.#.exr", ramp, dir / "o.#.exr", {"--frames", "1-3"}));
  ASSERT_EQ(seq.code, 0) << seq.err;
  // The line names the first frame's file and is not repeated for the other two, although each of
  // them makes the same choice.
  EXPECT_EQ(seq.err, taking(dir / "seq.1.exr", "layer ViewLayer.UV"));
  for (const int frame : {1, 2, 3}) EXPECT_TRUE(ShowsTheRamp(dir / ("o." + std::to_string(frame) + ".exr")));
}

TEST(InputChoice, UvPassNames) {
  // What counts is the text after the last dot, in capitals or not.
  for (const char* name : {"UV", "uv", "ViewLayer.UV", "Screen.uvw", "st", "ST", "pass.STW", "UVMap", "STMap"}) {
    EXPECT_TRUE(IsUvPassName(name)) << name;
  }
  // The name has to match as a whole. "UV.Combined" fails because its last piece is Combined, and
  // "uvpass" fails because of the letters after uv. That is why the part named "uvpass" in the
  // test before last had to be chosen by hand.
  for (const char* name : {"", "ViewLayer.Combined", "UV.Combined", "uvpass", "uv_1", "stuv", "u"}) {
    EXPECT_FALSE(IsUvPassName(name)) << name;
  }
}

TEST(InputChoice, TexturesWhoseColourIsNotInRgb) {
  TempDir dir;
  const Planes p;
  const std::string uv = dir / "uv.exr";
  WriteExrPlanes(uv, W, H,
                 {{"R", SampleFormat::Float, p.u}, {"G", SampleFormat::Float, p.v}, {"B", SampleFormat::Float, p.one}});
  std::vector<float> grey(W), dark(W, 0.0f), one(W, 1.0f);
  // The same values as the PNG ramp, 16 x / 255, stored as floats. ShowsTheRamp therefore works
  // for each texture of this test.
  for (int x = 0; x < W; ++x) grey[static_cast<std::size_t>(x)] = 16.0f * static_cast<float>(x) / 255.0f;
  // Writes a texture of one row, as wide as the ramp. Each plane passed in must hold W values.
  const auto texture = [&](const std::string& name, std::vector<ImagePlane> planes) {
    const std::string path = dir / name;
    WriteExrPlanes(path, W, 1, planes);
    return path;
  };
  const std::string luminance = texture("y.exr", {{"Y", SampleFormat::Float, grey}});
  const std::string unnamed = texture("z.exr", {{"Z", SampleFormat::Float, grey}});
  const std::string diffuse = texture("diffuse.exr", {{"diffuse.R", SampleFormat::Float, grey},
                                                      {"diffuse.G", SampleFormat::Float, grey},
                                                      {"diffuse.B", SampleFormat::Float, grey},
                                                      {"diffuse.A", SampleFormat::Float, one}});
  const std::string unnamedAlpha = texture("diffuse-a.exr", {{"A", SampleFormat::Float, one},
                                                             {"diffuse.R", SampleFormat::Float, grey},
                                                             {"diffuse.G", SampleFormat::Float, grey},
                                                             {"diffuse.B", SampleFormat::Float, grey}});
  // Z is 0 everywhere, so a render that took it for the picture would come out black and fail the
  // ramp check.
  const std::string depthBeside = texture("depth.exr", {{"Z", SampleFormat::Float, dark},
                                                        {"diffuse.R", SampleFormat::Float, grey},
                                                        {"diffuse.G", SampleFormat::Float, grey},
                                                        {"diffuse.B", SampleFormat::Float, grey}});
  // The first layer is black and the second holds the ramp, so the picture shows which of them was
  // taken.
  const std::string two = texture("two.exr", {{"diffuse.R", SampleFormat::Float, dark},
                                              {"diffuse.G", SampleFormat::Float, dark},
                                              {"diffuse.B", SampleFormat::Float, dark},
                                              {"spec.R", SampleFormat::Float, grey},
                                              {"spec.G", SampleFormat::Float, grey},
                                              {"spec.B", SampleFormat::Float, grey}});
  struct Case {
    std::string texture;
    std::vector<std::string> options;
  };
  // A channel that stands alone is used as grey, whether its name is Y or Z. With "spec.G" the
  // user makes a single channel the picture in the same way. An A outside the layer, as in
  // diffuse-a.exr, does not stop the one colour layer from being found.
  const Case good[] = {
      {luminance, {}},
      {unnamed, {}},
      {diffuse, {}},
      {unnamedAlpha, {}},
      {two, {"--texture-channels", "spec"}},
      {two, {"--texture-channels", "spec.R,spec.G,spec.B"}},
      {two, {"--texture-channels", "spec.G"}},
      {depthBeside, {"--texture-channels", "diffuse"}},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.texture + (c.options.empty() ? "" : " " + c.options[1]));
    const std::string out = dir / "out.exr";
    const RunResult r = Velund(Render(uv, c.texture, out, c.options));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ShowsTheRamp(out));
  }
  // Two layers and no choice: the frame fails, naming the layers and the option.
  const std::string out = dir / "out.exr";
  // The loop above left a good picture here. Without removing it the check that no file was
  // written would fail for the wrong reason.
  std::filesystem::remove(out);
  const RunResult r = Velund(Render(uv, two, out, {}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velund: '" + two +
                       "': no R, G, B channels; layers found: diffuse (R, G, B), spec (R, G, B); choose one with "
                       "--texture-channels LAYER\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  // A lone channel beside a layer is no grey image: the choice is the user's.
  const RunResult depth = Velund(Render(uv, depthBeside, out, {}));
  // Unlike the plain A beside diffuse, which was accepted above, a Z beside it makes the tool ask.
  // The same file rendered well in the loop once the layer was named.
  EXPECT_EQ(depth.code, 1);
  EXPECT_NE(depth.err.find("layers found: (no layer) (Z), diffuse (R, G, B)"), std::string::npos) << depth.err;
}

// A UV pass of full coverage whose mask is in `mask`.
std::string WriteUv(const TempDir& dir, const std::string& name, const std::vector<float>& mask) {
  const Planes p;
  const std::string path = dir / name;
  // U and V cover the ramp as usual, so the mask alone decides whether the frame shows anything.
  WriteExrPlanes(path, W, H,
                 {{"R", SampleFormat::Float, p.u}, {"G", SampleFormat::Float, p.v}, {"B", SampleFormat::Float, mask}});
  return path;
}

TEST(InputChoice, BlankFramesAreNamedAndStrictFailsThem) {
  TempDir dir;
  const Planes p;
  const std::string ramp = WriteRamp(dir);
  const std::string good = WriteUv(dir, "good.exr", p.one);
  const std::string stMap = WriteUv(dir, "stmap.exr", p.zero);  // B = 0, as ST maps have it
  // The tool's own clean-UV output: U, V, B = 0 and the coverage in alpha.
  const std::string cleanUv = dir / "clean-uv.exr";
  // Takes the tool's own output as the next input: its B is 0, so the default mask finds nothing,
  // while the alpha still has the coverage.
  ASSERT_EQ(Velund(Render(good, ramp, cleanUv, {"--output", "clean-uv", "--straight"})).code, 0);
  std::vector<unsigned> pngUv;
  for (std::size_t i = 0; i < N; ++i) {
    // U is rounded to 8 bits, V is about one half, and mask and alpha are full. The pixels alone
    // would give a picture; the frame is blank because the route wants named channels, which a PNG
    // does not have.
    for (unsigned c : {static_cast<unsigned>(std::lround(p.u[i] * 255)), 128u, 255u, 255u}) pngUv.push_back(c);
  }
  const std::string png = dir / "uv.png";
  clitest::WriteIntegerImage(png, W, H, pngUv, false);

  struct Case {
    std::string uv;
    std::vector<std::string> options;
    const char* cause;
  };
  // Each row is a different way to a blank frame. The hint to try --mask-from alpha belongs to the
  // file that has an alpha channel. With diag-uv the empty pixels are not transparent but have the
  // fallback colour, so the wording changes.
  const Case cases[] = {
      {stMap, {}, "blank (all transparent): no usable mask: B is 0 or not a finite number everywhere"},
      {cleanUv,
       {},
       "blank (all transparent): no usable mask: B is 0 or not a finite number everywhere (try --mask-from alpha)"},
      {png, {}, "blank (all transparent): the EXR route on a PNG file, which has no auxiliary channels"},
      {good,
       {"--u-min", "0.5", "--u-max", "0.5"},
       "blank (all transparent): an empty UV range (--u-min equals --u-max)"},
      {png, {"--output", "diag-uv"}, "blank (all fallback colour): the EXR route on a PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string out = dir / "out.exr";
    // Removed before each run, so that a file found afterwards was written by that run.
    std::filesystem::remove(out);
    const RunResult r = Velund(Render(c.uv, ramp, out, c.options));
    // Without --strict a blank frame is still a success: the file is written and the cause is only
    // a warning.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("velund: warning: the output is " + std::string(c.cause)), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out));

    std::vector<std::string> strict = c.options;
    strict.push_back("--strict");
    std::filesystem::remove(out);
    const RunResult s = Velund(Render(c.uv, ramp, out, strict));
    EXPECT_EQ(s.code, 1) << s.err;
    // With --strict the same cause is reported as an error, without the word "warning", and no
    // file is left.
    EXPECT_NE(s.err.find("velund: the output is " + std::string(c.cause)), std::string::npos) << s.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The suggestion works.
  const std::string out = dir / "out.exr";
  // Because of --strict, exit code 0 already proves that the frame is no longer blank.
  ASSERT_EQ(Velund(Render(cleanUv, ramp, out, {"--mask-from", "alpha", "--strict"})).code, 0);
  EXPECT_TRUE(ShowsTheRamp(out));

  // In a sequence: one line naming the blank frames; --strict fails just those.
  for (const int frame : {1, 2, 3, 4}) {
    // Frames 2 and 3 get the map without a mask, frames 1 and 4 the good pass, so good frames lie
    // on both sides of the blank ones.
    std::filesystem::copy_file(frame == 2 || frame == 3 ? stMap : good,
                               dir / ("shot." + std::to_string(frame) + ".exr"));
  }
  const std::string outDir = dir / "seq";
  std::filesystem::create_directory(outDir);
  const RunResult seq = Velund(Render(dir / "shot.#.exr", ramp, outDir + "/o.#.exr", {"--frames", "1-4"}));
  EXPECT_EQ(seq.code, 0) << seq.err;
  // One line stands for both blank frames. Two neighbours are listed as "2, 3", since the short
  // form with a dash starts at three.
  EXPECT_EQ(seq.err,
            "velund: warning: frames 2, 3 are blank (all transparent): no usable mask: B is 0 or not a finite number "
            "everywhere\n");
  // Cleared so that the checks after the strict run do not see the files of the run before.
  std::filesystem::remove_all(outDir);
  std::filesystem::create_directory(outDir);
  const RunResult strict =
      Velund(Render(dir / "shot.#.exr", ramp, outDir + "/o.#.exr", {"--frames", "1-4", "--strict"}));
  EXPECT_EQ(strict.code, 1) << strict.err;
  EXPECT_NE(strict.err.find("velund: 2 of 4 frames failed: 2, 3\n"), std::string::npos) << strict.err;
  EXPECT_TRUE(std::filesystem::exists(outDir + "/o.1.exr"));
  EXPECT_FALSE(std::filesystem::exists(outDir + "/o.2.exr"));
  // Frame 4 comes after the failed ones and is still written: a failed frame does not end the
  // sequence.
  EXPECT_TRUE(std::filesystem::exists(outDir + "/o.4.exr"));
}

TEST(InputChoice, BlankFrameListsJoinRuns) {
  // Three or more frames in a row become a range, while two stay separate: 1001, 1002, 1003 and
  // 1005 give "1001-1003, 1005". A range may begin below zero, as "-2-0" does. The list is taken
  // in the order given and not sorted, so 3, 1, 2 has no run of three.
  const std::pair<std::vector<int>, const char*> cases[] = {
      {{}, ""},
      {{7}, "7"},
      {{1, 2}, "1, 2"},
      {{1001, 1002, 1003, 1005}, "1001-1003, 1005"},
      {{-2, -1, 0, 4, 6, 7, 8}, "-2-0, 4, 6-8"},
      {{3, 1, 2}, "3, 1, 2"},
  };
  for (const auto& [frames, text] : cases) EXPECT_EQ(DescribeFrameList(frames), text);
}

TEST(InputChoice, StillInputsAreReadOncePerSequence) {
  TempDir dir;
  const Planes p;
  const std::string ramp = WriteRamp(dir);
  for (const int frame : {1, 2, 3}) WriteUv(dir, "uv." + std::to_string(frame) + ".exr", p.one);
  const std::string glare = dir / "glare.exr";
  // A black and fully transparent glare in the size of the picture adds nothing, so the ramp can
  // still be checked while the file has to be read.
  WriteExrPlanes(glare, W, H,
                 {{"R", SampleFormat::Float, p.zero},
                  {"G", SampleFormat::Float, p.zero},
                  {"B", SampleFormat::Float, p.zero},
                  {"A", SampleFormat::Float, p.zero}});
  // The counter goes on through the whole test process, so what counts is the difference across
  // this one run.
  const long before = InputFilesRead();
  const RunResult r = Velund(
      Render(dir / "uv.#.exr", ramp, dir / "o.#.exr", {"--frames", "1-3", "--glare", glare, "--glare-amount", "50"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // 5 reads in all. Reading the two stills again for each frame would make it 9.
  EXPECT_EQ(InputFilesRead() - before, 3 + 1 + 1);  // every UV frame, the texture once, the glare once
  for (const int frame : {1, 2, 3}) EXPECT_TRUE(ShowsTheRamp(dir / ("o." + std::to_string(frame) + ".exr")));
}

// The texture is read beside the UV pass; a frame whose UV pass fails keeps
// nothing of that read, so the texture's lines come with the frame that
// takes it, as when the files are read in turn.
TEST(InputChoice, AFrameWhoseUvPassFailsTakesNothingElseOfItsFiles) {
  TempDir dir;
  const Planes p;
  // The name is right but the content is no image, so frame 1 fails while its UV pass is read.
  std::ofstream(dir / "uv.1.exr") << "not an image";
  WriteUv(dir, "uv.2.exr", p.one);
  std::vector<float> withNan(W, 0.5f);
  // One bad texel in all three colour channels still counts as one pixel in the warning.
  withNan[3] = std::numeric_limits<float>::quiet_NaN();
  const std::string nanTexture = dir / "nan.exr";
  WriteExrPlanes(
      nanTexture, W, 1,
      {{"R", SampleFormat::Float, withNan}, {"G", SampleFormat::Float, withNan}, {"B", SampleFormat::Float, withNan}});
  const RunResult r = Velund(Render(dir / "uv.#.exr", nanTexture, dir / "o.#.exr", {"--frames", "1-2"}));
  EXPECT_EQ(r.code, 1) << r.err;
  const std::size_t failure = r.err.find("velund: frame 1: ");
  const std::size_t warning = r.err.find("has NaN or infinite samples in 1 pixel");
  ASSERT_NE(failure, std::string::npos) << r.err;
  ASSERT_NE(warning, std::string::npos) << r.err;
  // The order in the output shows which frame the warning belongs to: it must come after the
  // failure of frame 1, together with frame 2, which really uses the texture.
  EXPECT_LT(failure, warning) << r.err;
  // The search starts 8 characters on, just past "has NaN ", so it finds a second mention and not
  // the same one.
  EXPECT_EQ(r.err.find("NaN", warning + 8), std::string::npos) << r.err;  // once
  EXPECT_TRUE(std::filesystem::exists(dir / "o.2.exr"));
}

TEST(InputChoice, InputWarningsAreSaidOncePerSequence) {
  TempDir dir;
  const Planes p;
  const std::string ramp = WriteRamp(dir);
  const std::string half = dir / "half.exr";
  // The usual values, but stored as half, which is enough to bring the precision warning.
  WriteExrPlanes(half, W, H,
                 {{"R", SampleFormat::Half, p.u}, {"G", SampleFormat::Half, p.v}, {"B", SampleFormat::Half, p.one}});
  std::vector<unsigned> straight;  // straight PNG whose alpha is partial in places
  for (std::size_t i = 0; i < N; ++i) {
    // Codes up to 65535 for a 16-bit file. Only the first pixel has partial alpha, about one half,
    // and that is enough to make straight and multiplied colour differ.
    for (unsigned c : {static_cast<unsigned>(std::lround(p.u[i] * 65535)), 32768u, 65535u, i == 0 ? 32768u : 65535u}) {
      straight.push_back(c);
    }
  }
  const std::string png = dir / "straight.png";
  clitest::WriteIntegerImage(png, W, H, straight, true);
  const std::string good = WriteUv(dir, "good.exr", p.one);
  const std::string smallGlare = dir / "glare.exr";
  // A glare of 4 x 1 pixels against a picture of 16 x 2, to bring the warning about sizes.
  WriteExrPlanes(smallGlare, 4, 1,
                 {{"R", SampleFormat::Float, {0, 0, 0, 0}},
                  {"G", SampleFormat::Float, {0, 0, 0, 0}},
                  {"B", SampleFormat::Float, {0, 0, 0, 0}},
                  {"A", SampleFormat::Float, {0, 0, 0, 0}}});
  std::vector<float> withNan(W, 0.5f);
  withNan[3] = std::numeric_limits<float>::quiet_NaN();
  const std::string nanTexture = dir / "nan.exr";
  WriteExrPlanes(
      nanTexture, W, 1,
      {{"R", SampleFormat::Float, withNan}, {"G", SampleFormat::Float, withNan}, {"B", SampleFormat::Float, withNan}});
  // Tiling UVs (U from 0 to 3) and a UDIM-style tile (U from 1 to 2).
  std::vector<float> tiling(N), udim(N);
  for (std::size_t i = 0; i < N; ++i) {
    // U above 1.25 is out of reach for the effect. 3 (x + 0.5) / 16 passes it from x = 7 on, which
    // is 9 pixels in each row and 18 of the 32.
    tiling[i] = 3.0f * p.u[i];
    // 1 + (x + 0.5) / 16 passes 1.25 from x = 4 on, which is 12 pixels in each row and 24 of the
    // 32.
    udim[i] = 1.0f + p.u[i];
  }
  const std::string tilingUv = dir / "tiling.exr";
  WriteExrPlanes(tilingUv, W, H,
                 {{"R", SampleFormat::Float, tiling},
                  {"G", SampleFormat::Float, p.v},
                  {"B", SampleFormat::Float, p.one}});
  const std::string udimUv = dir / "udim.exr";
  WriteExrPlanes(udimUv, W, H,
                 {{"R", SampleFormat::Float, udim},
                  {"G", SampleFormat::Float, p.v},
                  {"B", SampleFormat::Float, p.one}});
  // An additive glow: colour under zero alpha in three texels.
  std::vector<float> glowColour(W, 0.5f), glowAlpha(W, 1.0f);
  for (const std::size_t x : {2u, 3u, 9u}) glowAlpha[x] = 0.0f;
  const std::string glow = dir / "glow.exr";
  WriteExrPlanes(glow, W, 1,
                 {{"R", SampleFormat::Float, glowColour},
                  {"G", SampleFormat::Float, glowColour},
                  {"B", SampleFormat::Float, glowColour},
                  {"A", SampleFormat::Float, glowAlpha}});
  const std::string fullGlare = dir / "full-glare.exr";
  // This glare is bright and fits the picture. It adds nothing only because its case leaves
  // --glare-amount out.
  WriteExrPlanes(fullGlare, W, H,
                 {{"R", SampleFormat::Float, p.one},
                  {"G", SampleFormat::Float, p.one},
                  {"B", SampleFormat::Float, p.one}});
  struct Case {
    std::string uvFile;
    std::string texture;
    std::vector<std::string> options;
    std::string warning;
  };
  // Each row brings exactly one warning. Where the text ends in a line break the whole line is
  // checked, elsewhere just its beginning.
  const Case cases[] = {
      {half, ramp, {}, "'" + half + "': the UV pass is half float"},
      {png,
       ramp,
       {"--uv-source", "pixels"},
       "'" + png + "' is marked straight (unassociated alpha) but \"UV is premultiplied\" is on"},
      {good,
       ramp,
       {"--glare", smallGlare, "--glare-amount", "50"},
       "'" + smallGlare + "' is 4 x 1 but the UV pass's picture is 16 x 2"},
      {good, ramp, {"--glare", fullGlare}, "--glare '" + fullGlare + "' adds nothing: \"Glare amount\" is 0"},
      {tilingUv,
       ramp,
       {},
       "'" + tilingUv + "': 18 of 32 covered pixels have U or V outside -0.25 .. 1.25 (tiling UVs or UDIM tiles); "
                        "the effect clamps them to that range before the U/V ranges apply, so --u-min/--u-max cannot "
                        "select a tile beyond it\n"},
      {udimUv, ramp, {"--u-min", "1", "--u-max", "2", "--uv-source", "pixels"}, "'" + udimUv + "': 24 of 32 covered"},
      {good, glow, {}, "'" + glow + "': the texture has colour under zero alpha in 3 pixels (additive light such as "
                       "glows); the host's layer holds straight colour, so it is dropped\n"},
      {good, glow, {"--depth", "16"}, "'" + glow + "': the texture has colour under zero alpha in 3 pixels"},
      {good,
       ramp,
       {"--uv-source", "pixels", "--depth", "8"},
       "'" + good + "': the UV pass is float but --depth 8 hands the layer's pixels to the effect as 8-bit, so U and "
                    "V are quantised to 1/255 steps (--depth 16 or 32 keeps them)\n"},
      {half, ramp, {"--uv-source", "pixels", "--depth", "8"}, "'" + half + "': the UV pass is half float but --depth 8"},
      {good, nanTexture, {}, "'" + nanTexture + "': the texture has NaN or infinite samples in 1 pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // The sequence's frames keep the UV file's own extension.
    const std::string ext = std::filesystem::path(c.uvFile).extension().string();
    for (const int frame : {1, 2, 3}) {
      // The names are used again for each case, so the copies must be allowed to replace those of
      // the case before.
      std::filesystem::copy_file(c.uvFile, dir / ("seq." + std::to_string(frame) + ext),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--frames", "1-3"});
    const RunResult r = Velund(Render(dir / ("seq.#" + ext), c.texture, dir / "o.#.exr", options));
    ASSERT_EQ(r.code, 0) << r.err;
    // The frame's own file name is in the line; the line comes once.
    std::string expected = c.warning;
    const std::string first = dir / ("seq.1" + ext);
    // The table names the original UV file, but the tool reads the copies, so the first copy's
    // name takes its place. Warnings about a texture or a glare do not contain that name and stay
    // as they are.
    if (expected.find(c.uvFile) != std::string::npos) expected.replace(expected.find(c.uvFile), c.uvFile.size(), first);
    EXPECT_NE(r.err.find("velund: warning: " + expected), std::string::npos) << r.err;
    // One line break for three frames: the warning is not repeated, and no other one joins it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A PNG UV pass is straight by its format: with "UV is premultiplied" off, as
// the README's example gives it, its soft edge maps the texel under it and
// nothing is said.
TEST(InputChoice, AStraightPngUvPassWithItsFlagMapsItsSoftEdgeQuietly) {
  TempDir dir;
  const Planes p;
  const std::string ramp = WriteRamp(dir);
  std::vector<unsigned> straight;
  for (std::size_t i = 0; i < N; ++i) {
    // Pixel 5 has half alpha while its U keeps the full value of texel 5, which is what straight
    // colour means.
    for (unsigned c : {static_cast<unsigned>(std::lround(p.u[i] * 65535)), 32768u, 65535u, i == 5 ? 32768u : 65535u}) {
      straight.push_back(c);
    }
  }
  const std::string png = dir / "uv_pass.png";
  clitest::WriteIntegerImage(png, W, H, straight, true);
  const std::string out = dir / "out.exr";
  const std::vector<std::string> readme = {"--uv-source", "pixels", "--mask-from", "alpha", "--depth", "16", "--straight"};
  std::vector<std::string> off = readme;
  // The two runs below differ in this one option.
  off.insert(off.end(), {"--uv-premultiplied", "off"});
  const RunResult r = Velund(Render(png, ramp, out, off));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const ImageData image = LoadImageFile(out);
  // The output is straight too, so the texel keeps its full value and the half coverage shows in
  // alpha alone.
  EXPECT_NEAR(image.rgba[0][5] * 255.0f / 16.0f, 5.0f, 0.01f);  // texel 5, under half coverage
  EXPECT_NEAR(image.rgba[3][5], 0.5f, 0.001f);
  // Left on, the edge's U is divided by its coverage: another texel, and a warning.
  const RunResult on = Velund(Render(png, ramp, out, readme));
  ASSERT_EQ(on.code, 0) << on.err;
  EXPECT_NE(on.err.find("\"UV is premultiplied\" is on"), std::string::npos) << on.err;
  // Pixel 5 has U = 5.5 / 16 = 0.34375. Divided by an alpha of one half it becomes 0.6875, near
  // texel 11, so the result is well over one texel off.
  EXPECT_GT(std::fabs(LoadImageFile(out).rgba[0][5] * 255.0f / 16.0f - 5.0f), 1.0f);
}

TEST(InputChoice, PixelLimitsStateTheNumbers) {
  TempDir dir;
  // A display window of 16384 x 16384 over one stored pixel: the header alone asks for the memory.
  OIIO::ImageSpec spec(1, 1, 3, OIIO::TypeDesc::FLOAT);
  // 16384 * 16384 * 3 is 805306368 samples for a file of a few bytes. The size has to be refused
  // from the header, before memory is taken for it.
  spec.full_width = 16384;
  spec.full_height = 16384;
  const std::string path = dir / "huge.exr";
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec));
  const float pixel[3] = {0, 0, 0};
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixel));
  ASSERT_TRUE(out->close());
  const RunResult r = Velund({"info", path});
  EXPECT_EQ(r.code, 1);
  // The limit is written from MaxImageSamples, so the test keeps up if the constant is changed, as
  // long as this image stays above it.
  EXPECT_EQ(r.err, "velund: cannot read '" + path + "': 16384 x 16384 with 3 channels is over the limit of " +
                       std::to_string(MaxImageSamples) + " samples\n");
}

}  // namespace
