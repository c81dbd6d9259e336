// The core's optimised paths against the straightforward pipeline, bit for
// bit, on warped-plane scenes in every output mode, filter, outside mode,
// sample count and depth: not one output value may differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/BilinearTapsWide.h"
#include "core/Footprint.h"
#include "core/FootprintPlansWide.h"
#include "core/MipPyramid.h"
#include "core/MipSampling.h"
#include "core/MipTapStretch.h"
#include "core/PixelShader.h"
#include "core/RowShading.h"
#include "core/RowWriter.h"
#include "core/SafeMath.h"
#include "core/SubSampleUv.h"
#include "core/TextureSampling.h"
#include "core/UvDecode.h"
#include "core/UvProbes.h"
#include "core/WideSingleSamples.h"
#include "core/Wrapping.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"
#include "tests/core/ReferencePipeline.h"
#include "tests/core/SpineTestWorlds.h"
#include "tests/core/WarpedPlane.h"

namespace {

// Whether the wide kernels can run here: on this machine's wide lanes, or on
// their plain forms where the build has none.
bool WideKernelsRun() { return WideLanesAvailable() || !kWideLanes; }

constexpr int kOutW = 23, kOutH = 17;  // output pixels
constexpr int kTexW = 29, kTexH = 19;  // texels: odd sizes exercise the pyramid's edges

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

bool SameBits(const Rgba& a, const Rgba& b) {
  return Bits(a.r) == Bits(b.r) && Bits(a.g) == Bits(b.g) && Bits(a.b) == Bits(b.b) &&
         Bits(a.a) == Bits(b.a);
}

std::string Show(const Rgba& c) {
  std::ostringstream s;
  s << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
  return s.str();
}

// A raw channel value in a world of the given depth; out-of-range and
// not-a-number values land on the depth's nearest code (NaN: 0).
void StoreChannel(TestWorld& w, int x, int y, int channel, float value) {
  if (w.depth == PixelDepth::Float32) {
    w.SetRaw(x, y, channel, value);
    return;
  }
  const double full = w.depth == PixelDepth::Bits16 ? 32768.0 : 255.0;
  const double top = w.depth == PixelDepth::Bits16 ? 65535.0 : 255.0;
  double code = std::isnan(value) ? 0.0 : std::floor(static_cast<double>(value) * full + 0.5);
  code = code < 0.0 ? 0.0 : code > top ? top : code;
  w.SetRaw(x, y, channel, code);
}

// How the UV pass reaches the shader.
enum class UvRoute { WorldPixels, FloatPlanes };

struct Variant {
  const char* name;
  UvRoute route;
  bool premultiplied;
  MaskSource mask;
  bool fineTune;
  bool flipU, vGoesUp, maskToAlpha;
  double scaleX, scaleY;  // UV-source pixels per output pixel
  double texFullW, texFullH;
  float maskLevel;
  bool glare;
  bool withPyramid;
  int texOrigin;  // layer coordinate of the texture view's first texel, both axes
};

const Variant kVariants[] = {
    {"plain", UvRoute::WorldPixels, true, MaskSource::BlueChannel, false, false, false, true, 1.0,
     1.0, kTexW, kTexH, 1.0f, false, true, 0},
    {"straight-alpha-tuned", UvRoute::WorldPixels, false, MaskSource::Alpha, true, true, true,
     false, 1.0, 1.0, kTexW, kTexH, 0.8f, true, true, 0},
    {"planes-downscaled", UvRoute::FloatPlanes, true, MaskSource::None, true, false, true, true,
     2.0, 1.5, kTexW - 0.5, kTexH - 0.25, 1.0f, true, true, 0},
    {"upscaled-no-pyramid", UvRoute::WorldPixels, true, MaskSource::BlueChannel, false, true,
     false, true, 0.5, 0.75, kTexW, kTexH, 1.2f, false, false, 0},
    // A UV source far taller than the output: a row's 8 x 8 sub-samples span
    // more UV-source rows than one decoded band holds.
    {"tall-uv-source", UvRoute::FloatPlanes, true, MaskSource::BlueChannel, false, false, true,
     true, 1.0, 80.0, kTexW, kTexH, 1.0f, false, true, 0},
    // Upscaled with a pyramid: neighbouring output pixels share a UV-source
    // pixel and so a footprint.
    {"upscaled-mipmap", UvRoute::WorldPixels, true, MaskSource::BlueChannel, true, false, true,
     true, 0.5, 0.75, kTexW, kTexH, 1.0f, true, true, 0},
    // A UV source much wider than the output: a row's footprint probes lie
    // too far apart to share.
    {"wide-uv-source", UvRoute::FloatPlanes, false, MaskSource::None, false, true, false, true,
     7.0, 1.25, kTexW, kTexH, 0.9f, false, true, 0},
    // A texture view starting left of and above texel (0, 0), larger than the
    // texel grid, and a texel grid larger than its view (read as zeros beyond it).
    {"texture-view-offset", UvRoute::WorldPixels, true, MaskSource::BlueChannel, false, false,
     false, true, 1.0, 1.0, kTexW - 1.5, kTexH - 1.0, 1.0f, false, true, -1},
    {"texture-beyond-view", UvRoute::WorldPixels, true, MaskSource::BlueChannel, false, true,
     true, true, 1.0, 1.0, kTexW + 3.5, kTexH + 2.0, 1.0f, false, true, 0},
};

struct SceneData {
  TestWorld uvWorld;
  std::vector<float> planeU, planeV, planeMask;
  TestWorld texWorld;
  TestWorld glareWorld;
  UvSource uv;
  TextureSource texture;
  MipPyramid pyramid;
  MapSettings settings;

  SceneData(const Variant& var, PixelDepth depth)
      : uvWorld(depth, UvW(var), UvH(var), 4), texWorld(depth, kTexW, kTexH, 12),
        glareWorld(depth, kOutW, kOutH) {
    const int w = UvW(var);
    const int h = UvH(var);
    const WarpedPlane plane = MakeWarpedPlane(w, h, true);
    planeU.resize(plane.u.size());
    planeV.resize(plane.u.size());
    planeMask.resize(plane.u.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y * w + x);
        const float c = plane.coverage[i];
        const float u = var.premultiplied ? plane.u[i] * c : plane.u[i];
        const float v = var.premultiplied ? plane.v[i] * c : plane.v[i];
        planeU[i] = u;
        planeV[i] = v;
        planeMask[i] = c;
        StoreChannel(uvWorld, x, y, 0, (x + y) % 5 == 0 ? c * 0.5f : c);
        StoreChannel(uvWorld, x, y, 1, u);
        StoreChannel(uvWorld, x, y, 2, v);
        StoreChannel(uvWorld, x, y, 3, c);
      }
    }
    uint32_t seed = 99u;
    const auto unit = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int y = 0; y < kTexH; ++y) {
      for (int x = 0; x < kTexW; ++x) {
        const float a = (x * 7 + y * 3) % 11 == 0 ? 0.0f : (x + y) % 4 == 0 ? unit() : 1.0f;
        texWorld.Set(x, y, Rgba{unit(), unit(), unit(), a});
      }
    }
    for (int y = 0; y < kOutH; ++y)
      for (int x = 0; x < kOutW; ++x) glareWorld.Set(x, y, Rgba{unit(), unit(), unit(), unit()});

    if (var.route == UvRoute::WorldPixels) {
      uv.u = uvWorld.Channel(1);
      uv.v = uvWorld.Channel(2);
      uv.mask = var.mask == MaskSource::Alpha ? uvWorld.Channel(0) : uvWorld.Channel(3);
    } else {
      uv.u = Plane(planeU, w, h);
      uv.v = Plane(planeV, w, h);
      uv.mask = Plane(planeMask, w, h);
    }
    uv.scaleX = var.scaleX;
    uv.scaleY = var.scaleY;
    texture.pixels = texWorld.View(var.texOrigin, var.texOrigin);
    texture.fullWidth = var.texFullW;
    texture.fullHeight = var.texFullH;
    if (var.withPyramid) {
      EXPECT_EQ(BuildMipPyramid(pyramid, texture), CoreStatus::Ok);
      texture.pyramid = &pyramid;
    }

    MapParamValues p;
    p.uvPremultiplied = var.premultiplied;
    p.maskFrom = static_cast<int32_t>(var.mask) + 1;
    p.maskLevel = var.maskLevel;
    p.vGoesUp = var.vGoesUp;
    p.flipU = var.flipU;
    // Ranges that repeat the texture: the top rows are minified.
    p.uMin = 0.05;
    p.uMax = 0.55;
    p.vMin = -0.1;
    p.vMax = 0.6;
    if (var.fineTune) {
      p.moveX = 7.0;
      p.moveY = -3.0;
      p.scaleX = 80.0;
      p.scaleY = 130.0;
      p.rotation = 23 * 65536 + 12345;
    }
    p.maskToAlpha = var.maskToAlpha;
    settings = DeriveMapSettings(p);
  }

  static int UvW(const Variant& var) { return static_cast<int>(std::ceil(kOutW * var.scaleX)); }
  static int UvH(const Variant& var) { return static_cast<int>(std::ceil(kOutH * var.scaleY)); }
  static ChannelView Plane(const std::vector<float>& values, int w, int h) {
    return ChannelView{reinterpret_cast<const unsigned char*>(values.data()), 4, int64_t{w} * 4,
                       w, h, 0, 0, PixelDepth::Float32};
  }
};

