// Colour management end to end: what each input's colour space is taken as,
// the numbers a conversion must give, the config's sources and the names'
// errors, and what must stay bit for bit as stored (the UV pass, float files
// in the working space, data outputs).
#include <stdlib.h>

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "cli/ColourConfig.h"
#include "cli/ImageFile.h"

namespace {

using clitest::RunResult;
using clitest::TempDir;
using clitest::Velund;

// A UV pass whose pixel x shows texel x of a texture `n` texels wide, one row.
std::string WriteRowUv(const TempDir& dir, int n) {
  // One row means its centre sits at V (0 + 0.5) / 1 = 0.5, so V is constant and U alone chooses
  // the texel.
  std::vector<float> u(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n), 0.5f),
      one(static_cast<std::size_t>(n), 1.0f);
  // U points at texel centres: for n = 4 it is 0.125, 0.375, 0.625 and 0.875. Each lies half a
  // texel from its neighbours, so float rounding cannot tip a nearest lookup into the wrong texel.
  for (int x = 0; x < n; ++x) u[static_cast<std::size_t>(x)] = (static_cast<float>(x) + 0.5f) / static_cast<float>(n);
  const std::string path = dir / "uv.exr";
  WriteExrPlanes(path, n, 1, {{"R", SampleFormat::Float, u}, {"G", SampleFormat::Float, v}, {"B", SampleFormat::Float, one}});
  return path;
}

// Grey texels of the given codes, opaque.
std::string WriteGreyCodes(const TempDir& dir, const std::string& name, const std::vector<unsigned>& codes,
                           bool sixteen) {
  std::vector<unsigned> rgba;
  for (const unsigned c : codes) {
    // Samples are interleaved as R, G, B, A. Opaque is the top code of the chosen depth, so alpha
    // must change with the depth: 255 in a 16-bit file would be nearly transparent.
    for (unsigned k : {c, c, c, sixteen ? 65535u : 255u}) rgba.push_back(k);
  }
  const std::string path = dir / name;
  clitest::WriteIntegerImage(path, static_cast<int>(codes.size()), 1, rgba, sixteen);
  return path;
}

// Builds a render command whose output can be checked texel by texel. Nearest filtering with one
// sample keeps neighbouring texels from being mixed, so with WriteRowUv's pass output pixel x
// carries the colour of texel x. Tests of filtered output need their own argument list, as the
// last test here has.
std::vector<std::string> RenderArgs(const std::string& uv, const std::string& texture, const std::string& out,
                                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"render", "--uv", uv, "--texture", texture, "-o", out, "--quiet",
                                   "--filter", "nearest", "--samples", "1", "--threads", "2"};
  for (const std::string& a : clitest::ModuleArgs()) args.push_back(a);
  // `extra` was taken by value, so its strings can be moved out without touching the caller's
  // list. They go last, after the fixed options.
  for (std::string& a : extra) args.push_back(std::move(a));
  return args;
}

// The standard sRGB curve, encoded value to linear light.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Returns the first of the image's separate channel planes. The images given to it here are one
// row high and grey, so index x is pixel x and red stands for the other two colours.
std::vector<float> RedRow(const std::string& path) {
  const ImageData image = LoadImageFile(path);
  return image.rgba[0];
}

// Compares the decoded RGBA planes, not the file bytes, so headers may differ. Comparing memory is
// stricter than comparing floats: 0.0 and -0.0 count as different, while a NaN equals another with
// the same bits.
bool SamePixels(const std::string& a, const std::string& b) {
  const ImageData x = LoadImageFile(a), y = LoadImageFile(b);
  if (x.width != y.width || x.height != y.height) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    // The sizes must agree before the memory comparison, which takes its length from x alone and
    // would otherwise read past a shorter plane of y.
    if (x.rgba[k].size() != y.rgba[k].size()) return false;
    if (std::memcmp(x.rgba[k].data(), y.rgba[k].data(), x.rgba[k].size() * sizeof(float)) != 0) return false;
  }
  return true;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the text can be read back by the very next line.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A config of two spaces: linear light and a pure square curve ("gamma2").
const char* const kSquareConfig = R"(ocio_profile_version: 2
roles:
  default: raw
  reference: lin
  scene_linear: lin
  data: raw
