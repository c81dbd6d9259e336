/*
 * Builds the synthetic scenes of the cross-platform comparison and renders one at a time into a
 * tightly packed frame. CrossPlatformScenes lists the settings. RenderScene opens a fresh host for
 * a scene, sends the parameter setup, and lets BuildScene fill the layers and set the parameters
 * by name before the frame is rendered. The order matters: parameters are looked up after setup,
 * and layers are added before they are chosen. Failures return false with a reason in the caller's
 * error string.
 */
#include "tests/windows/SceneFrames.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "sim/SimHost.h"

namespace {

constexpr int kW = 40, kH = 30;    // the UV pass and the output
constexpr int kTW = 96, kTH = 72;  // the texture: minified across most of the frame
constexpr PF_ParamIndex kTextureLayer = 8, kGlareLayer = 31;

// A small integer hash: grain and texture detail without any library function.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
  // Unsigned arithmetic wraps by definition, so the result is the same on every platform. The salt
  // gives each use its own pattern: 1 for U grain, 2 for V grain, 3 for texture detail.
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Keeps the low 16 bits, so the result runs from 0 to 1 with both ends possible.
float Unit(uint32_t h) { return static_cast<float>(h & 0xFFFFu) / 65535.0f; }

// A surface seen at an angle: U spreads out towards the bottom (minified
// there, magnified at the top), V bends, both carry a little grain; a round
// hole with a soft rim shows the coverage. Alpha has a second hole, so that
// a mask from alpha differs from one from blue.
struct UvPixel {
  float u, v, coverage, alpha;
};

// 0 inside the inner radius, 1 from the outer radius on, and a linear ramp between, measured from
// the pixel's centre. With radii 3 and 5.5, a distance of 4.25 gives 1.25 / 2.5 = 0.5.
double Hole(int x, int y, double cx, double cy, double inner, double outer) {
  const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
  const double d = std::sqrt(dx * dx + dy * dy);
  return d < inner ? 0.0 : d < outer ? (d - inner) / (outer - inner) : 1.0;
}

UvPixel UvAt(int x, int y) {
  const double fx = (x + 0.5) / kW, fy = (y + 0.5) / kH;
  // About 0.4 in the top row and 2.9 in the bottom one. U therefore stays near 0.3 to 0.7 at the
  // top but runs from about -0.9 to 1.9 at the bottom, which makes the "Outside the texture"
  // choice visible.
  const double spread = 0.4 + 2.6 * fy * fy;
  double u = 0.5 + (fx - 0.5) * spread;
  double v = 0.05 + 0.9 * fy + 0.15 * fx * (1.0 - fx);
  // The grain is centred on zero and reaches at most 0.002 either way, about a fifth of a texel
  // across the 96-texel width.
  u += 0.004 * (Unit(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1)) - 0.5f);
  v += 0.004 * (Unit(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 2)) - 0.5f);
  const double c = Hole(x, y, 27.0, 11.0, 3.0, 5.5);
  // A product, so alpha is never above coverage: the first hole appears in both, the second in
  // alpha alone.
  const double a = c * Hole(x, y, 9.0, 20.0, 2.0, 6.0);
  return {static_cast<float>(u), static_cast<float>(v), static_cast<float>(c), static_cast<float>(a)};
}

void TexelAt(int x, int y, float out[4]) {
  // Checks of 6 x 6 texels: (0, 0) is dark, (6, 0) bright, (6, 6) dark again.
  const bool check = ((x / 6) + (y / 6)) % 2 != 0;
  out[0] = check ? 0.85f : 0.15f;
  out[1] = static_cast<float>(x) / (kTW - 1);
  out[2] = 0.5f * static_cast<float>(y) / (kTH - 1) + 0.5f * Unit(Hash(static_cast<uint32_t>(x),
                                                                        static_cast<uint32_t>(y), 3));
  out[3] = (x % 11 == 0 || y % 9 == 0) ? 0.5f : 1.0f;
}

bool Set(SimHost& host, const char* name, double value, std::string& error) {
  const PF_ParamIndex index = FindParam(host, name);
  // Index 0 counts as a failure too: it is the effect's own input layer, not a named control.
  if (index <= 0 || !SetParamValue(host, index, value)) {
    error = std::string("cannot set \"") + name + "\"";
    return false;
  }
  return true;
}