struct OutputBuffer {
  std::vector<unsigned char> bytes;
  OutputRows rows;
  OutputBuffer(PixelDepth d, int originX, int originY) {
    rows.rowBytes = kOutW * 4 * ChannelBytes(d) + 8;
    bytes.assign(static_cast<size_t>(rows.rowBytes) * kOutH, 0x5A);
    rows.data = bytes.data();
    rows.width = kOutW;
    rows.height = kOutH;
    rows.originX = originX;
    rows.originY = originY;
    rows.depth = d;
  }
};

const char* DepthName(PixelDepth d) {
  return d == PixelDepth::Float32 ? "float" : d == PixelDepth::Bits16 ? "16-bit" : "8-bit";
}

// One line per rendered combination, "label digest", where the rows' bytes
// are summed up (FNV-1a): the same lines on every processor, which the ARM64
// run checks against the build machine's.
using RowDigests = std::vector<std::string>;

std::string DigestLine(const std::string& label, const std::vector<unsigned char>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  std::ostringstream line;
  line << label << " " << std::hex << h;
  return line.str();
}

// VELUND_WRITE_DIGESTS=FILE writes this machine's digests into FILE;
// VELUND_COMPARE_DIGESTS=FILE checks them against those FILE holds.
void WriteOrCompareDigests(const RowDigests& digests) {
  if (const char* path = std::getenv("VELUND_WRITE_DIGESTS")) {
    std::ofstream out(path);
    for (const std::string& line : digests) out << line << "\n";
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
  }
  if (const char* path = std::getenv("VELUND_COMPARE_DIGESTS")) {
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << "cannot read " << path;
    RowDigests expected;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    ASSERT_EQ(expected.size(), digests.size()) << path;
    int differing = 0;
    for (size_t i = 0; i < digests.size() && differing < 5; ++i) {
      if (digests[i] != expected[i]) {
        ++differing;
        ADD_FAILURE() << "here " << digests[i] << ", in " << path << " " << expected[i];
      }
    }
  }
}

// Every combination of output mode, filter, outside mode and sample count on
// one scene, shaded pixel by pixel and rendered row by row; the rendered
// rows' digests are added to digests when it is given.
void CompareAllModes(SceneData& scene, const Variant& var, PixelDepth depth,
                     RowDigests* digests) {
  static const OutputMode kOutputs[] = {OutputMode::MappedTexture, OutputMode::CleanUv,
                                        OutputMode::DiagnosticUv, OutputMode::DiagnosticMask};
  static const FilterMode kFilters[] = {FilterMode::Nearest, FilterMode::Bilinear,
                                        FilterMode::Mipmap};
  static const OutsideMode kOutside[] = {OutsideMode::Black, OutsideMode::Repeat,
                                         OutsideMode::Mirror, OutsideMode::ExtendEdge};
  static const int kSamples[] = {1, 3, 8};
  // The output sits one pixel off the layer's origin, so edge pixels probe
  // UV-source pixels outside the pass.
  constexpr int kOriginX = -1, kOriginY = -1;
  const PixelView glare = scene.glareWorld.View(kOriginX, kOriginY);
  int mismatches = 0;
  for (OutputMode output : kOutputs) {
    for (FilterMode filter : kFilters) {
      for (OutsideMode outside : kOutside) {
        for (int samples : kSamples) {
          // Outside the mapped texture the sampler settings play no part.
          if (output != OutputMode::MappedTexture &&
              (filter != FilterMode::Bilinear || outside != OutsideMode::Black || samples != 3))
            continue;
          MapSettings s = scene.settings;
          s.output = output;
          s.filter = filter;
          s.outside = outside;
          s.samplesPerSide = samples;
          std::ostringstream label;
          label << var.name << " " << DepthName(depth) << " output " << static_cast<int>(output)
                << " filter " << static_cast<int>(filter) << " outside "
                << static_cast<int>(outside) << " samples " << samples;
          const std::string where = label.str();
          for (int y = kOriginY; y < kOriginY + kOutH && mismatches < 5; ++y) {
            for (int x = kOriginX; x < kOriginX + kOutW && mismatches < 5; ++x) {
              const Rgba fast = ShadePixel(scene.uv, scene.texture, s, x, y);
              const Rgba ref = reference::ShadePixel(scene.uv, scene.texture, s, x, y);
              if (!SameBits(fast, ref)) {
                ++mismatches;
                ADD_FAILURE() << where << " pixel (" << x << ", " << y << "): " << Show(fast)
                              << " vs " << Show(ref);
              }
            }
          }
          OutputBuffer fastOut(depth, kOriginX, kOriginY);
          OutputBuffer refOut(depth, kOriginX, kOriginY);
          RowRenderJob ctx;
          ctx.uv = &scene.uv;
          ctx.texture = &scene.texture;
          ctx.settings = &s;
          if (var.glare) {
            ctx.glare = &glare;
            ctx.glareAmount = 0.7f;
          }
          ctx.output = fastOut.rows;
          for (int row = 0; row < kOutH; ++row) WriteOutputRow(ctx, row);
          ctx.output = refOut.rows;
          for (int row = 0; row < kOutH; ++row) reference::WriteRow(ctx, row);
          if (fastOut.bytes != refOut.bytes) {
            ++mismatches;
            ADD_FAILURE() << where << ": rendered rows differ";
          }
          // The rows again from the record made once for the render, each
          // in the buffers the rows before it left (one thread's).
          OutputBuffer sharedOut(depth, kOriginX, kOriginY);
          ctx.output = sharedOut.rows;
          const RowRenderSharedPtr shared = MakeRowRenderShared(ctx, 1);
          ASSERT_NE(shared, nullptr);
          ctx.shared = shared.get();
          for (int row = 0; row < kOutH; ++row) WriteOutputRow(ctx, row, 0);
          if (sharedOut.bytes != refOut.bytes) {
            ++mismatches;
            ADD_FAILURE() << where << ": rows rendered from the render's shared record differ";
          }
          if (digests) digests->push_back(DigestLine(where, fastOut.bytes));
        }
      }
    }
  }
}

// The lane widths this machine runs: the narrow kernels, and the wide ones
// where the machine has them or, on their plain forms, where the build has
// no wide lanes.
std::vector<bool> LaneChoices() {
  std::vector<bool> choices{false};
  if (WideKernelsRun()) choices.push_back(true);
  return choices;
}

TEST(BitExact, RenderedScenesMatchTheStraightforwardPipeline) {
  RowDigests digests;
  for (bool wide : LaneChoices()) {
    SCOPED_TRACE(wide ? "wide lanes" : "SSE2 lanes");
    const bool before = ChooseWideLanes(wide);
    for (const Variant& var : kVariants) {
      for (PixelDepth depth : kAllDepths) {
        // Float planes are the auxiliary-channel route: float only.
        if (var.route == UvRoute::FloatPlanes && depth != PixelDepth::Float32) continue;
        SceneData scene(var, depth);
        // Every lane width gives the reference's bytes: one width's digests suffice.
        CompareAllModes(scene, var, depth, wide ? nullptr : &digests);
      }
    }
    ChooseWideLanes(before);
  }
  WriteOrCompareDigests(digests);
}

// Float outputs large enough to be written past the caches: the same bytes
// as the straightforward rows whatever the alignment of the rows (32-byte,
// 16-byte, alternating, none), with odd widths that leave a tail, and not a
// byte written between the rows.
TEST(BitExact, LargeFloatOutputsMatchTheStraightforwardRows) {
  const Variant& var = kVariants[1];  // straight alpha, tuned, glare
  SceneData scene(var, PixelDepth::Float32);
  constexpr int kWidth = 1031;
  constexpr int kHeight = 1031;  // 17 MB of pixels
  // A UV pass as large as the output, so that neighbouring pixels differ.
  const WarpedPlane plane = MakeWarpedPlane(kWidth, kHeight, true);
  scene.uv.u = SceneData::Plane(plane.u, kWidth, kHeight);
  scene.uv.v = SceneData::Plane(plane.v, kWidth, kHeight);
  scene.uv.mask = SceneData::Plane(plane.coverage, kWidth, kHeight);
  scene.uv.scaleX = 1.0;
  scene.uv.scaleY = 1.0;
  const struct {
    int64_t offset;  // of row 0 from a 64-byte boundary
    int64_t padding;  // bytes after each row's pixels
  } kLayouts[] = {{0, 32}, {16, 32}, {0, 16}, {4, 12}, {16, 0}};
  const int kRows[] = {0, 1, 2, 517, kHeight - 1};
  MapSettings s = scene.settings;
  s.filter = FilterMode::Bilinear;
  s.outside = OutsideMode::Repeat;
  for (bool wide : LaneChoices()) {
    const bool before = ChooseWideLanes(wide);
    for (const auto& layout : kLayouts) {
      for (int samples : {1, 3}) {
        s.samplesPerSide = samples;
        const int64_t rowBytes = int64_t{kWidth} * 16 + layout.padding;
        const size_t size = static_cast<size_t>(rowBytes * kHeight + layout.offset + 128);
        std::vector<unsigned char> fastBytes(size, 0x5A), refBytes(size, 0x5A);
        const auto rows = [&](std::vector<unsigned char>& bytes) {
          const uintptr_t at = reinterpret_cast<uintptr_t>(bytes.data());
          OutputRows out;
          out.data = bytes.data() + (64 - at % 64) + layout.offset;
          out.rowBytes = rowBytes;
          out.width = kWidth;
          out.height = kHeight;
          out.depth = PixelDepth::Float32;
          return out;
        };
        RowRenderJob job;
        job.uv = &scene.uv;
        job.texture = &scene.texture;
        job.settings = &s;
        for (bool glare : {false, true}) {
          const PixelView glareView = scene.glareWorld.View();
          job.glare = glare ? &glareView : nullptr;
          job.glareAmount = glare ? 0.7f : 0.0f;
          job.output = rows(fastBytes);
          for (int row : kRows) WriteOutputRow(job, row);
          job.output = rows(refBytes);
          for (int row : kRows) reference::WriteRow(job, row);
          // From one byte before row 0 to one past the last row, wherever
          // each buffer starts.
          const unsigned char* fast = rows(fastBytes).data - 1;
          const unsigned char* ref = rows(refBytes).data - 1;
          EXPECT_EQ(0, std::memcmp(fast, ref, static_cast<size_t>(rowBytes * kHeight + 2)))
              << (wide ? "wide" : "SSE2") << " lanes, row offset " << layout.offset
              << ", padding " << layout.padding << ", samples " << samples
              << (glare ? ", glare" : "");
        }
      }
    }
    ChooseWideLanes(before);
  }
}