file_rules:
  - !<Rule> {name: Default, colorspace: default}
displays:
  screen:
    - !<View> {name: Raw, colorspace: raw}
active_displays: []
active_views: []
colorspaces:
  - !<ColorSpace>
    name: lin
  - !<ColorSpace>
    name: gamma2
    to_scene_reference: !<ExponentTransform> {value: 2}
  - !<ColorSpace>
    name: raw
    isdata: true
)";

// Sets an environment variable for a scope.
struct EnvScope {
  // An own copy of the name, since the destructor needs it after the constructor's pointer may
  // have gone.
  std::string name;
  EnvScope(const char* n, const std::string& value) : name(n) { ::setenv(n, value.c_str(), 1); }
  // Removes the variable and does not put back an earlier value, so two scopes for the same name
  // must not be nested: the inner one would leave the outer one's setting gone.
  ~EnvScope() { ::unsetenv(name.c_str()); }
};

TEST(Colour, IntegerTexturesAreDecodedFromSrgbAndFloatOnesAreLinear) {
  TempDir dir;
  std::vector<unsigned> codes(256);
  for (unsigned c = 0; c < 256; ++c) codes[c] = c;
  const std::string uv = WriteRowUv(dir, 256);
  const std::string png8 = WriteGreyCodes(dir, "label8.png", codes, false);
  std::vector<unsigned> codes16;
  // 257 is 65535 / 255, so the ratio is kept exactly: code 188 becomes 48316, and 48316 / 65535
  // equals 188 / 255. That lets both depths share one table of expected values.
  for (const unsigned c : codes) codes16.push_back(c * 257u);  // the same values at 16 bits
  const std::string png16 = WriteGreyCodes(dir, "label16.png", codes16, true);
  const std::string tif8 = WriteGreyCodes(dir, "label8.tif", codes, false);
  for (const std::string& texture : {png8, png16, tif8}) {
    SCOPED_TRACE(texture);
    const std::string out = dir / "out.exr";
    const RunResult r = Velund(RenderArgs(uv, texture, out));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<float> red = RedRow(out);
    // Stops the test before the loop below can index past a short row.
    ASSERT_EQ(red.size(), 256u);
    // The codes cover both parts of the curve: code 10 (0.0392) is still on the straight part and
    // gives about 0.00304, while code 11 (0.0431) is the first on the power part.
    for (unsigned c = 0; c < 256; ++c) EXPECT_NEAR(red[c], SrgbToLinear(c / 255.0), 2e-6) << "code " << c;
    EXPECT_NEAR(red[188], 0.5029, 1e-4);  // the mid grey artists mean
  }
  // A float texture is in the working space already; data is taken as stored.
  std::vector<float> values(256), one(256, 1.0f);
  // These are the same quotients that the PNG's codes give when taken as stored, so one exact
  // expectation serves the float file and both PNG cases below.
  for (unsigned c = 0; c < 256; ++c) values[c] = static_cast<float>(c) / 255.0f;
  const std::string exr = dir / "label.exr";
  WriteExrPlanes(exr, 256, 1, {{"R", SampleFormat::Float, values}, {"G", SampleFormat::Float, values},
                               {"B", SampleFormat::Float, values}, {"A", SampleFormat::Float, one}});
  for (const auto& [texture, extra] : {std::pair<std::string, std::vector<std::string>>{exr, {}},
                                       {png8, {"--texture-colorspace", "data"}},
                                       {png8, {"--texture-colorspace", "Raw"}}}) {
    const std::string out = dir / "out.exr";
    const RunResult r = Velund(RenderArgs(uv, texture, out, extra));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<float> red = RedRow(out);
    // Exact equality is intended, as no curve may be applied here. Code 188 must stay 0.737 and
    // not become the 0.503 of the sRGB decoding.
    for (unsigned c = 0; c < 256; ++c) EXPECT_EQ(red[c], static_cast<float>(c) / 255.0f) << texture << " code " << c;
  }
  // A named curve: Rec.709's camera curve.
  const std::string out = dir / "out.exr";
  const RunResult r = Velund(RenderArgs(uv, png8, out, {"--texture-colorspace", "rec709"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<float> red = RedRow(out);
  for (unsigned c = 0; c < 256; ++c) {
    const double v = c / 255.0;
    // Below the break the curve's linear part joins the power part where they
    // meet, a slope a little off BT.709's rounded 4.5.
    const double linear = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
    // Codes 0 to 20 fall under the 0.081 break (20 / 255 is 0.0784) and get the looser tolerance,
    // because the expected value uses the rounded slope. From code 21 (0.0824) on, the power part
    // must match closely.
    EXPECT_NEAR(red[c], linear, v < 0.081 ? 1e-4 : 2e-6) << "code " << c;
  }
}

TEST(Colour, TheFilesOwnTagWins) {
  TempDir dir;
  const std::string uv = WriteRowUv(dir, 2);
  // A PNG whose gAMA chunk says linear light.
  const std::string png = dir / "linear.png";
  {
    OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeDesc::UINT8);
    // The tag has to be set on the spec before the file is opened, since the writer takes the
    // header from the spec.
    spec.attribute("oiio:ColorSpace", "linear");
    const unsigned char pixels[8] = {188, 188, 188, 255, 64, 64, 64, 255};
    auto output = OIIO::ImageOutput::create(png);
    // The chain stops at the first failure, so a writer that could not be created is never
    // dereferenced.
    ASSERT_TRUE(output && output->open(png, spec) && output->write_image(OIIO::TypeDesc::UINT8, pixels));
    // Closing finishes the PNG, which the render below opens by its path.
    output->close();
  }
  const std::string out = dir / "out.exr";
  const RunResult r = Velund(RenderArgs(uv, png, out));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<float> red = RedRow(out);
  // With the tag ignored, an 8-bit PNG would be decoded as sRGB and 188 would come out near 0.503
  // instead of 0.737.
  EXPECT_EQ(red[0], 188.0f / 255.0f);
  EXPECT_EQ(red[1], 64.0f / 255.0f);
  const RunResult info = Velund({"info", png});
  EXPECT_NE(info.out.find("colour space as a texture or glare: 'Linear Rec.709 (sRGB)' (the file's colour-space tag"),
            std::string::npos)
      << info.out;
}

TEST(Colour, AnSrgbPngComesBackWithinOneCode) {
  TempDir dir;
  std::vector<unsigned> codes(256);
  for (unsigned c = 0; c < 256; ++c) codes[c] = c;
  const std::string uv = WriteRowUv(dir, 256);
  const std::string png8 = WriteGreyCodes(dir, "label8.png", codes, false);
  // Filtered in linear light at float depth, written as a 16-bit sRGB PNG.
  const std::string out = dir / "out.png";
  const RunResult r = Velund(RenderArgs(uv, png8, out));
  ASSERT_EQ(r.code, 0) << r.err;
  const ImageData image = LoadImageFile(out);
  // The loops below scale by 65535, which is right for 16-bit output alone, so the format is
  // settled first.
  ASSERT_EQ(image.channels[0].format, SampleFormat::UInt16);
  for (unsigned c = 0; c < 256; ++c) {
    // Loading gives code / 65535 as a float, so scaling and rounding recover the stored integer.
    // The ideal result for 8-bit code c is c * 257, for example 48316 for 188.
    const long code16 = std::lround(image.rgba[0][c] * 65535.0);
    // The product is cast to long before the subtraction. Left unsigned, a result one code too low
    // could wrap to a huge number instead of giving -1.
    EXPECT_LE(std::labs(code16 - static_cast<long>(c * 257)), 1) << "code " << c;
    EXPECT_EQ(image.rgba[3][c], 1.0f);
  }
  // A 16-bit sRGB PNG through linear back to 16 bits, within one code too.
  std::vector<unsigned> codes16(256);
  // Runs from 7 to 255 * 251 + 7 = 64012, inside the 16-bit range. It reaches codes that lie
  // between the widened 8-bit ones, such as 258, which the first half of the test cannot try.
  // There are again 256 texels, so the same UV pass fits.
  for (unsigned i = 0; i < 256; ++i) codes16[i] = i * 251u + 7u;
  const std::string png16 = WriteGreyCodes(dir, "label16.png", codes16, true);
  const RunResult r16 = Velund(RenderArgs(uv, png16, out));
  ASSERT_EQ(r16.code, 0) << r16.err;
  const ImageData back = LoadImageFile(out);
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_LE(std::labs(std::lround(back.rgba[0][i] * 65535.0) - static_cast<long>(codes16[i])), 1) << i;
  }
}

TEST(Colour, TheGlareIsConvertedLikeTheTexture) {
  TempDir dir;
  const std::string uv = WriteRowUv(dir, 4);
  // A black texture adds no light of its own, so what shows in the two renders comes from the
  // glare.
  const std::string black = WriteGreyCodes(dir, "black.png", {0, 0, 0, 0}, false);
  const std::string glarePng = WriteGreyCodes(dir, "glare.png", {0, 64, 188, 255}, false);
  // The linear values of the glare's codes, as the texture route decodes them.
  const std::string decoded = dir / "decoded.exr";
  // The decoded values come from the program itself, not from a formula, so the comparison below
  // can ask for equal bits. Whether the decoding is right is checked by the first test.
  ASSERT_EQ(Velund(RenderArgs(uv, glarePng, decoded)).code, 0);
  const std::vector<float> linear = RedRow(decoded);
  const std::string glareExr = dir / "glare.exr";
  // Stored as 32-bit float, so the values read back are the ones rendered, without rounding. An
  // untagged float EXR is already in the working space and gets no second decoding.
  WriteExrPlanes(glareExr, 4, 1, {{"R", SampleFormat::Float, linear}, {"G", SampleFormat::Float, linear},
                                  {"B", SampleFormat::Float, linear}, {"A", SampleFormat::Float, {1, 1, 1, 1}}});
  const std::string fromPng = dir / "a.exr", fromExr = dir / "b.exr";
  ASSERT_EQ(Velund(RenderArgs(uv, black, fromPng, {"--glare", glarePng, "--glare-amount", "50"})).code, 0);
  ASSERT_EQ(Velund(RenderArgs(uv, black, fromExr, {"--glare", glareExr, "--glare-amount", "50"})).code, 0);
  EXPECT_TRUE(SamePixels(fromPng, fromExr));
  // Pixel 2 holds code 188, about 0.503 in linear light. Without this check, two equally black
  // frames would pass the comparison above.
  EXPECT_GT(RedRow(fromPng)[2], 0.2f);  // the glare is there at all
}

TEST(Colour, DataAndTheWorkingSpaceStayBitForBit) {
  TempDir dir;
  const int n = 8;
  const std::string uvExr = WriteRowUv(dir, n);
  std::vector<float> values(n), one(n, 1.0f);
  for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i) + 0.0123f;
  const std::string exr = dir / "label.exr";
  // Green is stored as half to cover a file of mixed depths. The rounding this brings does no
  // harm, as both runs of a case read the same file.
  WriteExrPlanes(exr, n, 1, {{"R", SampleFormat::Float, values}, {"G", SampleFormat::Half, values},
                             {"B", SampleFormat::Float, values}, {"A", SampleFormat::Float, one}});
  const std::string png = WriteGreyCodes(dir, "label.png", {0, 30, 60, 90, 120, 150, 200, 250}, false);
  // A UV pass as an 8-bit PNG through the pixel route: the UV is never converted.
  std::vector<unsigned> uvCodes;
  for (int x = 0; x < n; ++x) {
    // U is rounded to the nearest 8-bit code: x = 0 gives 0.0625 * 255 = 15.94, stored as 16, and
    // 16 / 255 * 8 is 0.502, still close to the centre of texel 0. An sRGB decoding of these codes
    // would move the lookups to other texels.
    for (unsigned c : {static_cast<unsigned>(std::lround((x + 0.5) / n * 255)), 128u, 255u, 255u}) uvCodes.push_back(c);
  }
  const std::string uvPng = dir / "uv.png";
  clitest::WriteIntegerImage(uvPng, n, 1, uvCodes, false);
  // Declares both ends as data, which rules out a conversion on the way in and on the way out. A
  // default run that matches it has therefore changed nothing either.
  const std::vector<std::string> data = {"--texture-colorspace", "data", "--output-colorspace", "data"};
  struct Case {
    const char* what;
    std::string uv, texture, out;
    std::vector<std::string> options;  // the same with and without `data`
  };
  const Case cases[] = {
      {"float EXR texture onto a float EXR output", uvExr, exr, "o.exr", {}},
      {"UV pass from an 8-bit PNG's pixels", uvPng, exr, "o.exr", {"--uv-source", "pixels", "--uv-premultiplied", "off"}},
      {"the UV diagnostic view into a PNG", uvExr, png, "o.png", {"--output", "diag-uv"}},
      {"the clean UV into a TIFF", uvExr, png, "o.tif", {"--output", "clean-uv", "--depth", "16"}},
  };
  // Renders each case twice, with and without the data options. In the last two the texture is an
  // sRGB PNG and the output an integer file, where a picture would be converted; these outputs
  // show UVs, so the two runs must still agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The prefix goes in front of the name, so both files keep the extension of the case.
    const std::string plain = dir / ("plain-" + c.out), asData = dir / ("data-" + c.out);
    std::vector<std::string> withData = c.options;
    withData.insert(withData.end(), data.begin(), data.end());
    const RunResult a = Velund(RenderArgs(c.uv, c.texture, plain, c.options));
    const RunResult b = Velund(RenderArgs(c.uv, c.texture, asData, withData));
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_TRUE(SamePixels(plain, asData));
  }
}