bool BuildScene(SimHost& host, const FrameScene& s, std::string& error) {
  const float black[4] = {0, 0, 0, 1};
  SimLayer input;
  SimChannel r, g, b, other;
  if (!MakeLayer(kW, kH, black, input) || !MakeChannel("uv.R", kW, kH, 1, 0.0f, r) ||
      !MakeChannel("uv.G", kW, kH, 1, 0.0f, g) || !MakeChannel("uv.B", kW, kH, 1, 0.0f, b) ||
      !MakeChannel("beauty.Y", kW, kH, 1, 0.5f, other)) {
    error = "cannot make the UV layer";
    return false;
  }
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t p = static_cast<size_t>(y * kW + x);
      const UvPixel uv = UvAt(x, y);
      // Premultiplied by the mask in use, as renderers write UV passes.
      const float mask = s.maskFrom == 2 ? uv.alpha : uv.coverage;
      float* px = &input.rgba[p * 4];
      // Written for both UV routes. With channels as the source, the layer's colour stays black,
      // so reading pixels by mistake shows up in the result.
      px[3] = uv.alpha;
      if (s.uvSource == 1) {
        r.values[p] = uv.u * mask;
        g.values[p] = uv.v * mask;
        // Blue carries the coverage itself and is not multiplied by the mask.
        b.values[p] = uv.coverage;
      } else {
        px[0] = uv.u * mask;
        px[1] = uv.v * mask;
        px[2] = uv.coverage;
      }
    }
  }
  // An unrelated channel comes first, so taking channels by position instead of by name would give
  // a different picture.
  if (s.uvSource == 1) input.channels = {other, r, g, b};
  AddLayer(host, "uv", std::move(input));

  SimLayer texture, glare;
  if (!MakeLayer(kTW, kTH, black, texture) || !MakeLayer(kW, kH, black, glare)) {
    error = "cannot make the texture or glare layer";
    return false;
  }
  for (int y = 0; y < kTH; ++y)
    for (int x = 0; x < kTW; ++x) TexelAt(x, y, &texture.rgba[static_cast<size_t>(y * kTW + x) * 4]);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float* px = &glare.rgba[static_cast<size_t>(y * kW + x) * 4];
      px[0] = static_cast<float>(x) / (kW - 1);
      px[1] = 0.25f;
      px[2] = static_cast<float>(y) / (kH - 1);
    }
  }
  AddLayer(host, "texture", std::move(texture));
  AddLayer(host, "glare", std::move(glare));
  if (!ChooseLayer(host, 0, "uv") || !ChooseLayer(host, kTextureLayer, "texture") ||
      !ChooseLayer(host, kGlareLayer, "glare")) {
    error = "cannot choose the layers";
    return false;
  }
  // Each control here is set even when the scene keeps its default, so the picture does not depend
  // on the module's own defaults for them. The names must match the module's parameters; the first
  // one that cannot be set ends the build.
  const std::pair<const char*, double> values[] = {
      {"UV source", s.uvSource},
      {"Output", s.output},
      {"Filter", s.filter},
      {"Samples per pixel", s.samples},
      {"Clean UV grain", s.grain ? 1 : 0},
      {"Grain radius", s.grainRadius},
      {"Outside the texture", s.outside},
      {"Mask from", s.maskFrom},
      {"Apply the mask to alpha", s.maskToAlpha ? 1 : 0},
      {"V goes up", s.vGoesUp ? 1 : 0},
      {"Flip U", s.flipU ? 1 : 0},
      {"Rotation", s.rotation},
      {"Scale X", s.scaleX},
      {"Scale Y", s.scaleY},
      {"Move X", s.moveX},
      {"Move Y", s.moveY},
      {"Glare amount", s.glare},
  };
  for (const auto& [name, value] : values) {
    if (!Set(host, name, value, error)) return false;
  }
  host.settings.bitDepth = static_cast<A_short>(s.depth);
  return true;
}

}  // namespace