// The pyramid level by level, bit for bit, on sizes with odd and degenerate sides.
TEST(BitExact, PyramidMatchesTheStraightforwardReduction) {
  const struct {
    int w, h;
    double fullW, fullH;
  } kCases[] = {{29, 19, 29, 19}, {16, 16, 16, 16}, {1, 13, 1, 13}, {7, 1, 6.5, 1}, {5, 3, 0, 3}};
  for (PixelDepth depth : kAllDepths) {
    for (const auto& c : kCases) {
      TestWorld tex(depth, c.w, c.h, 4);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          tex.Set(x, y, Rgba{x / float(c.w), y / float(c.h), 0.3f, (x + y) % 3 == 0 ? 0.25f : 1.0f});
      TextureSource t;
      t.pixels = tex.View();
      t.fullWidth = c.fullW;
      t.fullHeight = c.fullH;
      MipPyramid fast, ref;
      ASSERT_EQ(BuildMipPyramid(fast, t), reference::BuildMipPyramid(ref, t));
      EXPECT_EQ(fast.baseWidth, ref.baseWidth);
      EXPECT_EQ(fast.baseHeight, ref.baseHeight);
      ASSERT_EQ(fast.levels.size(), ref.levels.size()) << c.w << "x" << c.h;
      for (size_t k = 0; k < ref.levels.size(); ++k) {
        EXPECT_EQ(fast.levels[k].width, ref.levels[k].width);
        EXPECT_EQ(fast.levels[k].height, ref.levels[k].height);
        ASSERT_EQ(fast.levels[k].texels.size(), ref.levels[k].texels.size());
        // Levels of a zero-width texture hold no texels (and no buffer to compare).
        if (ref.levels[k].texels.empty()) continue;
        EXPECT_EQ(0, std::memcmp(fast.levels[k].texels.data(), ref.levels[k].texels.data(),
                                 ref.levels[k].texels.size() * sizeof(float)))
            << c.w << "x" << c.h << " level " << k + 1;
      }
    }
  }
}

// The samplers and the footprint on their own, over positions far outside the
// texture, at its seams and not numbers at all, and footprints of every shape.
TEST(BitExact, SamplersMatchOnExtremeInputs) {
  const Variant& var = kVariants[1];
  SceneData scene(var, PixelDepth::Float32);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double positions[] = {-1e300, -3.7, -0.25, -1e-9, 0.0, 0.017, 0.5, 0.99999, 1.0,
                              1.25,   2.5,  1e12,  kInf,  -kInf, std::nan("")};
  const Vec2d footprints[] = {{0, 0}, {0.5, 0.2}, {3, 0}, {0, 40}, {2000, 1}, {1e-9, 5},
                              {kInf, 0}, {std::nan(""), 1}, {-7, 7}};
  static const OutsideMode kOutside[] = {OutsideMode::Black, OutsideMode::Repeat,
                                         OutsideMode::Mirror, OutsideMode::ExtendEdge};
  for (OutsideMode outside : kOutside) {
    for (int tune = 0; tune < 2; ++tune) {
      MapSettings s = scene.settings;
      s.outside = outside;
      s.fineTune = tune == 1 && s.fineTune;
      for (double u : positions) {
        for (double v : positions) {
          for (FilterMode f : {FilterMode::Nearest, FilterMode::Bilinear}) {
            s.filter = f;
            EXPECT_TRUE(SameBits(SampleTexture(scene.texture, s, u, v),
                                 reference::SampleTexture(scene.texture, s, u, v)))
                << u << ", " << v;
          }
          for (const Vec2d& dX : footprints) {
            const Vec2d dY{dX.y * 0.5, -dX.x};
            EXPECT_TRUE(SameBits(SampleMipAniso(scene.texture, s, u, v, dX, dY),
                                 reference::SampleMipAniso(scene.texture, s, u, v, dX, dY)))
                << u << ", " << v << " footprint " << dX.x << ", " << dX.y;
          }
        }
      }
    }
  }
  for (int i = -3; i < 40; ++i) {
    for (int n : {1, 2, 5, 29}) {
      for (OutsideMode outside : kOutside) EXPECT_EQ(WrapCoord(i, n, outside), reference::WrapCoord(i, n, outside));
    }
  }
  for (int i : {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), -1000000007})
    for (OutsideMode outside : kOutside)
      EXPECT_EQ(WrapCoord(i, 7, outside), reference::WrapCoord(i, 7, outside));
  for (int py = -2; py < SceneData::UvH(var) + 2; ++py) {
    for (int px = -2; px < SceneData::UvW(var) + 2; ++px) {
      const UvSample a = DecodeUvAt(scene.uv, scene.settings, px, py);
      const UvSample b = reference::DecodeUvAt(scene.uv, scene.settings, px, py);
      EXPECT_TRUE(Bits(a.uPremul) == Bits(b.uPremul) && Bits(a.vPremul) == Bits(b.vPremul) &&
                  Bits(a.coverage) == Bits(b.coverage));
      const Footprint fa = EstimateFootprint(scene.uv, scene.settings, scene.texture, px, py);
      const Footprint fb =
          reference::EstimateFootprint(scene.uv, scene.settings, scene.texture, px, py);
      EXPECT_TRUE(std::memcmp(&fa, &fb, sizeof fa) == 0) << px << ", " << py;
    }
  }
}

// The finish of one sample: each sum started at 0, as every row's is.
Rgba FinishedSingle(const Rgba& sample, float norm, bool maskToAlpha) {
  return reference::FinishPixel(0.0f + sample.r, 0.0f + sample.g, 0.0f + sample.b, 0.0f + sample.a,
                                1, norm, maskToAlpha);
}

// The wide one-sample kernels, Nearest and Bilinear, on the positions (s, t):
// each finished pixel as the position sampled alone and finished gives it.
// The pixels land out of order, as a row's covered pixels do.
void CompareWideSingles(const SceneData& scene, MapSettings settings,
                        const std::vector<double>& awkwardS, const std::vector<double>& awkwardT) {
  // Twenty ordinary positions first: whole groups of eight without an awkward
  // one, and the awkward ones in groups placed otherwise than in the batches.
  std::vector<double> s, t;
  for (int j = 0; j < 20; ++j) {
    s.push_back(0.021 + 0.047 * j);
    t.push_back(0.93 - 0.041 * j);
  }
  s.insert(s.end(), awkwardS.begin(), awkwardS.end());
  t.insert(t.end(), awkwardT.begin(), awkwardT.end());
  const int n = static_cast<int>(s.size());
  std::vector<float> norm(s.size());
  std::vector<int> pixel(s.size());
  ASSERT_NE(n % 7, 0);  // so that q * 7 mod n is a permutation
  for (int q = 0; q < n; ++q) {
    norm[static_cast<size_t>(q)] = 0.125f * static_cast<float>(q % 9);
    pixel[static_cast<size_t>(q)] = static_cast<int>((int64_t{q} * 7) % n);
  }
  for (FilterMode filter : {FilterMode::Nearest, FilterMode::Bilinear}) {
    for (bool maskToAlpha : {false, true}) {
      settings.filter = filter;
      settings.maskToAlpha = maskToAlpha;
      const SamplerConstants k = MakeSamplerConstants(scene.texture, settings);
      ASSERT_TRUE(SinglesWideFit(k));
      const auto expected = [&](int q) {
        const size_t i = static_cast<size_t>(q);
        return FinishedSingle(SampleTextureAt(k, filter, TexturePosition{s[i], t[i]}), norm[i],
                              maskToAlpha);
      };
      std::vector<Rgba> got(s.size());
      const auto alone = [&](int q) { got[static_cast<size_t>(pixel[static_cast<size_t>(q)])] = expected(q); };
      if (filter == FilterMode::Nearest)
        ShadeSinglesWide<true>(k, maskToAlpha, n, s.data(), t.data(), norm.data(), pixel.data(),
                               got.data(), alone);
      else
        ShadeSinglesWide<false>(k, maskToAlpha, n, s.data(), t.data(), norm.data(), pixel.data(),
                                got.data(), alone);
      int mismatches = 0;
      for (int q = 0; q < n && mismatches < 5; ++q) {
        const Rgba want = expected(q);
        const Rgba have = got[static_cast<size_t>(pixel[static_cast<size_t>(q)])];
        if (!SameBits(have, want)) {
          ++mismatches;
          ADD_FAILURE() << "wide singles filter " << static_cast<int>(filter) << " outside "
                        << static_cast<int>(settings.outside) << " at " << s[static_cast<size_t>(q)]
                        << ", " << t[static_cast<size_t>(q)] << ": " << Show(have) << " vs "
                        << Show(want);
        }
      }
    }
  }
}