TEST(Colour, TheConfigComesFromTheOptionThenOcioThenTheBuiltInSet) {
  TempDir dir;
  const std::string uv = WriteRowUv(dir, 2);
  const std::string png = WriteGreyCodes(dir, "label.png", {128, 255}, false);
  const std::string config = dir / "square.ocio";
  WriteText(config, kSquareConfig);
  // The expected value tells the configs apart: code 128 squared is about 0.2520, while the sRGB
  // curve gives about 0.2159.
  const double square = (128.0 / 255.0) * (128.0 / 255.0);
  const std::string out = dir / "out.exr";
  {
    const EnvScope ocio("OCIO", config);
    const RunResult r = Velund(RenderArgs(uv, png, out, {"--texture-colorspace", "gamma2"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NEAR(RedRow(out)[0], square, 1e-6);
    // A config without an sRGB space cannot take an integer file on auto: the frame fails, naming the file.
    const RunResult autoSpace = Velund(RenderArgs(uv, png, out));
    // The config loads, but this input cannot be used with it, so the exit code is 1. An unusable
    // config or an unknown name gives 2, as checked further down.
    EXPECT_EQ(autoSpace.code, 1);
    EXPECT_NE(autoSpace.err.find("'" + png + "' is taken as sRGB, but $OCIO '" + config + "' has no sRGB colour space"),
              std::string::npos)
        << autoSpace.err;
  }
  {
    // The option wins over the environment.
    const EnvScope ocio("OCIO", dir / "missing.ocio");
    // $OCIO points at a file that was never written, so this run can succeed only if the option is
    // used in its place.
    const RunResult r = Velund(RenderArgs(uv, png, out, {"--ocio-config", config, "--texture-colorspace", "gamma2"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NEAR(RedRow(out)[0], square, 1e-6);
    const RunResult missing = Velund(RenderArgs(uv, png, out));
    EXPECT_EQ(missing.code, 2);
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with this text. What follows it is left open, as the reason may vary.
    EXPECT_EQ(missing.err.rfind("velund: $OCIO '" + dir / "missing.ocio" + "': not a usable OpenColorIO config", 0), 0u)
        << missing.err;
    // The first newline must be the last character, which makes the message a single line. An
    // empty message would satisfy this too, since npos equals 0 - 1, but the check above already
    // fails on that.
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << missing.err;
  }
  // Without either: the built-in set, whose roles are names too.
  const RunResult r = Velund(RenderArgs(uv, png, out, {"--working-colorspace", "scene_linear", "--output-colorspace",
                                                       "scene_linear", "--texture-colorspace", "sRGB - Texture"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // Both environment scopes have ended, so $OCIO is unset here. The sRGB value of about 0.2159,
  // not the 0.2520 of the square config, shows that the built-in set was used.
  EXPECT_NEAR(RedRow(out)[0], SrgbToLinear(128.0 / 255.0), 2e-6);
}

TEST(Colour, UnknownNamesAreUsageErrorsNamingTheSpaces) {
  TempDir dir;
  const std::string uv = WriteRowUv(dir, 2);
  const std::string png = WriteGreyCodes(dir, "label.png", {128, 255}, false);
  // The four options share one form of message, in which just the option's name changes.
  for (const char* option : {"--working-colorspace", "--texture-colorspace", "--glare-colorspace", "--output-colorspace"}) {
    SCOPED_TRACE(option);
    const RunResult r = Velund(RenderArgs(uv, png, dir / "out.exr", {option, "ACEScg"}));
    EXPECT_EQ(r.code, 2);
    // The whole text is compared, including the list of spaces and its order, so adding, renaming
    // or reordering a built-in space means changing this line.
    EXPECT_EQ(r.err, std::string("velund: ") + option +
                         " 'ACEScg': the built-in config has no such colour space or role (it has 'Linear Rec.709 "
                         "(sRGB)', 'sRGB', 'Rec.709', 'Raw')\n");
  }
  // The two files are the UV pass and the label written above, so out.exr must not exist after any
  // of the four failures.
  EXPECT_TRUE(dir.Files().size() == 2u) << "nothing written";
}

TEST(Colour, InfoSaysWhichSpaceAFileIsTakenInAndWhy) {
  TempDir dir;
  const std::string uv = WriteRowUv(dir, 2);
  const std::string png = WriteGreyCodes(dir, "label.png", {128, 255}, false);
  const RunResult pngInfo = Velund({"info", png});
  ASSERT_EQ(pngInfo.code, 0) << pngInfo.err;
  // The search text ends with a newline, which pins the end of the line as well as its wording.
  EXPECT_NE(pngInfo.out.find("colour space as a texture or glare: 'sRGB' (8-bit PNG without a colour-space tag), "
                             "converted to the working space\n"),
            std::string::npos)
      << pngInfo.out;
  // The UV pass serves as the untagged float EXR, so one report shows both how it would be read as
  // a texture and how it is read as a UV pass.
  const RunResult exrInfo = Velund({"info", uv});
  EXPECT_NE(exrInfo.out.find("'Linear Rec.709 (sRGB)' (float OpenEXR without a colour-space tag: the working space), "
                             "used as it is\n"),
            std::string::npos)
      << exrInfo.out;
  EXPECT_NE(exrInfo.out.find("as a UV pass: data, never converted\n"), std::string::npos);
  const RunResult help = Velund({"render", "--help"});
  for (const char* option : {"--working-colorspace", "--texture-colorspace", "--glare-colorspace", "--output-colorspace",
                             "--ocio-config"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace

namespace {

// A renderer's multi-layer EXR: the beauty beside the UV layer, as view
// layers name them, with partial coverage at the edge.
std::string WriteViewLayerShot(const TempDir& dir, int w, int h) {
  std::vector<float> beautyR, beautyG, beautyB, beautyA, u, v, a;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The beauty is one flat colour. If it were taken for the UV pass, all pixels would look up
      // the same spot of the texture and the comparison with the hand-picked layer would fail.
      beautyR.push_back(0.8f);
      beautyG.push_back(0.1f);
      beautyB.push_back(0.3f);
      beautyA.push_back(1.0f);
      // The quarter offsets keep the lookups off the texel centres: on the 16-texel label, x = 0
      // of 12 lands at 0.25 / 12 * 16 = 0.33 texels, where a centre would be at 0.5. A filter that
      // blends then has something to blend.
      u.push_back((static_cast<float>(x) + 0.25f) / static_cast<float>(w));
      v.push_back((static_cast<float>(y) + 0.75f) / static_cast<float>(h));
      a.push_back(x == w - 1 ? 0.5f : 1.0f);
    }
  }
  const std::string path = dir / "shot.exr";
  WriteExrPlanes(path, w, h,
                 {{"ViewLayer.Combined.R", SampleFormat::Half, beautyR}, {"ViewLayer.Combined.G", SampleFormat::Half, beautyG},
                  {"ViewLayer.Combined.B", SampleFormat::Half, beautyB}, {"ViewLayer.Combined.A", SampleFormat::Half, beautyA},
                  {"ViewLayer.UV.U", SampleFormat::Float, u}, {"ViewLayer.UV.V", SampleFormat::Float, v},
                  {"ViewLayer.UV.A", SampleFormat::Float, a}});
  return path;
}

// Renders the same shot twice: once leaving the UV layer and the label's colour space to the
// defaults, once with both settled by hand. Equal bits show that the defaults make exactly those
// two choices.
TEST(Colour, TheDefaultsGiveThePictureOfTheLabelLinearisedAndTheUvLayerPickedByHand) {
  TempDir dir;
  const int w = 12, h = 9;
  const std::string shot = WriteViewLayerShot(dir, w, h);
  // An artist's label: 8-bit sRGB with every kind of code.
  const int tw = 16, th = 16;
  std::vector<unsigned> label;
  for (int i = 0; i < tw * th; ++i) {
    // There are 256 texels, and 1, 7 and 13 are odd, so each colour channel runs through all 256
    // codes once, in its own order. Texel 40, for example, gets 40, 24 and 13.
    for (unsigned c : {static_cast<unsigned>(i % 256), static_cast<unsigned>((i * 7) % 256),
                       static_cast<unsigned>((i * 13 + 5) % 256), 255u})
      label.push_back(c);
  }
  const std::string png = dir / "label.png";
  clitest::WriteIntegerImage(png, tw, th, label, false);
  // The same label linearised by hand: each code through the sRGB colour
  // space's own transform, straight from the library, into a float EXR.
  std::vector<float> planes[4];
  {
    std::istringstream text(BuiltInColourConfigText());
    const OCIO_NAMESPACE::ConstConfigRcPtr config = OCIO_NAMESPACE::Config::CreateFromStream(text);
    // The lossless setting keeps OpenColorIO from trading accuracy for speed. The renders are
    // compared bit for bit, so an approximated curve here could differ in the last place and fail
    // the test.
    const auto cpu = config->getProcessor("sRGB", "scene_linear")
                         ->getOptimizedCPUProcessor(OCIO_NAMESPACE::BIT_DEPTH_F32, OCIO_NAMESPACE::BIT_DEPTH_F32,
                                                    OCIO_NAMESPACE::OPTIMIZATION_LOSSLESS);
    for (int i = 0; i < tw * th; ++i) {
      float rgb[3];
      // The label is interleaved RGBA, hence i * 4 + k. Dividing in float gives the plain 0 to 1
      // value that the transform expects.
      for (int k = 0; k < 3; ++k) rgb[k] = static_cast<float>(label[static_cast<std::size_t>(i * 4 + k)]) / 255.0f;
      cpu->applyRGB(rgb);
      for (int k = 0; k < 3; ++k) planes[k].push_back(rgb[k]);
      // Alpha is coverage, not colour, so it stays out of the transform and is written as 1,
      // matching the label's 255.
      planes[3].push_back(1.0f);
    }
  }
  const std::string linearLabel = dir / "label-linear.exr";
  WriteExrPlanes(linearLabel, tw, th, {{"R", SampleFormat::Float, planes[0]}, {"G", SampleFormat::Float, planes[1]},
                                       {"B", SampleFormat::Float, planes[2]}, {"A", SampleFormat::Float, planes[3]}});
  const std::vector<std::string> byHand = {"--uv-channels", "ViewLayer.UV.U,ViewLayer.UV.V,ViewLayer.UV.A"};
  const std::string defaults = dir / "defaults.exr", handMade = dir / "by-hand.exr";
  // Adds the module arguments alone. RenderArgs would force nearest filtering and one sample,
  // while this test is about what the program does with its own defaults.
  const auto run = [](const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    for (const std::string& a : clitest::ModuleArgs()) all.push_back(a);
    return Velund(all);
  };
  // The plain command line: the UV layer found by its name, the label linearised.
  const RunResult a = run({"render", "--uv", shot, "--texture", png, "-o", defaults, "--quiet"});
  ASSERT_EQ(a.code, 0) << a.err;
  std::vector<std::string> handArgs = {"render", "--uv", shot, "--texture", linearLabel, "-o", handMade, "--quiet"};
  // Naming the channels leaves nothing to be found by layer name, so this run is the reference for
  // the search made in the first one.
  handArgs.insert(handArgs.end(), byHand.begin(), byHand.end());
  const RunResult b = run(handArgs);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_TRUE(SamePixels(defaults, handMade));
}

}  // namespace