std::vector<FrameScene> CrossPlatformScenes() {
  std::vector<FrameScene> bases;
  // The reference points into the vector and may dangle once the next add makes it grow, so finish
  // one scene before adding another.
  auto add = [&](const char* name) -> FrameScene& {
    bases.emplace_back();
    bases.back().name = name;
    return bases.back();
  };
  add("mapped-nearest").filter = 1;
  add("mapped-bilinear").filter = 2;
  add("mapped-mipmap").filter = 3;
  {
    FrameScene& s = add("mapped-mipmap-4x4");
    s.filter = 3;
    s.samples = 4;
  }
  {
    FrameScene& s = add("mapped-bilinear-2x2-repeat");
    s.samples = 2;
    s.outside = 2;
  }
  {
    FrameScene& s = add("mapped-nearest-8x8-mirror");
    s.filter = 1;
    // A menu position, not a count: 4 is 4x4, 5 is 6x6 and 6 is 8x8.
    s.samples = 6;
    s.outside = 3;
  }
  {
    FrameScene& s = add("mapped-6x6-mask-kept-out-of-alpha");
    s.samples = 5;
    s.maskToAlpha = false;
  }
  {
    // Rotation goes through cos and sin: the one place the math library enters.
    FrameScene& s = add("mapped-placed-rotated-3x3-extend");
    s.samples = 3;
    s.outside = 4;
    s.rotation = 30.0;
    s.scaleX = 150.0;
    s.scaleY = 80.0;
    s.moveX = 10.0;
    s.moveY = -5.0;
  }
  {
    FrameScene& s = add("mapped-mipmap-rotated-2x2-repeat");
    s.filter = 3;
    s.samples = 2;
    s.outside = 2;
    s.rotation = -117.5;
    s.scaleX = 40.0;
  }
  {
    FrameScene& s = add("mapped-mipmap-grain");
    s.filter = 3;
    s.grain = true;
  }
  {
    FrameScene& s = add("mapped-channels-grain-r5-2x2");
    s.uvSource = 1;
    s.grain = true;
    s.grainRadius = 5;
    s.samples = 2;
  }
  {
    FrameScene& s = add("mapped-glare-alpha-mask-flipped");
    s.glare = 60.0;
    s.maskFrom = 2;
    s.flipU = true;
    s.vGoesUp = false;
  }
  {
    FrameScene& s = add("mapped-tiles-4-threads-mipmap-3x3-grain");
    s.filter = 3;
    s.samples = 3;
    s.grain = true;
    s.threads = 4;
    // Neither size divides the 40 x 30 frame evenly (40 = 2 * 16 + 8, 30 = 2 * 12 + 6), so partial
    // tiles are covered as well.
    s.tileWidth = 16;
    s.tileHeight = 12;
  }
  add("clean-uv").output = 2;
  {
    FrameScene& s = add("clean-uv-channels-grain");
    s.output = 2;
    s.uvSource = 1;
    s.grain = true;
  }
  add("diagnostic-uv").output = 3;
  add("diagnostic-mask").output = 4;
  {
    FrameScene& s = add("diagnostic-mask-from-alpha-grain");
    s.output = 4;
    s.maskFrom = 2;
    s.grain = true;
  }
  {
    FrameScene& s = add("diagnostic-uv-no-mask");
    s.output = 3;
    s.maskFrom = 3;
  }

  std::vector<FrameScene> scenes;
  for (const FrameScene& base : bases) {
    for (const int depth : {8, 16, 32}) {
      FrameScene s = base;
      s.depth = depth;
      // The depth suffix keeps names unique, as in "clean-uv-16"; they also serve as file names.
      s.name.append(1, '-').append(std::to_string(depth));
      scenes.push_back(std::move(s));
    }
  }
  return scenes;
}

bool RenderScene(const std::string& modulePath, const FrameScene& scene, RawFrame& frame,
                 std::string& error) {
  std::unique_ptr<SimHost> host = OpenHost(modulePath, error, scene.threads);
  if (!host) return false;
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  if (SendCommand(*host, PF_Cmd_PARAMS_SETUP, out) != PF_Err_NONE) {
    error = "parameter setup failed";
    return false;
  }
  if (!BuildScene(*host, scene, error)) return false;
  SimFrameRequest request;
  request.tileWidth = scene.tileWidth;
  request.tileHeight = scene.tileHeight;
  const SimFrameResult result = RenderFrame(*host, request);
  if (result.err != PF_Err_NONE) {
    error = "the render failed with error " + std::to_string(result.err);
    return false;
  }
  if (!result.bookProblems.empty()) {
    error = "books not square: " + result.bookProblems.front();
    return false;
  }
  // Bytes of real pixels in a row, four channels each: 160 at 8 bits, 320 at 16 and 640 at 32 for
  // a width of 40.
  const int64_t rowLength = int64_t{result.width} * 4 * (result.depth / 8);
  // These checks must precede the copy below: they ensure that every row lies within the returned
  // buffer.
  if (result.width != kW || result.height != kH || result.depth != scene.depth ||
      result.rowBytes < rowLength ||
      static_cast<int64_t>(result.pixels.size()) < result.rowBytes * result.height) {
    error = "the frame came back " + std::to_string(result.width) + " x " +
            std::to_string(result.height) + " at depth " + std::to_string(result.depth);
    return false;
  }
  frame.depth = result.depth;
  frame.width = result.width;
  frame.height = result.height;
  frame.pixels.clear();
  // Copies row by row to drop any padding beyond rowLength, so that stride and padding bytes
  // cannot affect the comparison.
  for (A_long y = 0; y < result.height; ++y) {
    const auto row = result.pixels.begin() + static_cast<std::ptrdiff_t>(y * result.rowBytes);
    frame.pixels.insert(frame.pixels.end(), row, row + static_cast<std::ptrdiff_t>(rowLength));
  }
  return true;
}