// Batches of texture positions far outside the texture, at its seams and not
// numbers, in every outside mode and on every lane width: each sample (and on
// the wide lanes each finished one-sample pixel, Nearest too) as the
// position alone gives it (which the test above holds to the straightforward
// sampler). The batch's kernels take groups of four and eight, and a group
// with one awkward position takes another path than a group without.
TEST(BitExact, SampleBatchesMatchSingleSamplesOnExtremePositions) {
  const Variant& var = kVariants[1];
  SceneData scene(var, PixelDepth::Float32);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double awkward[] = {-1e300, -3.7, -0.25, -1e-9, 0.0,          1.0,
                            1.25,   2.5,  1e12,  kInf,  -kInf,        std::nan(""),
                            2147483647.0 / kTexW};
  static const OutsideMode kOutside[] = {OutsideMode::Black, OutsideMode::Repeat,
                                         OutsideMode::Mirror, OutsideMode::ExtendEdge};
  // Ordinary positions with one awkward one at each place in turn.
  std::vector<double> s, t;
  for (double a : awkward) {
    for (int place = 0; place < 9; ++place) {
      for (int j = 0; j < 9; ++j) {
        const double inside = 0.013 + 0.111 * j + 0.007 * place;
        s.push_back(j == place ? a : inside);
        t.push_back(j == (place + 3) % 9 ? a : 1.0 - inside);
      }
    }
  }
  for (bool wide : LaneChoices()) {
    const bool before = ChooseWideLanes(wide);
    for (OutsideMode outside : kOutside) {
      MapSettings settings = scene.settings;
      settings.outside = outside;
      settings.filter = FilterMode::Bilinear;
      const SamplerConstants k = MakeSamplerConstants(scene.texture, settings);
      ASSERT_NE(k.texels, nullptr);
      int mismatches = 0;
      SampleTextureBatch(k, FilterMode::Bilinear, static_cast<int>(s.size()), s.data(), t.data(),
                         [&](int q, const Rgba& sample) {
                           const Rgba alone = SampleTextureAt(k, FilterMode::Bilinear,
                                                              TexturePosition{s[q], t[q]});
                           if (!SameBits(sample, alone) && ++mismatches < 5)
                             ADD_FAILURE() << (wide ? "wide" : "SSE2") << " outside "
                                           << static_cast<int>(outside) << " at " << s[q] << ", "
                                           << t[q] << ": " << Show(sample) << " vs " << Show(alone);
                         });
      if (wide) CompareWideSingles(scene, settings, s, t);
    }
    ChooseWideLanes(before);
  }
}

// Rows whose UV pass holds awkward values (not numbers, infinities, negative
// and signed-zero coverage, products that overflow) beside ordinary ones, as
// world channels in several orders and as planes: every pixel of a shaded
// row as the straightforward pipeline shades it, on every lane width. The
// rows decode their UV-source spans eight pixels at a time where they can.
TEST(BitExact, RowDecodesMatchOnAwkwardUvValues) {
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  const float awkward[] = {std::nanf(""), kInfF, -kInfF, -0.0f, 0.0f, -0.5f, 3e38f, 1e-30f, 2.0f};
  constexpr int kW = 48, kH = 2;
  TestWorld uvWorld(PixelDepth::Float32, kW, kH, 4);
  std::vector<float> planes[3];
  for (auto& plane : planes) plane.resize(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        const int pick = (x * 7 + y * 5 + ch * 3) % 23;
        const float ordinary = 0.05f + 0.9f * static_cast<float>((x * 13 + ch * 17 + y) % 31) / 31.0f;
        const float value = pick < 9 && (x + ch) % 3 == 0 ? awkward[pick] : ordinary;
        uvWorld.SetRaw(x, y, ch, value);
        if (ch < 3) planes[ch][static_cast<size_t>(y * kW + x)] = value;
      }
    }
  }
  TestWorld texWorld(PixelDepth::Float32, 5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      texWorld.Set(x, y, Rgba{0.1f * x, 0.2f * y, 0.5f, (x + y) % 3 == 0 ? 0.5f : 1.0f});
  TextureSource texture;
  texture.pixels = texWorld.View();
  texture.fullWidth = 5;
  texture.fullHeight = 4;
  // Mipmap rows take their footprints from the awkward cells too.
  MipPyramid pyramid;
  ASSERT_EQ(BuildMipPyramid(pyramid, texture), CoreStatus::Ok);
  TextureSource mipTexture = texture;
  mipTexture.pyramid = &pyramid;
  const auto plane = [&](int ch) {
    return ChannelView{reinterpret_cast<const unsigned char*>(planes[ch].data()), 4,
                       int64_t{kW} * 4, kW, kH, 0, 0, PixelDepth::Float32};
  };
  struct Route {
    const char* name;
    UvSource uv;
  };
  std::vector<Route> routes;
  const int orders[][3] = {{1, 2, 3}, {3, 1, 0}, {0, 2, 1}, {2, 3, 1}};
  for (const auto& o : orders) {
    Route r{"world", {}};
    r.uv.u = uvWorld.Channel(o[0]);
    r.uv.v = uvWorld.Channel(o[1]);
    r.uv.mask = uvWorld.Channel(o[2]);
    routes.push_back(r);
  }
  // A view narrower than its world: spans that end off the groups of eight.
  Route narrow = routes.front();
  narrow.name = "narrow world";
  for (ChannelView* view : {&narrow.uv.u, &narrow.uv.v, &narrow.uv.mask}) view->width = kW - 3;
  routes.push_back(narrow);
  Route planeRoute{"planes", {}};
  planeRoute.uv.u = plane(0);
  planeRoute.uv.v = plane(1);
  planeRoute.uv.mask = plane(2);
  routes.push_back(planeRoute);
  std::vector<int> xs;
  for (int x = -3; x < kW + 3; ++x) xs.push_back(x);
  std::vector<Rgba> row(xs.size());
  for (bool wide : LaneChoices()) {
    const bool before = ChooseWideLanes(wide);
    for (const Route& route : routes) {
      for (bool premultiplied : {true, false}) {
        for (MaskSource mask : {MaskSource::BlueChannel, MaskSource::None}) {
          for (FilterMode filter : {FilterMode::Nearest, FilterMode::Bilinear, FilterMode::Mipmap}) {
            for (int samples : {1, 3}) {
              MapSettings s;
              s.uvPremultiplied = premultiplied;
              s.maskSource = mask;
              s.filter = filter;
              s.samplesPerSide = samples;
              s.outside = OutsideMode::Repeat;
              const TextureSource& tex = filter == FilterMode::Mipmap ? mipTexture : texture;
              const SamplerConstants k = MakeSamplerConstants(tex, s);
              for (int y = -1; y <= kH; ++y) {
                ShadeRowWith(route.uv, k, y, xs.data(), static_cast<int>(xs.size()), row.data());
                for (size_t p = 0; p < xs.size(); ++p) {
                  const Rgba want = reference::ShadePixel(route.uv, tex, s, xs[p], y);
                  ASSERT_TRUE(SameBits(row[p], want))
                      << (wide ? "wide " : "SSE2 ") << route.name << " premultiplied "
                      << premultiplied << " mask " << static_cast<int>(mask) << " filter "
                      << static_cast<int>(filter) << " samples " << samples << " pixel ("
                      << xs[p] << ", " << y << "): " << Show(row[p]) << " vs " << Show(want);
                }
              }
            }
          }
        }
      }
    }
    ChooseWideLanes(before);
  }
}

