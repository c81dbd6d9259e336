// The mapping core under fuzzed settings and worlds: UV decoding, the shader
// in every output mode, the row writer, texture sampling, the mip pyramid
// with its anisotropic sampler, and the grain cleaner through a
// single-threaded stand-in for the host's row iteration.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/Footprint.h"
#include "core/GrainCleaner.h"
#include "core/MapSettings.h"
#include "core/MipPyramid.h"
#include "core/MipSampling.h"
#include "core/PixelShader.h"
#include "host/RowIteration.h"
#include "core/TextureSampling.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzWorlds.h"

namespace {

// The stand-in host of one input: the abort answer, the iteration suite and its books.
struct FakeHost {
  int abortCallsLeft = -1;  // -1: never abort
  PF_Err abortError = PF_Interrupt_CANCEL;
  bool refuseIterate = false;
  PF_Err iterateError = PF_Err_NONE;  // what the iteration itself reports, after the rows
  int acquired = 0;
  int released = 0;
};

FakeHost* g_host = nullptr;

PF_Err FakeAbort(PF_ProgPtr) {
  if (g_host->abortCallsLeft < 0) return PF_Err_NONE;
  if (g_host->abortCallsLeft == 0) return g_host->abortError;
  --g_host->abortCallsLeft;
  return PF_Err_NONE;
}

// Rows in order on thread 0; the first error ends the iteration.
PF_Err FakeIterate(A_long iterations, void* refcon, PF_IterateGenericFunc fn) {
  for (A_long i = 0; i < iterations; ++i) {
    const PF_Err err = fn(refcon, 0, i, iterations);
    if (err != PF_Err_NONE) return err;
  }
  return g_host->iterateError;
}

const PF_Iterate8Suite2 kIterateSuite = {FakeIterate};

A_Err FakeAcquire(const char* name, A_long version, const void** suite) {
  if (g_host->refuseIterate || std::strcmp(name, kPFIterate8Suite) != 0 ||
      version != kPFIterate8SuiteVersion2)
    return A_Err_MISSING_SUITE;
  ++g_host->acquired;
  *suite = &kIterateSuite;
  return A_Err_NONE;
}

A_Err FakeRelease(const char*, A_long) {
  ++g_host->released;
  return A_Err_NONE;
}

A_long FakeSprintf(A_char* buffer, const A_char* format, ...) {
  std::strncpy(buffer, format, PF_MAX_EFFECT_MSG_LEN);
  buffer[PF_MAX_EFFECT_MSG_LEN] = 0;
  return 0;
}

MapSettings ReadSettings(FuzzInput& in) {
  const MapSettings d;
  MapSettings s;
  s.uvPremultiplied = in.Bool();
  s.maskSource = static_cast<MaskSource>(in.EnumCode(3));
  s.maskLevel = in.Float(d.maskLevel);
  s.vGoesUp = in.Bool();
  s.flipU = in.Bool();
  s.uMin = in.Double(d.uMin);
  s.uMax = in.Double(d.uMax);
  s.vMin = in.Double(d.vMin);
  s.vMax = in.Double(d.vMax);
  s.fineTune = in.Bool();
  s.moveX = in.Double(d.moveX);
  s.moveY = in.Double(d.moveY);
  s.invScaleX = in.Double(d.invScaleX);
  s.invScaleY = in.Double(d.invScaleY);
  s.cosRot = in.Double(d.cosRot);
  s.sinRot = in.Double(d.sinRot);
  s.outside = static_cast<OutsideMode>(in.EnumCode(4));
  s.filter = static_cast<FilterMode>(in.EnumCode(3));
  // Any value at or below 1, and counts up to 16: the shader's loops are
  // N x N, so a huge count is slow by nature, not a fault.
  const uint8_t n = in.Byte();
  s.samplesPerSide = n < 240 ? static_cast<int32_t>(n % 18) - 1 : -(in.I32() & 0x7fffffff);
  s.output = static_cast<OutputMode>(in.EnumCode(4));
  s.maskToAlpha = in.Bool();
  return s;
}

// The parameter values in the host's form, popups and checkboxes as any
// 32-bit value.
MapParamValues ReadParamValues(FuzzInput& in) {
  const MapParamValues d;
  MapParamValues v;
  v.uvPremultiplied = in.Byte() < 200 ? in.IntIn(0, 1) : in.I32();
  v.maskFrom = in.Byte() < 200 ? in.IntIn(0, 4) : in.I32();
  v.maskLevel = in.Double(d.maskLevel);
  v.vGoesUp = in.I32();
  v.flipU = in.I32();
  v.uMin = in.Double(d.uMin);
  v.uMax = in.Double(d.uMax);
  v.vMin = in.Double(d.vMin);
  v.vMax = in.Double(d.vMax);
  v.moveX = in.Double(d.moveX);
  v.moveY = in.Double(d.moveY);
  v.scaleX = in.Double(d.scaleX);
  v.scaleY = in.Double(d.scaleY);
  v.rotation = in.Byte() < 128 ? 0 : in.I32();
  v.outside = in.Byte() < 200 ? in.IntIn(0, 5) : in.I32();
  v.filter = in.Byte() < 200 ? in.IntIn(0, 4) : in.I32();
  v.samplesPerPixel = in.Byte() < 200 ? in.IntIn(-1, 8) : in.I32();
  v.output = in.Byte() < 200 ? in.IntIn(0, 5) : in.I32();
  v.maskToAlpha = in.I32();
  return v;
}

// What the settings must hold whatever the values: popups as their value
// minus 1, a count from the table, and no transform unless one was asked for.
void CheckDerived(const MapParamValues& v, const MapSettings& s) {
  const auto index = [](int32_t popup) { return static_cast<int32_t>(static_cast<uint32_t>(popup) - 1u); };
  FUZZ_CHECK(static_cast<int32_t>(s.maskSource) == index(v.maskFrom));
  FUZZ_CHECK(static_cast<int32_t>(s.outside) == index(v.outside));
  FUZZ_CHECK(static_cast<int32_t>(s.filter) == index(v.filter));
  FUZZ_CHECK(static_cast<int32_t>(s.output) == index(v.output));
  const int32_t n = s.samplesPerSide;
  FUZZ_CHECK(n == 1 || n == 2 || n == 3 || n == 4 || n == 6 || n == 8);
  if (!s.fineTune) {
    FUZZ_CHECK(s.moveX == 0.0 && s.moveY == 0.0 && s.invScaleX == 1.0 && s.invScaleY == 1.0);
    FUZZ_CHECK(s.cosRot == 1.0 && s.sinRot == 0.0);
  } else {
    FUZZ_CHECK(s.invScaleX >= 0.0 && s.invScaleX <= 100.0 / 0.001);
    FUZZ_CHECK(s.invScaleY >= 0.0 && s.invScaleY <= 100.0 / 0.001);
  }
}

// A texture's full size: the world's own, a fraction or a hair above it, or
// an awkward value. Sizes whose pyramid would need gigabytes are left out.
double ReadFullSize(FuzzInput& in, const PixelView& world, int32_t worldSide) {
  // A world without pixels may carry any size; its pyramid would be gigabytes.
  const double side = world.data != nullptr ? worldSide : 0;
  switch (in.Byte() % 12) {
    case 0: return side + 0.5;
    case 1: return side + 1e-7;
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return std::numeric_limits<double>::infinity();
    case 4: return -std::numeric_limits<double>::infinity();
    case 5: return -3.0;
    case 6: return 0.0;
    case 7: return 1e300;  // counts clamp to the int range; the pyramid refuses
    case 8: return 3e9;
    case 9: return in.Byte();
    case 10: return 1.0;
    default: return side;
  }
}

struct OutputWorld {
  PF_EffectWorld world{};
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> before;
  int64_t pixelBytes = 4;
  int64_t rowBytes = 0;  // absolute
};

void MakeOutput(FuzzInput& in, PixelDepth depth, OutputWorld& out) {
  out.pixelBytes = depth == PixelDepth::Float32 ? 16 : depth == PixelDepth::Bits16 ? 8 : 4;
  const int32_t width = in.IntIn(-1, 8);
  const int32_t height = in.IntIn(0, 4);
  const int64_t used = width > 0 ? width * out.pixelBytes : 0;
  out.rowBytes = used + in.IntIn(0, 7);
  const bool bottomUp = in.Bool();
  out.bytes.assign(static_cast<size_t>(out.rowBytes * height), 0xA5);
  out.world.width = width;
  out.world.height = height;
  out.world.rowbytes = static_cast<A_long>(bottomUp ? -out.rowBytes : out.rowBytes);
  out.world.data = out.bytes.data() + (bottomUp && height > 0 ? (height - 1) * out.rowBytes : 0);
  out.world.origin_x = ReadOrigin(in, width);
  out.world.origin_y = ReadOrigin(in, height);
  out.before = out.bytes;
}

// Rows are written only inside the world's pixels, and stored integers lie in range.
void CheckOutput(const OutputWorld& out, PixelDepth depth) {
  const int64_t used = out.world.width > 0 ? out.world.width * out.pixelBytes : 0;
  for (int64_t row = 0; row < out.world.height; ++row) {
    const size_t base = static_cast<size_t>(row * out.rowBytes);
    for (int64_t k = used; k < out.rowBytes; ++k)
      FUZZ_CHECK(out.bytes[base + static_cast<size_t>(k)] == out.before[base + static_cast<size_t>(k)]);
    if (depth == PixelDepth::Bits16) {
      for (int64_t k = 0; k < used; k += 2) {
        uint16_t v;
        std::memcpy(&v, &out.bytes[base + static_cast<size_t>(k)], 2);
        FUZZ_CHECK(v <= 32768);
      }
    }
  }
}

void RenderAllRows(RowRenderContext& ctx, const OutputWorld& out) {
  // One row past each end too: the writer must ignore indices outside the world.
  for (A_long row = -1; row <= out.world.height; ++row) {
    (void)RenderRow(&ctx, 0, row, out.world.height);
  }
  CheckOutput(out, ctx.outputDepth);
}

void CheckPyramid(const MipPyramid& p) {
  // A negative full size counts as empty.
  int64_t w = p.baseWidth > 0 ? p.baseWidth : 0;
  int64_t h = p.baseHeight > 0 ? p.baseHeight : 0;
  for (const MipLevel& level : p.levels) {
    FUZZ_CHECK(level.width == (w + 1) / 2 && level.height == (h + 1) / 2);
    FUZZ_CHECK(level.texels.size() == static_cast<size_t>(level.width) * static_cast<size_t>(level.height) * 4);
    w = level.width;
    h = level.height;
  }
  FUZZ_CHECK(w <= 1 && h <= 1);
}

// Direct calls at fuzzed points: decoding, shading, mapping and sampling.
// The points are read before the pixel data, so that they keep their meaning
// when the data bytes change.
struct PointProbe {
  int x = 0;
  int y = 0;
  double u = 0.0;
  double v = 0.0;
  int n = 1;
  int i = 0;
};

struct MipProbe {
  int level = 0;
  double x = 0.0;
  double y = 0.0;
  Vec2d dX;
  Vec2d dY;
  double u = 0.0;
  double v = 0.0;
  int px = 0;
  int py = 0;
};

std::vector<PointProbe> ReadPointProbes(FuzzInput& in) {
  std::vector<PointProbe> probes(static_cast<size_t>(in.IntIn(0, 4)));
  for (PointProbe& p : probes) {
    p.x = in.Coord();
    p.y = in.Coord();
    p.u = in.Double(0.5);
    p.v = in.Double(0.5);
    p.n = in.Byte() < 200 ? in.IntIn(1, 9) : (in.I32() & 0x7fffffff) | 1;
    p.i = in.Coord();
  }
  return probes;
}

std::vector<MipProbe> ReadMipProbes(FuzzInput& in) {
  std::vector<MipProbe> probes(static_cast<size_t>(in.IntIn(0, 3)));
  for (MipProbe& p : probes) {
    p.level = in.Byte() < 200 ? in.IntIn(-1, 12) : in.I32();
    p.x = in.Double(0.5);
    p.y = in.Double(0.5);
    p.dX = Vec2d{in.Double(4.0), in.Double(0.0)};
    p.dY = Vec2d{in.Double(0.0), in.Double(1.0)};
    p.u = in.Double(0.5);
    p.v = in.Double(0.5);
    p.px = in.Coord();
    p.py = in.Coord();
  }
  return probes;
}

void RunPointProbes(const std::vector<PointProbe>& probes, const UvSource& uv,
                    const TextureSource& texture, const MapSettings& settings) {
  for (const PointProbe& p : probes) {
    const UvSample d = DecodeUvAt(uv, settings, p.x, p.y);
    FUZZ_CHECK(std::isfinite(d.uPremul) && std::isfinite(d.vPremul) && std::isfinite(d.coverage));
    FUZZ_CHECK(d.coverage >= 0.0f);
    (void)ShadePixel(uv, texture, settings, p.x, p.y);
    (void)MapUvToTexture(settings, texture, p.u, p.v);
    (void)SampleTexture(texture, settings, p.u, p.v);
    const int w = WrapCoord(p.i, p.n, settings.outside);
    FUZZ_CHECK(w >= 0 && w < p.n);
  }
}

void RunMipProbes(const std::vector<MipProbe>& probes, const UvSource& uv,
                  const TextureSource& texture, const MapSettings& settings,
                  const MipPyramid& pyramid) {
  for (const MipProbe& p : probes) {
    (void)SampleMipLevel(texture.pixels, pyramid, settings.outside, p.level, p.x, p.y);
    (void)SampleMipAniso(texture, settings, p.u, p.v, p.dX, p.dY);
    (void)EstimateFootprint(uv, settings, texture, p.px, p.py);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FakeHost host;
  g_host = &host;
  FuzzMemory memory;
  std::vector<PendingFill> fills;

  MapSettings settings = ReadSettings(in);
  UvSource uv;
  uv.u = ReadChannelView(in, memory, fills, 12);
  // The three channels often share one world's geometry, as in a real pass.
  if (in.Bool()) {
    uv.v = ReadChannelView(in, memory, fills, 12);
    uv.mask = ReadChannelView(in, memory, fills, 12);
  } else {
    uv.v = uv.u;
    uv.mask = uv.u;
  }
  uv.scaleX = in.Double(1.0);
  uv.scaleY = in.Double(1.0);

  TextureSource texture;
  texture.pixels = ReadPixelView(in, memory, fills, 12);
  texture.fullWidth = ReadFullSize(in, texture.pixels, texture.pixels.width);
  texture.fullHeight = ReadFullSize(in, texture.pixels, texture.pixels.height);
  // An empty side with a vast other side builds ~2^31 empty rows of levels:
  // slow, not faulty, and beyond any host's layer sizes.
  if (!(texture.fullWidth >= 1.0) && texture.fullHeight > 65536.0) texture.fullHeight = 65536.0;
  if (!(texture.fullHeight >= 1.0) && texture.fullWidth > 65536.0) texture.fullWidth = 65536.0;

  const bool withGlare = in.Bool();
  PixelView glare;
  if (withGlare) glare = ReadPixelView(in, memory, fills, 12);
  const float glareAmount = in.Float(0.5f);

  const PixelDepth outputDepth = ReadDepth(in);
  OutputWorld out;
  MakeOutput(in, outputDepth, out);

  const bool buildMip = in.Bool();
  const bool runGrain = in.Bool();
  const int grainRadius = in.Byte() < 200 ? in.IntIn(-1, 10) : in.I32();
  host.abortCallsLeft = in.Byte() < 224 ? -1 : in.IntIn(0, 60);
  host.abortError = in.Bool() ? PF_Interrupt_CANCEL : PF_Err_OUT_OF_MEMORY;
  host.refuseIterate = in.Byte() == 255;
  host.iterateError = in.Byte() == 255 ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
  const bool uvUnavailable = in.Byte() == 255;
  const std::vector<PointProbe> pointProbes = ReadPointProbes(in);
  const std::vector<MipProbe> mipProbes = ReadMipProbes(in);
  // Sometimes the settings come the render's way, from parameter values.
  if (in.Byte() >= 192) {
    const MapParamValues values = ReadParamValues(in);
    settings = DeriveMapSettings(values);
    CheckDerived(values, settings);
  }

  FillPending(in, fills);

  PF_UtilCallbacks utils{};
  utils.ansi.sprintf = FakeSprintf;
  SPBasicSuite basic{FakeAcquire, FakeRelease};
  PF_InData inData{};
  inData.inter.abort = FakeAbort;
  inData.utils = &utils;
  inData.pica_basicP = &basic;
  PF_OutData outData{};

  RunPointProbes(pointProbes, uv, texture, settings);

  RowRenderContext ctx;
  ctx.inData = &inData;
  ctx.outputWorld = &out.world;
  ctx.outputDepth = outputDepth;
  ctx.uv = &uv;
  ctx.texture = &texture;
  ctx.settings = &settings;
  ctx.uvUnavailable = uvUnavailable;
  ctx.glare = withGlare && glare.data != nullptr && glareAmount > 0.0f ? &glare : nullptr;
  ctx.glareAmount = glareAmount;
  RenderAllRows(ctx, out);

  MipPyramid pyramid;
  if (buildMip) {
    if (BuildMipPyramid(pyramid, texture) == CoreStatus::Ok) {
      CheckPyramid(pyramid);
      texture.pyramid = &pyramid;
      RunMipProbes(mipProbes, uv, texture, settings, pyramid);
      RenderAllRows(ctx, out);
    }
  }

  if (runGrain) {
    GrainCleaner cleaner;
    const UvSource before = uv;
    PF_Err err = PF_Err_NONE;
    bool threw = false;
    try {
      err = RunGrainCleaner(cleaner, uv, settings, grainRadius, out.world.origin_x, out.world.origin_y,
                            out.world.width, out.world.height, &inData, &outData);
    } catch (A_Err e) {
      FUZZ_CHECK(e == A_Err_MISSING_SUITE && host.refuseIterate);
      FUZZ_CHECK((outData.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0);
      threw = true;
    }
    FUZZ_CHECK(host.acquired == host.released);
    if (threw || err != PF_Err_NONE) {
      // A failed run leaves the views as they were.
      FUZZ_CHECK(uv.u.data == before.u.data && uv.v.data == before.v.data);
    } else {
      if (uv.u.data != before.u.data) {
        FUZZ_CHECK(uv.u.data == reinterpret_cast<const unsigned char*>(cleaner.cleanU.data()));
        FUZZ_CHECK(uv.u.width == cleaner.regionWidth && uv.u.height == cleaner.regionHeight);
        FUZZ_CHECK(cleaner.cleanU.size() ==
                   static_cast<size_t>(cleaner.regionWidth) * static_cast<size_t>(cleaner.regionHeight));
      }
      RenderAllRows(ctx, out);
    }
  }
  g_host = nullptr;
  return 0;
}