bool SameDoubleBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;  // which NaN is not a value the render keeps
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The sub-sampled rows' four-lane UV interpolation and mapping against the
// same sub-samples worked out one at a time, on decoded cells holding huge,
// tiny, subnormal, signed-zero, infinite and not-a-number UVs, coverage from
// none to over-full, and ranges that send the positions to +-1e300, +-inf
// and NaN, flipped and fine-tuned; the last group of pixels is a part group.
TEST(BitExact, SubSamplePositionsOnFourLanesMatchOneAtATime) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  const Variant& var = kVariants[1];
  SceneData scene(var, PixelDepth::Float32);
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const float awkwardUv[] = {0.3f,   -0.0f, 0.0f,  1e30f, -1e30f, 3.4e38f, -3.4e38f, 1e-40f,
                             1.0f,   0.7f,  kInfF, -kInfF, std::nanf(""), 1.2499f, -0.2501f};
  const float awkwardC[] = {0.0f, 1e-30f, 1e-7f, 0.5f, 1.0f, 3e38f, 2.0f, 1e-45f, kInfF};
  // Every third cell awkward, the others ordinary, whose sums round.
  constexpr int kW = 11, kH = 4;
  std::vector<float> uv(2 * kW * kH), c(kW * kH);
  uint32_t seed = 7u;
  const auto unit = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < kW * kH; ++i) {
    const bool awkward = i % 3 == 0;
    uv[2 * i] = awkward ? awkwardUv[(i * 7) % std::size(awkwardUv)] : unit();
    uv[2 * i + 1] = awkward ? awkwardUv[(i * 5 + 3) % std::size(awkwardUv)] : unit();
    c[i] = awkward ? awkwardC[(i * 4 + i / kW) % std::size(awkwardC)] : 0.2f + unit();
  }
  const CellPlanes cells{uv.data(), c.data(), kW};
  constexpr int n = 3, kGroups = 4, kPixels = 4 * kGroups - 1;  // 15 pixels, one copied on
  constexpr int kStride = 4 * kGroups;
  const double fracs[] = {0.0, 0.5, 0.999999, 1e-17, 0.25, 0.1, 1.0 - 1e-16, 0.3, 0.7};
  int64_t rowBase[n];
  double rowFrac[n];
  for (int i = 0; i < n; ++i) {
    rowBase[i] = int64_t{i} * kW;  // the last sub-row reads rows 2 and 3
    rowFrac[i] = fracs[(i * 3) % std::size(fracs)];
  }
  int64_t colCell[n * kStride];
  double colFrac[n * kStride];
  double ownU[kStride], ownV[kStride];
  for (int q = 0; q < kStride; ++q) {
    const int p = q < kPixels ? q : kPixels - 1;
    ownU[q] = -0.25 + 0.1 * p;
    ownV[q] = p == 3 ? std::nan("") : 1.25 - 0.05 * p;
    for (int j = 0; j < n; ++j) {
      colCell[j * kStride + q] = (p + 3 * j) % (kW - 1);
      colFrac[j * kStride + q] = fracs[(p + j) % std::size(fracs)];
    }
  }
  SubSampleQuads quads;
  quads.cells = cells;
  quads.n = n;
  quads.rowBase = rowBase;
  quads.rowFrac = rowFrac;
  quads.colCell = colCell;
  quads.colFrac = colFrac;
  quads.stride = kStride;
  quads.ownU = ownU;
  quads.ownV = ownV;
  struct Range {
    double uMin, uMax, vMin, vMax;
  };
  const Range ranges[] = {{0.0, 1.0, 0.0, 1.0},
                          {-1e300, 1e300, 1e300, -1e300},
                          {0.3, 0.3, 0.25, 0.25 + 1e-13},  // guarded widths: far beyond the texture
                          {-1.7e308, -1.7e308, 1.7e308, 1.7e308},  // +-inf
                          {-1.7e308, 1.7e308, 0.0, 1e-300},
                          {1e288, 1e288, -1e288, -1e288},  // +-1e300
                          {-kInf, kInf, kInf, 1.0},
                          {std::nan(""), 1.0, 0.0, std::nan("")},
                          // Widths that are powers of two, which map by their reciprocals:
                          // halves, negative, huge, and ones that make subnormal positions.
                          {0.0, 0.5, 1.0, 0.5},
                          {3.0, -1.0, 0.25, 0.25 + 0x1p-30},
                          {0.0, 0x1p1000, -0x1p1022, 0.0},
                          {0.0, 0x1p1023, 0.3, 0.3 - 0x1p-39}};
  bool sawNaN = false, sawInf = false, sawHuge = false;
  for (const Range& r : ranges) {
    for (int flips = 0; flips < 4; ++flips) {
      for (int tune = 0; tune < 2; ++tune) {
        MapSettings settings = scene.settings;
        settings.uMin = r.uMin;
        settings.uMax = r.uMax;
        settings.vMin = r.vMin;
        settings.vMax = r.vMax;
        settings.flipU = (flips & 1) != 0;
        settings.vGoesUp = (flips & 2) != 0;
        settings.fineTune = tune == 1;
        const SamplerConstants k = MakeSamplerConstants(scene.texture, settings);
        double s[4 * kGroups * n * n], t[4 * kGroups * n * n];
        SubSamplePositionsWide(k, quads, kGroups, s, t);
        int mismatches = 0;
        for (int q = 0; q < kStride; ++q) {
          for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
              const Lanes2 one = SubSamplePosition(
                  k, cells, rowBase[i] + colCell[j * kStride + q], colFrac[j * kStride + q],
                  rowFrac[i], Lanes2Of(ownU[q], ownV[q]));
              const int at = SubSampleQuadPlace(n * n, q, i * n + j);
              if ((!SameDoubleBits(s[at], LaneX(one)) || !SameDoubleBits(t[at], LaneY(one))) &&
                  ++mismatches < 5)
                ADD_FAILURE() << "range " << r.uMin << " .. " << r.uMax << ", flips " << flips
                              << ", tune " << tune << ", pixel " << q << " sub-sample " << i
                              << ", " << j << ": (" << s[at] << ", " << t[at] << ") vs ("
                              << LaneX(one) << ", " << LaneY(one) << ")";
              for (double x : {s[at], t[at]}) {
                sawNaN = sawNaN || std::isnan(x);
                sawInf = sawInf || std::isinf(x);
                sawHuge = sawHuge || (std::fabs(x) > 1e299 && std::isfinite(x));
              }
            }
          }
        }
      }
    }
  }
  // The cases reach what they are meant to.
  EXPECT_TRUE(sawNaN);
  EXPECT_TRUE(sawInf);
  EXPECT_TRUE(sawHuge);
}

// The row's column splits on four lanes against SplitFloor of each, over
// columns and scales that put the values beyond the int range, on infinity
// and NaN (those groups are left to the caller), and on integers and halves.
TEST(BitExact, SubSampleSplitsOnFourLanesMatchSplitFloor) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const int columns[] = {0, 1, -1, 7, -8, 1919, std::numeric_limits<int>::max(),
                         std::numeric_limits<int>::min(), 1073741823, -1073741824, 3, 2};
  const double scales[] = {1.0, 0.5, 2.0, 7.0, 2.0 / 3.0, 80.0, 1e-300, -0.75, 1e300, kInf,
                           std::nan("")};
  for (int n : {2, 3, 8}) {
    double offsets[kMaxSamplesPerSide];
    for (int j = 0; j < n; ++j) offsets[j] = (j + 0.5) / n;
    for (double scale : scales) {
      // Every place of each column in a group of four, the columns around it ordinary.
      for (int column : columns) {
        for (int place = 0; place < 4; ++place) {
          int xs[6];
          for (int p = 0; p < 6; ++p) xs[p] = p == place ? column : 100 + p;
          FloorSplit got[6 * kMaxSamplesPerSide];
          const int done = SubSampleSplitsWide(xs, 6, n, offsets, scale, got);
          EXPECT_TRUE(done == 0 || done == 4);
          for (int p = 0; p < done; ++p) {
            for (int j = 0; j < n; ++j) {
              const FloorSplit want =
                  SplitFloor((offsets[j] + static_cast<double>(xs[p])) * scale - 0.5);
              const FloorSplit have = got[p * n + j];
              EXPECT_TRUE(have.index == want.index &&
                          std::memcmp(&have.frac, &want.frac, sizeof want.frac) == 0)
                  << "column " << xs[p] << " scale " << scale << " offset " << offsets[j] << ": "
                  << have.index << " + " << have.frac << " vs " << want.index << " + " << want.frac;
            }
          }
        }
      }
    }
  }
}

// The table of levels the row shading makes for its plans.
std::vector<MipLevelRef> LevelRefsOf(const TextureSource& texture, int levelCount) {
  std::vector<MipLevelRef> refs;
  for (int l = 0; l <= levelCount; ++l) refs.push_back(MipLevelOf(texture.pixels, *texture.pyramid, l));
  return refs;
}
const OutsideMode kOutsideModes[] = {OutsideMode::Black, OutsideMode::Repeat, OutsideMode::Mirror,
                                     OutsideMode::ExtendEdge};

// The scene's Mipmap constants in one outside mode, with the table of
// levels that plans made from them point into.
struct MipTestConstants {
  MipTestConstants(const SceneData& scene, OutsideMode outside) : settings(scene.settings) {
    settings.outside = outside;
    settings.filter = FilterMode::Mipmap;
    k = MakeSamplerConstants(scene.texture, settings);
    for (int l = 0; l <= k.levelCount; ++l)
      refs.push_back(MipLevelOf(scene.texture.pixels, *scene.texture.pyramid, l));
    k.levelRefs = refs.data();
  }
  MipTestConstants(const MipTestConstants&) = delete;
  MipTestConstants& operator=(const MipTestConstants&) = delete;

  MapSettings settings;
  std::vector<MipLevelRef> refs;
  SamplerConstants k;
};

// Anisotropic samples taken a stretch at a time on the wide lanes, at the
// positions and footprints above and worse, in every outside mode, on a
// float texture (level 0 read straight) and an 8-bit one (read texel by
// texel): each as SampleAnisoMappedLanes gives the sample alone. Plans of
// every tap count and level run beside each other, so runs of eight reads
// of one level, runs broken by another level, and awkward positions inside
// a run all occur; plans shared by several samples too.
TEST(BitExact, AnisoStretchesMatchSingleSamplesOnExtremeInputs) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double awkward[] = {-1e300, -3.7, -0.25, -1e-9, 0.0, 0.5, 1.0, 1.25, 2.5, 1e12,
                            kInf, -kInf, std::nan(""), 2147483647.0 / kTexW};
  const Vec2d footprints[] = {{0, 0},     {0.5, 0.2}, {3, 0},    {0, 40},          {2000, 1},
                              {1e-9, 5},  {kInf, 0},  {-7, 7},   {std::nan(""), 1}, {1.6, 0.3},
                              {2.2, 2.1}, {9, 1.5},   {30, 29}, {1e9, 3}};
  const Variant& var = kVariants[1];
  for (PixelDepth depth : {PixelDepth::Float32, PixelDepth::Bits8}) {
    SceneData scene(var, depth);
    for (OutsideMode outside : kOutsideModes) {
      const MipTestConstants mip(scene, outside);
      const SamplerConstants& k = mip.k;
      ASSERT_GE(k.levelCount, 1);
      // Each footprint on ordinary positions, with an awkward one at each place in turn.
      std::vector<AnisoPlan> plans;
      std::vector<double> st;  // s, t per sample
      for (const Vec2d& dX : footprints) {
        const Vec2d dY{dX.y * 0.5, -dX.x};
        const AnisoPlan plan = PlanAnisoWith(k, dX, dY, std::hypot(dX.x, dX.y), std::hypot(dY.x, dY.y));
        for (double a : awkward) {
          for (int j = 0; j < 11; ++j) {
            const double inside = 0.013 + 0.09 * j;
            plans.push_back(plan);
            st.push_back(j == 3 ? a : inside);
            st.push_back(j == 7 ? a : 1.0 - inside);
          }
        }
      }
      constexpr int kCount = std::size(footprints) * std::size(awkward) * 11;
      ASSERT_EQ(plans.size(), static_cast<size_t>(kCount));
      struct Buffers {
        Lanes2 positions[kCount];
        Lanes samples[kCount];
      };
      const auto buffers = std::make_unique<Buffers>();
      Lanes2* positions = buffers->positions;
      Lanes* samples = buffers->samples;
      const int count = kCount;
      for (int q = 0; q < count; ++q) positions[q] = Lanes2Of(st[2 * q], st[2 * q + 1]);
      // The samples in their order, their plans shared by runs of 11, and
      // interleaved so that every footprint's plan is open at once (more of
      // them than a stretch keeps groups for).
      for (int arrangement = 0; arrangement < 3; ++arrangement) {
        const int perPlan = arrangement == 1 ? 11 : 1;
        std::vector<AnisoPlan> shared;
        for (size_t q = 0; q < plans.size(); q += static_cast<size_t>(perPlan)) shared.push_back(plans[q]);
        if (arrangement == 2) {
          const int runs = static_cast<int>(std::size(footprints));
          const int run = count / runs;
          for (int q = 0; q < count; ++q) {
            const int from = (q % runs) * run + q / runs;
            shared[static_cast<size_t>(q)] = plans[static_cast<size_t>(from)];
            positions[q] = Lanes2Of(st[2 * from], st[2 * from + 1]);
          }
        }
        const auto scratch = std::make_unique<MipStretchScratch>();
        SampleAnisoStretchWide(k, *scratch, shared.data(), perPlan, positions, count, samples);
        int mismatches = 0;
        for (int q = 0; q < count; ++q) {
          const Rgba got = RgbaOf(samples[q]);
          const Rgba alone =
              RgbaOf(SampleAnisoMappedLanes(k, shared[static_cast<size_t>(q / perPlan)], positions[q]));
          if (!SameBits(got, alone) && ++mismatches < 5)
            ADD_FAILURE() << "depth " << static_cast<int>(depth) << " outside "
                          << static_cast<int>(outside) << " arrangement " << arrangement
                          << " sample " << q << " at " << LaneX(positions[q]) << ", "
                          << LaneY(positions[q]) << ": " << Show(got) << " vs " << Show(alone);
        }
      }
    }
  }
}

// The footprint probes of a row's decoded cells on the wide lanes against
// ProbeFromSample cell by cell: coverage from none to over-full and not a
// number, UVs huge, tiny, signed zero and infinite, ranges empty, reversed
// and tiny, flipped both ways, mask levels from tiny to large; runs that end
// off the groups of eight.
TEST(BitExact, RowProbesOnEightLanesMatchOneAtATime) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  const float awkward[] = {0.0f,   -0.0f, 1e-40f, 1e-4f,  5e-5f, 0.5f, 1.0f,  1.7f,
                           -0.3f,  3e38f, -3e38f, kInfF, -kInfF, std::nanf(""), 0.25f};
  constexpr int kCells = 61;
  std::vector<float> uv(2 * kCells), c(kCells);
  for (int i = 0; i < kCells; ++i) {
    uv[2 * i] = awkward[static_cast<size_t>(i) % std::size(awkward)];
    uv[2 * i + 1] = awkward[static_cast<size_t>(i * 7 + 3) % std::size(awkward)];
    c[i] = awkward[static_cast<size_t>(i * 4 + 1) % std::size(awkward)];
  }
  TestWorld texWorld(PixelDepth::Float32, 4, 3);
  TextureSource texture;
  texture.pixels = texWorld.View();
  texture.fullWidth = 2048.5;
  texture.fullHeight = 3.0;
  const double ranges[][4] = {{0.0, 1.0, 0.0, 1.0}, {0.2, 0.2, -1.0, 1e-13}, {1.0, -3.0, 1e300, -1e300}};
  for (const auto& range : ranges) {
    for (int flips = 0; flips < 4; ++flips) {
      for (float maskLevel : {1.0f, 1e-7f, 0.3f, 40.0f}) {
        MapSettings s;
        s.uMin = range[0];
        s.uMax = range[1];
        s.vMin = range[2];
        s.vMax = range[3];
        s.flipU = flips & 1;
        s.vGoesUp = flips & 2;
        s.maskLevel = maskLevel;
        const SamplerConstants k = MakeSamplerConstants(texture, s);
        const float inv = 1.0f / (maskLevel > 1e-6f ? maskLevel : 1e-6f);
        for (int n : {kCells, 16, 7}) {
          std::vector<double> x(kCells), y(kCells);
          std::vector<int32_t> ok(kCells);
          ProbesFromSamplesWide(k, inv, uv.data(), c.data(), n, x.data(), y.data(), ok.data());
          for (int i = 0; i < n; ++i) {
            const std::optional<Vec2d> want =
                ProbeFromSample(k, inv, UvSample{uv[2 * i], uv[2 * i + 1], c[i]});
            ASSERT_EQ(ok[i], want ? -1 : 0) << "cell " << i << " range " << range[0];
            if (!want) continue;
            ASSERT_TRUE(SameDoubleBits(x[i], want->x) && SameDoubleBits(y[i], want->y))
                << "cell " << i << " range " << range[0] << " flips " << flips << ": " << x[i]
                << ", " << y[i] << " vs " << want->x << ", " << want->y;
          }
        }
      }
    }
  }
}

// The plans' near log2 within the bound their margin is built on (2^-40,
// plus the sum's rounding), against the library's log2: at powers of two
// and beside them, at the edges of the mantissa's halving, and on a dense
// sweep from just above 1 to 2^999.
TEST(BitExact, PlansNearLogStaysWithinItsBound) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  std::vector<double> qs;
  for (int e = 0; e < 999; e += 7)
    for (double m : {1.0, 1.0 + 0x1p-52, 1.4142135623730950, 1.4142135623730951, 1.4142135623730952,
                     1.5, 1.9999999999999998, 1.171572875, 1.2, 1.7})
      qs.push_back(std::ldexp(m, e));
  for (double q = 1.0 + 1e-9; q < 70000.0; q *= 1.0007) qs.push_back(q);
  double worst = 0.0;
  for (size_t i = 0; i + 4 <= qs.size(); i += 4) {
    alignas(32) double got[4];
    [&]() VELUND_WIDE { WideStoreAligned(got, Log2Near(WideLoad(&qs[i]))); }();
    for (int j = 0; j < 4; ++j) {
      const double q = qs[i + static_cast<size_t>(j)];
      if (!(q > 1.0)) continue;
      const double want = std::log2(q);
      // The bound and one rounding of the sum at this size.
      const double allowed = 0x1p-40 + std::ldexp(1.0, std::ilogb(want) - 52);
      worst = std::max(worst, std::fabs(got[j] - want));
      ASSERT_LE(std::fabs(got[j] - want), allowed) << "q " << q << ": " << got[j] << " vs " << want;
    }
  }
  EXPECT_GT(worst, 0.0);
}

// OneSidedDifference's choice from probe values: the shorter of the two
// differences (forward on a tie), the one that exists, or (0, 0).
Vec2d OneSidedFromProbes(bool fOk, Vec2d f, bool bOk, Vec2d b, Vec2d c) {
  const Vec2d forward{f.x - c.x, f.y - c.y};
  const Vec2d backward{c.x - b.x, c.y - b.y};
  if (fOk && bOk)
    return std::hypot(forward.x, forward.y) > std::hypot(backward.x, backward.y) ? backward
                                                                                   : forward;
  if (fOk) return forward;
  if (bOk) return backward;
  return Vec2d{};
}

bool SamePlan(const AnisoPlan& a, const AnisoPlan& b) {
  return a.kind == b.kind && SameDoubleBits(a.major.x, b.major.x) &&
         SameDoubleBits(a.major.y, b.major.y) && a.count == b.count && Bits(a.frac) == Bits(b.frac) &&
         SameDoubleBits(a.inv0, b.inv0) && SameDoubleBits(a.inv1, b.inv1) && a.blend == b.blend &&
         a.ref0 == b.ref0 && a.ref1 == b.ref1;
}

// The one-sample plans on four lanes against the footprint and plan made one
// at a time, on probe rows holding huge, tiny, signed-zero, infinite and
// not-a-number positions, missing probes, exact ties between the one-sided
// differences and between the axes, footprints at the magnification edge
// and at whole tap counts, levels that clamp at both ends; the cells read
// in runs and gathered. Lanes the squares do not settle are left to the
// caller, but ordinary footprints must settle.
TEST(BitExact, OneSampleMipPlansOnFourLanesMatchOneAtATime) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double awkward[] = {0.0,    -0.0,   1e-300, -1e-300, 1e300, -1e300, kInf,
                            -kInf,  std::nan(""), 1.001, 2.002, 1e-7, 3e9,  0x1p-30};
  const Variant& var = kVariants[1];
  SceneData scene(var, PixelDepth::Float32);
  MapSettings settings = scene.settings;
  settings.filter = FilterMode::Mipmap;
  SamplerConstants k = MakeSamplerConstants(scene.texture, settings);
  ASSERT_GE(k.levelCount, 1);
  const std::vector<MipLevelRef> refs = LevelRefsOf(scene.texture, k.levelCount);
  k.levelRefs = refs.data();
  ASSERT_TRUE(FootprintPlansWideFit(k));

  constexpr int kCells = 48;
  std::vector<double> xs(3 * kCells), ys(3 * kCells);
  std::vector<int32_t> oks(3 * kCells);
  int settledOrdinary = 0, ordinary = 0, mismatches = 0;
  // Row spacings (texels per cell along the row, per row across) and the
  // warp's size, from magnified to beyond sixteen taps, exact multiples for
  // ties, just inside the magnification edge.
  const double spacings[][5] = {
      {0.3, 0.1, 0.2, 0.05, 0.01}, {1.5, 0.2, 0.4, 1.1, 0.01},   {6.0, 0.0, 0.0, 2.0, 0.01},
      {3.0, 4.0, 4.0, 3.0, 0.01},  {40.0, 1.0, 0.5, 1.5, 0.01},  {2.0, 0.0, 0.0, 2.0, 0.01},
      {1.0004, 0.0, 0.0, 0.3, 1e-5}, {9.0, 1.7, 3.1, 2.9, 0.01}, {4.6, 0.0, 0.0, 0.3, 1e-3},
      {3.0, 0.0, 0.1, 2.0, 0.01},  {100.0, 0.0, 0.0, 80.0, 0.01}};
  const double factorPairs[][2] = {{1.0, 1.0}, {0.4, 2.5 / 3.0}};
  for (int stepX : {1, 2}) {
    for (const double* factors : factorPairs) {
      for (const auto& sp : spacings) {
        for (int pattern = 0; pattern < 6; ++pattern) {
          // Pattern 0 keeps the spacings exact (ties along the row), 1 warps
          // them a little, 2 drops probes, 3 to 5 add awkward positions.
          const bool plain = pattern == 0;
          for (int r = 0; r < 3; ++r) {
            for (int i = 0; i < kCells; ++i) {
              const size_t j = static_cast<size_t>(r * kCells + i);
              // A smooth warp; the plain pattern keeps the spacings exact.
              const double wobble = plain ? 0.0 : sp[4] * ((i * 37 + r * 11 + pattern * 5) % 17);
              xs[j] = 100.0 + sp[0] * i + sp[1] * r + wobble;
              ys[j] = 50.0 + sp[2] * i + sp[3] * r - wobble * 0.5;
              oks[j] = (pattern >= 2 && (i * 5 + r + pattern) % 7 == 0) ? 0 : -1;
              if (pattern >= 3 && (i * 3 + r * 7 + pattern) % 5 == 0) {
                const double a = awkward[static_cast<size_t>(i * 7 + r + pattern) % std::size(awkward)];
                if ((i + r) % 2 == 0)
                  xs[j] = a;
                else
                  ys[j] = pattern == 5 ? a * 0.5 : a;
              }
            }
          }
          ProbePlanes planes;
          for (int r = 0; r < 3; ++r) {
            planes.x[r] = xs.data() + r * kCells;
            planes.y[r] = ys.data() + r * kCells;
            planes.ok[r] = oks.data() + r * kCells;
          }
          planes.stepX = stepX;
          planes.factorX = factors[0];
          planes.factorY = factors[1];
          PrepareFootprintPlans(k, planes);
          const auto at = [&](int r, int i) {
            const size_t j = static_cast<size_t>(r * kCells + i);
            return Vec2d{xs[j], ys[j]};
          };
          const auto ok = [&](int r, int i) { return oks[static_cast<size_t>(r * kCells + i)] != 0; };
          // Runs of four, then the same cells in a scattered order (gathered).
          std::vector<int32_t> order;
          for (int i = stepX; i < kCells - stepX; ++i) order.push_back(i);
          const size_t runs = order.size() - order.size() % 4;
          for (size_t q = 0; q + 4 <= runs; q += 4) order.push_back(order[(q * 7 + 3) % runs]),
                                                   order.push_back(order[(q * 5 + 1) % runs]),
                                                   order.push_back(order[(q * 3 + 2) % runs]),
                                                   order.push_back(order[(q * 11) % runs]);
          // One sample per pixel, and footprints shared out over N x N sub-samples.
          for (double nd : {1.0, 2.0, 3.0, 7.0})
          for (size_t q = 0; q + 4 <= order.size(); q += 4) {
            planes.share = nd;
            AnisoPlan plans[4];
            const int settled = FootprintPlansWide(k, planes, order.data() + q, plans);
            for (int e = 0; e < 4; ++e) {
              const int i = order[q + static_cast<size_t>(e)];
              Vec2d dX, dY;
              if (ok(1, i)) {
                const Vec2d c = at(1, i);
                const Vec2d tx = OneSidedFromProbes(ok(1, i + stepX), at(1, i + stepX),
                                                    ok(1, i - stepX), at(1, i - stepX), c);
                const Vec2d ty = OneSidedFromProbes(ok(2, i), at(2, i), ok(0, i), at(0, i), c);
                dX = Vec2d{tx.x * factors[0], tx.y * factors[0]};
                dY = Vec2d{ty.x * factors[1], ty.y * factors[1]};
                if (nd != 1.0) {
                  dX = Vec2d{dX.x / nd, dX.y / nd};
                  dY = Vec2d{dY.x / nd, dY.y / nd};
                }
              }
              const AnisoPlan want =
                  PlanAnisoWith(k, dX, dY, std::hypot(dX.x, dX.y), std::hypot(dY.x, dY.y));
              const bool isSettled = (settled >> e) & 1;
              if (pattern == 1) {
                ++ordinary;
                settledOrdinary += isSettled;
              }
              if (isSettled && !SamePlan(plans[e], want) && ++mismatches < 5)
                ADD_FAILURE() << "n " << nd << " step " << stepX << " factor " << factors[0] << " spacing "
                              << sp[0] << " pattern " << pattern << " cell " << i << ": kind "
                              << plans[e].kind << " count " << plans[e].count << " frac "
                              << plans[e].frac << " vs kind " << want.kind << " count "
                              << want.count << " frac " << want.frac;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Exact ties (spacings 3/4 against 4/3, 2 against 2) and whole tap counts
  // are left to the caller; most of the gently warped rows settle.
  EXPECT_GT(settledOrdinary, ordinary / 2) << settledOrdinary << " of " << ordinary;
}

// The pixel groups of the sub-sampled Mipmap rows on the wide lanes: up to
// eight pixels a lane each, their plans of one key, their N x N sub-samples
// summed in order, at ordinary positions with an awkward one in a lane and
// sub-sample in turn, on footprints of every tap count and level, in every
// outside mode, on a float texture (level 0 read straight) and an 8-bit one
// (each pixel taken alone): each sum as the sub-samples' one-at-a-time
// samples add up.
TEST(BitExact, MipPixelGroupsMatchSubSampleSumsOnExtremeInputs) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double awkward[] = {-1e300, -3.7, -1e-9, 0.0, 1.0, 1.25, 2.5, 1e12, kInf, -kInf,
                            std::nan(""), 2147483647.0 / kTexW};
  const Vec2d footprints[] = {{1.6, 0.3}, {3, 0},   {0, 40},  {2000, 1},  {1e-9, 5},
                              {-7, 7},    {2.2, 2.1}, {9, 1.5}, {30, 29}, {1e9, 3}};
  const Variant& var = kVariants[1];
  int grouped = 0;
  for (PixelDepth depth : {PixelDepth::Float32, PixelDepth::Bits8}) {
    SceneData scene(var, depth);
    for (OutsideMode outside : kOutsideModes) {
      const MipTestConstants mip(scene, outside);
      const SamplerConstants& k = mip.k;
      ASSERT_GE(k.levelCount, 1);
      const auto scratch = std::make_unique<MipPixelScratch>();
      ASSERT_TRUE(MipLevelLanesFor(k, scratch->stretch));
      for (const Vec2d& dX : footprints) {
        const auto planOf = [&](double stretch) {
          const Vec2d x{dX.x * stretch, dX.y * stretch};
          const Vec2d y{dX.y * 0.5, -dX.x};
          return PlanAnisoWith(k, x, y, std::hypot(x.x, x.y), std::hypot(y.x, y.y));
        };
        const AnisoPlan first = planOf(1.0);
        const int32_t key = MipGroupKey(k, first);
        if (key < 0) continue;
        for (int perPixel : {4, 9, 64}) {
          for (int lanes : {8, 3, 1}) {
            for (size_t a = 0; a < std::size(awkward); ++a) {
              MipPixelGroup& g = scratch->groups[0];
              g.key = key;
              g.n = lanes;
              g.plan = first;
              // Each lane's own plan: a slightly longer footprint of the same
              // key where there is one, else the first.
              std::vector<AnisoPlan> own;
              for (int j = 0; j < lanes; ++j) {
                const AnisoPlan longer = planOf(1.0 + 0.01 * j);
                own.push_back(MipGroupKey(k, longer) == key ? longer : first);
                g.mx[j] = own.back().major.x;
                g.my[j] = own.back().major.y;
                g.frac[j] = own.back().frac;
                for (int e = 0; e < perPixel; ++e) {
                  g.s[e][j] = 0.013 + 0.9 * ((e * 7 + j * 3) % 11) / 11.0;
                  g.t[e][j] = 0.987 - 0.9 * ((e * 5 + j) % 13) / 13.0;
                }
              }
              const int e = static_cast<int>(a * 5) % perPixel;
              const int j = static_cast<int>(a) % lanes;
              (a % 2 == 0 ? g.s : g.t)[e][j] = awkward[a];
              std::vector<Rgba> want;
              for (int l = 0; l < lanes; ++l) {
                Lanes total = LanesZero();
                for (int i = 0; i < perPixel; ++i)
                  total = LanesAdd(total, SampleAnisoMappedLanes(k, own[static_cast<size_t>(l)],
                                                                 Lanes2Of(g.s[i][l], g.t[i][l])));
                want.push_back(RgbaOf(total));
              }
              float sum[4][8];
              SumMipPixelGroupWide(k, scratch->stretch, g, perPixel, sum);
              EXPECT_EQ(g.n, 0);
              for (int l = 0; l < lanes; ++l) {
                const Rgba got{sum[0][l], sum[1][l], sum[2][l], sum[3][l]};
                ASSERT_TRUE(SameBits(got, want[static_cast<size_t>(l)]))
                    << "depth " << static_cast<int>(depth) << " outside "
                    << static_cast<int>(outside) << " footprint " << dX.x << ", " << dX.y
                    << " sub-samples " << perPixel << " lanes " << lanes << " awkward "
                    << awkward[a] << " lane " << l << ": " << Show(got) << " vs "
                    << Show(want[static_cast<size_t>(l)]);
              }
              ++grouped;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(grouped, 0);
}

// The floor helpers, which avoid the library floor, against it: integers,
// halves, signed zeros, the int range's edges and beyond, not numbers.
// FloorWide and SplitFloorWide of the lanes (x, y, x, y): whether each took
// them, and what it gave.
struct WideFloorResult {
  bool floored = false, split = false;
  alignas(16) int32_t floor[4];
  alignas(16) int32_t index[4];
  alignas(16) float frac[4];
};
VELUND_WIDE WideFloorResult WideFloorsOf(double x, double y) {
  WideFloorResult r;
  const Doubles4 v = Doubles4Of(Lanes2Of(x, y), Lanes2Of(x, y));
  Ints4 floor, index;
  Lanes frac;
  r.floored = FloorWide(v, floor);
  if (r.floored) WideStoreAligned(r.floor, floor);
  r.split = SplitFloorWide(v, index, frac);
  if (r.split) {
    WideStoreAligned(r.index, index);
    WideStoreAligned(r.frac, frac);
  }
  return r;
}

TEST(BitExact, FloorHelpersMatchTheLibraryFloor) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> xs = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1e-300, -1e-300, 2.5, -2.5,
                            std::nextafter(-1.0, 0.0), std::nextafter(1.0, 0.0), 1e9 + 0.25,
                            -2147483648.0, -2147483647.5, -2147483647.0, -2147483648.5,
                            -2147483649.0, 2147483646.0, 2147483646.5, 2147483647.0,
                            2147483647.5, 2147483648.0, 1e300, -1e300, kInf, -kInf,
                            std::nan("")};
  for (int i = -40; i <= 40; ++i) xs.push_back(i * 0.3);
  for (double x : xs) {
    EXPECT_EQ(FloorToInt(x), reference::FloorToInt(x)) << x;
    const FloorSplit a = SplitFloor(x);
    const FloorSplit b = reference::SplitFloor(x);
    EXPECT_EQ(a.index, b.index) << x;
    EXPECT_EQ(std::memcmp(&a.frac, &b.frac, sizeof a.frac), 0) << x << ": " << a.frac << " vs " << b.frac;
    // Both lanes at once: the same split, or a refusal where SplitFloor clamps.
    for (double y : {0.25, x}) {
      int ix = 0, iy = 0;
      Lanes2 frac;
      if (!SplitFloorLanes(Lanes2Of(x, y), ix, iy, frac)) {
        EXPECT_FALSE(x >= -2147483648.0 && x < 2147483647.0 && y >= -2147483648.0 && y < 2147483647.0) << x;
        continue;
      }
      const FloorSplit sy = reference::SplitFloor(y);
      const double fx = LaneX(frac), fy = LaneY(frac);
      EXPECT_EQ(ix, b.index) << x;
      EXPECT_EQ(iy, sy.index) << y;
      EXPECT_EQ(std::memcmp(&fx, &b.frac, sizeof fx), 0) << x;
      EXPECT_EQ(std::memcmp(&fy, &sy.frac, sizeof fy), 0) << y;
    }
    // Four lanes at once: FloorToInt's floors and SplitFloor's splits (the
    // fractions rounded to float), or a refusal where those clamp.
    if (WideKernelsRun()) {
      for (double y : {0.25, -0.0, x}) {
        const WideFloorResult r = WideFloorsOf(x, y);
        const bool inside =
            x >= -2147483648.0 && x < 2147483647.0 && y >= -2147483648.0 && y < 2147483647.0;
        EXPECT_EQ(r.floored, inside) << x << ", " << y;
        EXPECT_EQ(r.split, inside) << x << ", " << y;
        if (!inside) continue;
        const FloorSplit sy = reference::SplitFloor(y);
        for (int l = 0; l < 4; ++l) {
          const double v = l % 2 == 0 ? x : y;
          const FloorSplit want = l % 2 == 0 ? b : sy;
          const float wantFrac = static_cast<float>(want.frac);
          EXPECT_EQ(r.floor[l], reference::FloorToInt(v)) << v;
          EXPECT_EQ(r.index[l], want.index) << v;
          EXPECT_EQ(std::memcmp(&r.frac[l], &wantFrac, sizeof wantFrac), 0) << v;
        }
      }
    }
  }
}

// WrapPairsWide of the eight indices at i into a and b.
VELUND_WIDE void WidePairsOf(const int32_t* i, int n, OutsideMode mode, int32_t* a, int32_t* b) {
  Ints8 va, vb;
  WrapPairsWide(WideLoad(i), n, mode, va, vb);
  WideStore(a, va);
  WideStore(b, vb);
}

// The wrapped index pairs of the bilinear taps against the wrap of each
// index on its own, near every edge of the int range and of the grid: one
// index at a time, and (on the wide lanes) eight at a time, in groups that
// all lie inside, that mix inside and one period out, and that reach further.
TEST(BitExact, WrappedTapPairsMatchTheWrapOfEachIndex) {
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  const int sizes[] = {-3, 0, 1, 2, 5, 2048, (1 << 30) + 5, kMax};
  const OutsideMode modes[] = {OutsideMode::Black, OutsideMode::Repeat, OutsideMode::Mirror,
                               OutsideMode::ExtendEdge};
  for (const int n : sizes) {
    std::vector<int64_t> is = {kMin, int64_t{kMin} + 1, -1, 0, 1, kMax - 1};
    for (const int64_t edge : {int64_t{n}, 2 * int64_t{n}, -int64_t{n}})
      for (int64_t d = -2; d <= 1; ++d) is.push_back(edge + d);
    for (const int64_t i64 : is) {
      if (i64 < kMin || i64 > kMax - 1) continue;  // i + 1 must be an int
      const int i = static_cast<int>(i64);
      for (const OutsideMode mode : modes) {
        int a = 0, b = 0;
        WrapPair(i, n, mode, a, b);
        EXPECT_EQ(a, reference::WrapCoord(i, n, mode)) << i << " in " << n;
        EXPECT_EQ(b, reference::WrapCoord(i + 1, n, mode)) << i << " + 1 in " << n;
      }
    }
    if (!WideKernelsRun() || n < 1) continue;
    // Groups of eight: a window sliding over the sorted indices, so each
    // group holds neighbours from one region of the line or two.
    std::vector<int32_t> valid;
    for (const int64_t i64 : is)
      if (i64 >= kMin && i64 <= kMax - 1) valid.push_back(static_cast<int32_t>(i64));
    for (int j = 0; j < 8 && n >= 8; ++j) valid.push_back(j);  // a group all inside
    std::sort(valid.begin(), valid.end());
    for (size_t first = 0; first < valid.size(); ++first) {
      int32_t i[8], a[8], b[8];
      for (size_t j = 0; j < 8; ++j) i[j] = valid[std::min(first + j, valid.size() - 1)];
      for (const OutsideMode mode : modes) {
        WidePairsOf(i, n, mode, a, b);
        for (int j = 0; j < 8; ++j) {
          EXPECT_EQ(a[j], reference::WrapCoord(i[j], n, mode)) << i[j] << " in " << n;
          EXPECT_EQ(b[j], reference::WrapCoord(i[j] + 1, n, mode)) << i[j] << " + 1 in " << n;
        }
      }
    }
  }
}

// CentreCoordsWide of the four columns at xs, or false.
VELUND_WIDE bool WideCentresOf(const int* xs, double scale, int* px) {
  return CentreCoordsWide(xs, scale, px);
}

// The wide centre coordinates against CentreCoord where the products reach
// the int range's edges (-2^31 itself is a floor the wide lanes take), pass
// them, or are not numbers: the same column, or a refusal where CentreCoord
// clamps.
TEST(BitExact, WideCentreCoordsMatchTheNarrowOnesAtTheIntRangeEdges) {
  if (!WideKernelsRun()) GTEST_SKIP() << "no wide lanes on this machine";
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  const double scales[] = {1.0, 0.5, 3.0, 0x1p32, -0x1p32, 0x1p31, 1e300, -1e300,
                           std::numeric_limits<double>::quiet_NaN()};
  const int columns[][4] = {{-1, 0, 1, 2}, {-1, -1, -1, -1}, {kMin, kMin + 1, kMax - 1, kMax},
                            {0, 0, 0, 0}, {-3, 7, 100000, -100000}};
  for (const double scale : scales) {
    for (const auto& xs : columns) {
      int px[4] = {0, 0, 0, 0};
      bool inside = true;
      for (const int x : xs) {
        const double v = (x + 0.5) * scale;
        inside = inside && v >= -2147483648.0 && v < 2147483647.0;
      }
      EXPECT_EQ(WideCentresOf(xs, scale, px), inside) << xs[0] << " at scale " << scale;
      if (!inside) continue;
      for (int j = 0; j < 4; ++j) EXPECT_EQ(px[j], CentreCoord(xs[j], scale)) << xs[j] << " at scale " << scale;
    }
  }
}

}  // namespace
