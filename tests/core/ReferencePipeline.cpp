/*
 * Maps a rendered UV pass onto a texture, one output pixel at a time, and writes the result a row
 * at a time in the depth of the output. WriteRow turns row and column into layer coordinates and
 * calls ShadePixel, which decodes U, V and coverage, takes one or more texture samples and hands
 * their sums to FinishPixel. Colours are premultiplied from the sampler's output up to
 * FinishPixel, which returns straight colour. The Mipmap path needs BuildMipPyramid to have run
 * and texture.pyramid to point at its result; ShadePixel then measures a footprint first and
 * samples with SampleMipAniso. No state is kept between calls: everything arrives through the
 * arguments.
 */
#include "tests/core/ReferencePipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/MipSampling.h"
#include "core/SafeMath.h"

namespace reference {

// floor(x) as an int, clamped to the int range; NaN gives 0.
int FloorToInt(double x) {
  if (!(x == x)) return 0;
  const double f = std::floor(x);
  // The limits are tested on the double because converting an out-of-range double to int is
  // undefined. Both int limits are exact as doubles, so the comparisons lose nothing.
  if (f <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (f >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(f);
}

// floor(x) split into index and x - index, the index clamped to
// [INT_MIN, INT_MAX - 1]; clamped or NaN inputs have frac 0.
FloorSplit SplitFloor(double x) {
  constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
  // Inside this range the floor is at most INT_MAX - 1, so callers can form index + 1 without
  // overflow. Negative input keeps a non-negative fraction: -0.25 gives index -1 and frac 0.75.
  // NaN fails all three tests and reaches the last return.
  if (x >= lo && x < hi) {
    const double f = std::floor(x);
    return FloorSplit{static_cast<int>(f), x - f};
  }
  if (x >= hi) return FloorSplit{std::numeric_limits<int>::max() - 1, 0.0};
  if (x < lo) return FloorSplit{std::numeric_limits<int>::min(), 0.0};
  return FloorSplit{};
}
namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Leaves a quarter of overshoot on both sides of 0..1, so coordinates slightly outside can still
// reach the outside mode instead of being pinned to the border.
float ClampUv(float v) { return Clamp(v, -0.25f, 1.25f); }

// Keeps the divisor away from zero for an empty range. A reversed range keeps its negative width
// and so mirrors the mapping; widths within 1e-12 of zero, of either sign, become +1e-12.
double GuardedWidth(double lo, double hi) {
  const double w = hi - lo;
  return std::fabs(w) > 1e-12 ? w : 1e-12;
}

Rgba Premultiplied(const Rgba& p) { return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }

Rgba DiagnosticMask(float c) {
  const float m = Clamp(c, 0.0f, 1.0f);
  Rgba out{m, m, m, 1.0f};
  // Coverage above 1 would look the same as full coverage after the clamp, so it turns red: 1.5
  // gives (1, 0, 0), while 1.0005 is still within the tolerance and stays white.
  if (c > 1.001f) out.g = out.b = 0.0f;
  return out;
}

// Red and green show the position within the UV range, blue marks positions outside it. Only flipU
// is applied here, not vGoesUp or the fine-tune transform, so green follows V as stored.
Rgba DiagnosticUv(const MapSettings& settings, float uPix, float vPix) {
  double s = (static_cast<double>(uPix) - settings.uMin) / GuardedWidth(settings.uMin, settings.uMax);
  if (settings.flipU) s = 1.0 - s;
  const double t =
      (static_cast<double>(vPix) - settings.vMin) / GuardedWidth(settings.vMin, settings.vMax);
  // Must use the unclamped values, since the clamp below would hide that they were outside.
  const bool outside = s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0;
  return Rgba{Clamp(static_cast<float>(s), 0.0f, 1.0f), Clamp(static_cast<float>(t), 0.0f, 1.0f),
              outside ? 1.0f : 0.0f, 1.0f};
}

// --- footprint probes

int OffsetCoord(int p, int d) {
  // Adds in 64 bits and saturates, because a probe step can be as large as 2^30 and the int sum
  // could overflow.
  const int64_t q = static_cast<int64_t>(p) + d;
  if (q > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (q < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(q);
}

// Distance between probes in whole UV-pass pixels, at least 1: 0.4 gives 1, 2.5 gives 3. The
// negated test also sends NaN to 1, and the upper cap keeps the cast to int defined.
int ProbeStep(double scale) {
  const double r = std::round(scale);
  if (!(r >= 1.0)) return 1;
  if (r >= 1073741824.0) return 1073741824;
  return static_cast<int>(r);
}

std::optional<Vec2d> ProbeTexel(const UvSource& uv, const MapSettings& settings,
                                        const TextureSource& texture, float invMaskLevel, int qx,
                                        int qy) {
  const UvSample s = reference::DecodeUvAt(uv, settings, qx, qy);
  const float c = s.coverage;
  if (!(c * invMaskLevel >= 0.5f)) return std::nullopt;
  // Undoes the premultiplication. The floor on the divisor matters when a tiny mask level lets
  // nearly uncovered pixels through.
  const float k = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float u = ClampUv(s.uPremul * k);
  const float v = ClampUv(s.vPremul * k);
  const TexturePosition p = reference::MapUvToTexture(settings, texture, u, v);
  return Vec2d{p.s * texture.fullWidth, p.t * texture.fullHeight};
}

// Measures how far the texture position moves along one axis. Both differences point the same way,
// so either can stand for the other. The shorter one wins, as a neighbour across a seam or on
// another surface would give a large jump and needless blur. Equal lengths take the forward one.
Vec2d OneSided(const UvSource& uv, const MapSettings& settings,
                         const TextureSource& texture, float invMaskLevel, int px, int py,
                         Vec2d centre, int dx, int dy, double factor) {
  const std::optional<Vec2d> f = ProbeTexel(uv, settings, texture, invMaskLevel,
                                                    OffsetCoord(px, dx), OffsetCoord(py, dy));
  const std::optional<Vec2d> b = ProbeTexel(uv, settings, texture, invMaskLevel,
                                                    OffsetCoord(px, -dx), OffsetCoord(py, -dy));
  // Stays zero when both neighbours are missing, which SampleMipAniso then treats as no movement
  // along this axis.
  Vec2d taken;
  if (f && b) {
    const Vec2d forward{f->x - centre.x, f->y - centre.y};
    const Vec2d backward{centre.x - b->x, centre.y - b->y};
    taken =
        std::hypot(forward.x, forward.y) > std::hypot(backward.x, backward.y) ? backward : forward;
  } else if (f) {
    taken = Vec2d{f->x - centre.x, f->y - centre.y};
  } else if (b) {
    taken = Vec2d{centre.x - b->x, centre.y - b->y};
  }
  return Vec2d{taken.x * factor, taken.y * factor};
}

// --- pyramid

Rgba BaseTexel(const PixelView& pixels, int x, int y) {
  // The base image holds straight colour while the stored levels are premultiplied, so it is
  // converted on reading. Averaging straight colours would let transparent texels tint their
  // neighbours.
  const Rgba p = ReadPixel(pixels, x, y);
  return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
}

// Does no bounds check: callers pass coordinates already wrapped or clamped to the level. The
// index is computed in 64 bits so that large levels do not overflow int.
Rgba LevelTexel(const MipLevel& level, int x, int y) {
  const float* t = level.texels.data() + (static_cast<int64_t>(y) * level.width + x) * 4;
  return Rgba{t[0], t[1], t[2], t[3]};
}

void Add(Rgba& sum, const Rgba& p) {
  sum.r += p.r;
  sum.g += p.g;
  sum.b += p.b;
  sum.a += p.a;
}

// Averages blocks of 2 x 2 source texels. At an odd size the last column or row is used twice:
// width 5 gives 3 texels, and the third reads columns 4 and 4. A side of length 1 is handled the
// same way.
template <typename Fetch>
MipLevel Reduce(int w, int h, int nw, int nh, const Fetch& fetch) {
  MipLevel level;
  level.width = nw;
  level.height = nh;
  level.texels.assign(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4, 0.0f);
  float* out = level.texels.data();
  for (int y = 0; y < nh; ++y) {
    for (int x = 0; x < nw; ++x) {
      Rgba sum;
      for (int dy = 0; dy < 2; ++dy) {
        const int sy = std::min(2 * y + dy, h - 1);
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = std::min(2 * x + dx, w - 1);
          Add(sum, fetch(sx, sy));
        }
      }
      out[0] = sum.r * 0.25f;
      out[1] = sum.g * 0.25f;
      out[2] = sum.b * 0.25f;
      out[3] = sum.a * 0.25f;
      out += 4;
    }
  }
  return level;
}

// Halves both sides, rounding up, so 5 goes to 3, 2, 1 and a side of 1 stays 1. On a product that
// overflows or exceeds the texel limit it returns false and leaves nw and nh untouched.
bool NextLevelSize(int w, int h, int& nw, int& nh) {
  const int64_t w2 = (static_cast<int64_t>(w) + 1) / 2;
  const int64_t h2 = (static_cast<int64_t>(h) + 1) / 2;
  int64_t texels = 0;
  if (!CheckedMul(w2, h2, texels) || texels > kMaxMipLevelTexels) return false;
  nw = static_cast<int>(w2);
  nh = static_cast<int>(h2);
  return true;
}

// --- row writer

float ClampUnit(float v) {
  // Written as a negated test so that NaN becomes 0; it would otherwise reach an integer cast in
  // the writers.
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// Channels go out in A, R, G, B order. Unlike the integer writers, this one does not clamp, so
// values above 1 survive.
void StoreFloat32(unsigned char* p, const Rgba& c) {
  const float argb[4] = {c.a, c.r, c.g, c.b};
  std::memcpy(p, argb, sizeof argb);
}

// Full scale is 32768, not 65535: 0.5 is stored as 16384. Adding 0.5 before the truncating cast
// rounds to nearest.
void StoreBits16(unsigned char* p, const Rgba& c) {
  const float argb[4] = {c.a, c.r, c.g, c.b};
  uint16_t out[4];
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint16_t>(ClampUnit(argb[k]) * 32768.0f + 0.5f);
  std::memcpy(p, out, sizeof out);
}

void StoreBits8(unsigned char* p, const Rgba& c) {
  const float argb[4] = {c.a, c.r, c.g, c.b};
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(ClampUnit(argb[k]) * 255.0f + 0.5f);
}

int LayerCoord(int64_t index, int32_t origin) {
  const int64_t v = index + origin;
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

// Returns U and V multiplied by coverage whatever way they were stored, so callers can interpolate
// them and divide by the coverage afterwards.
UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py) {
  float c = settings.maskSource == MaskSource::None ? 1.0f : ReadChannel(uv.mask, px, py);
  float u = ReadChannel(uv.u, px, py);
  float v = ReadChannel(uv.v, px, py);
  // Coverage has to be cleaned before it multiplies U and V, or one bad mask value would spoil
  // both.
  if (!std::isfinite(c) || c < 0.0f) c = 0.0f;
  if (!settings.uvPremultiplied) {
    u = u * c;
    v = v * c;
  }
  // Tested after the multiplication, so it also catches an infinite U with zero coverage, whose
  // product is NaN. The whole sample is dropped, coverage included.
  if (!std::isfinite(u) || !std::isfinite(v)) return UvSample{};
  return UvSample{u, v, c};
}

// Normalises U and V to the configured range, applies the flips, then the fine-tune transform.
// With range 0..1 and vGoesUp, V = 0.75 gives t = 0.25, which is texel row 8 of 32.
TexturePosition MapUvToTexture(const MapSettings& settings, const TextureSource& texture, double u,
                               double v) {
  double s = (u - settings.uMin) / GuardedWidth(settings.uMin, settings.uMax);
  double t = (v - settings.vMin) / GuardedWidth(settings.vMin, settings.vMax);
  if (settings.flipU) s = 1.0 - s;
  if (settings.vGoesUp) t = 1.0 - t;
  if (settings.fineTune) {
    const double w = texture.fullWidth;
    const double h = texture.fullHeight;
    // Works in texels around the texture centre so that rotation does not shear a non-square
    // texture. The transform maps back into the texture: without rotation, moveX 0.1 and invScaleX
    // 0.5 take s = 0.8 to 0.6, so the picture appears twice as wide.
    const double dx = ((s - 0.5) - settings.moveX) * w;
    const double dy = ((t - 0.5) - settings.moveY) * h;
    s = ((settings.cosRot * dx + settings.sinRot * dy) * settings.invScaleX) / w + 0.5;
    t = ((settings.cosRot * dy - settings.sinRot * dx) * settings.invScaleY) / h + 0.5;
  }
  return TexturePosition{s, t};
}

int WrapCoord(int i, int n, OutsideMode mode) {
  if (n < 1) return 0;
  const int64_t ii = i;
  const int64_t nn = n;
  switch (mode) {
    case OutsideMode::Repeat:
      // The remainder of a negative number is negative in C++, hence the added nn: for n = 4,
      // index -1 gives 3.
      return static_cast<int>(((ii % nn) + nn) % nn);
    // One period is the row followed by its reverse, so edge texels appear twice. For n = 4, index
    // 4 gives 3 and index -1 gives 0.
    case OutsideMode::Mirror: {
      const int64_t m = 2 * nn;
      const int64_t r = ((ii % m) + m) % m;
      return static_cast<int>(r < nn ? r : m - 1 - r);
    }
    // Black also clamps here. The samplers reject outside positions themselves; this covers the
    // filter neighbours of positions just inside the border.
    default:
      return i < 0 ? 0 : i >= n ? n - 1 : i;
  }
}

Rgba SampleTexture(const TextureSource& texture, const MapSettings& settings, double u, double v) {
  const int nx = TexelCount(texture.fullWidth);
  const int ny = TexelCount(texture.fullHeight);
  if (nx < 1 || ny < 1) return Rgba{};

  const TexturePosition pos = reference::MapUvToTexture(settings, texture, u, v);
  if (settings.outside == OutsideMode::Black &&
      (pos.s < 0.0 || pos.s > 1.0 || pos.t < 0.0 || pos.t > 1.0)) {
    return Rgba{};
  }
  const double x = pos.s * texture.fullWidth;
  const double y = pos.t * texture.fullHeight;

  if (settings.filter == FilterMode::Nearest) {
    const int ix = reference::WrapCoord(reference::FloorToInt(x), nx, settings.outside);
    const int iy = reference::WrapCoord(reference::FloorToInt(y), ny, settings.outside);
    return Premultiplied(ReadPixel(texture.pixels, ix, iy));
  }

  // Texel centres lie at half-integers, hence the shift: x = 2.64 becomes 2.14, which blends
  // texels 2 and 3 with a weight of 0.14 on texel 3. Every filter other than Nearest ends up here,
  // Mipmap included.
  const FloorSplit sx = reference::SplitFloor(x - 0.5);
  const FloorSplit sy = reference::SplitFloor(y - 0.5);
  const float fx = static_cast<float>(sx.frac);
  const float fy = static_cast<float>(sy.frac);
  const int xa = reference::WrapCoord(sx.index, nx, settings.outside);
  const int xb = reference::WrapCoord(sx.index + 1, nx, settings.outside);
  const int ya = reference::WrapCoord(sy.index, ny, settings.outside);
  const int yb = reference::WrapCoord(sy.index + 1, ny, settings.outside);
  const Rgba p00 = ReadPixel(texture.pixels, xa, ya);
  const Rgba p10 = ReadPixel(texture.pixels, xb, ya);
  const Rgba p01 = ReadPixel(texture.pixels, xa, yb);
  const Rgba p11 = ReadPixel(texture.pixels, xb, yb);

  // Multiplying the weights by alpha makes the result premultiplied. Keep the order of the terms:
  // float addition is not associative, so regrouping can change the last bits.
  const float w10 = ((1.0f - fy) * fx) * p10.a;
  const float w00 = ((1.0f - fy) * (1.0f - fx)) * p00.a;
  const float w01 = ((1.0f - fx) * fy) * p01.a;
  const float w11 = (fy * fx) * p11.a;
  Rgba out;
  out.r = ((w10 * p10.r + w00 * p00.r) + w01 * p01.r) + w11 * p11.r;
  out.g = ((w10 * p10.g + w00 * p00.g) + w01 * p01.g) + w11 * p11.g;
  out.b = ((w10 * p10.b + w00 * p00.b) + w01 * p01.b) + w11 * p11.b;
  out.a = ((w10 + w00) + w01) + w11;
  return out;
}

Footprint EstimateFootprint(const UvSource& uv, const MapSettings& settings,
                            const TextureSource& texture, int px, int py) {
  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const float k = 1.0f / level;
  const std::optional<Vec2d> centre = ProbeTexel(uv, settings, texture, k, px, py);
  if (!centre) return Footprint{};
  const int stepX = ProbeStep(uv.scaleX);
  const int stepY = ProbeStep(uv.scaleY);
  Footprint fp;
  // Scales the difference over a whole number of probe pixels back to one output pixel. At scale
  // 2.5 the step is 3, so a movement of 2.25 texels becomes 2.25 * 2.5 / 3 = 1.875.
  fp.dX =
      OneSided(uv, settings, texture, k, px, py, *centre, stepX, 0, uv.scaleX / stepX);
  fp.dY =
      OneSided(uv, settings, texture, k, px, py, *centre, 0, stepY, uv.scaleY / stepY);
  return fp;
}

// Builds the chain down to 1 x 1, each level from the one before. The base is not copied:
// levels[0] is level 1, and level 0 is read from the texture's own pixels when sampling. A 1 x 1
// or empty texture gives no levels and still returns Ok.
CoreStatus BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture) {
  pyramid.levels.clear();
  pyramid.baseWidth = TexelCount(texture.fullWidth);
  pyramid.baseHeight = TexelCount(texture.fullHeight);
  try {
    int w = std::max(pyramid.baseWidth, 0);
    int h = std::max(pyramid.baseHeight, 0);
    while (w > 1 || h > 1) {
      int nw = 0;
      int nh = 0;
      // Thrown so that an oversized level takes the same cleanup path as a failed allocation.
      if (!NextLevelSize(w, h, nw, nh)) throw std::bad_alloc();
      MipLevel level;
      if (pyramid.levels.empty()) {
        const PixelView& pixels = texture.pixels;
        level = Reduce(w, h, nw, nh, [&pixels](int x, int y) { return BaseTexel(pixels, x, y); });
      } else {
        const MipLevel& source = pyramid.levels.back();
        level = Reduce(w, h, nw, nh, [&source](int x, int y) { return LevelTexel(source, x, y); });
      }
      // Must come after Reduce has finished, because growing the vector can invalidate the source
      // reference taken above.
      pyramid.levels.push_back(std::move(level));
      w = nw;
      h = nh;
    }
  } catch (const std::bad_alloc&) {
    // Drops the levels already built, so a failure never leaves a partial chain behind.
    pyramid = MipPyramid{};
    return CoreStatus::OutOfMemory;
  } catch (const std::length_error&) {
    pyramid = MipPyramid{};
    return CoreStatus::OutOfMemory;
  }
  return CoreStatus::Ok;
}

// Bilinear sample of a single level, with x and y in that level's own texels. An unknown level, an
// empty one or one with too few stored texels gives a blank result instead of an out-of-range
// read.
Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y) {
  const int levelCount = static_cast<int>(pyramid.levels.size());
  if (level < 0 || level > levelCount) return Rgba{};
  const MipLevel* stored = level == 0 ? nullptr : &pyramid.levels[static_cast<size_t>(level - 1)];
  const int w = stored ? stored->width : pyramid.baseWidth;
  const int h = stored ? stored->height : pyramid.baseHeight;
  if (w < 1 || h < 1) return Rgba{};
  if (stored && static_cast<int64_t>(stored->texels.size()) < static_cast<int64_t>(w) * h * 4)
    return Rgba{};

  const FloorSplit sx = reference::SplitFloor(x - 0.5);
  const FloorSplit sy = reference::SplitFloor(y - 0.5);
  const float fx = static_cast<float>(sx.frac);
  const float fy = static_cast<float>(sy.frac);
  const int xa = reference::WrapCoord(sx.index, w, outside);
  const int xb = reference::WrapCoord(sx.index + 1, w, outside);
  const int ya = reference::WrapCoord(sy.index, h, outside);
  const int yb = reference::WrapCoord(sy.index + 1, h, outside);

  Rgba p00, p10, p01, p11;
  if (stored) {
    p00 = LevelTexel(*stored, xa, ya);
    p10 = LevelTexel(*stored, xb, ya);
    p01 = LevelTexel(*stored, xa, yb);
    p11 = LevelTexel(*stored, xb, yb);
  } else {
    p00 = BaseTexel(pixels, xa, ya);
    p10 = BaseTexel(pixels, xb, ya);
    p01 = BaseTexel(pixels, xa, yb);
    p11 = BaseTexel(pixels, xb, yb);
  }
  // Unlike in SampleTexture, the weights leave out alpha, since both kinds of texel are already
  // premultiplied here.
  const float w00 = (1.0f - fy) * (1.0f - fx);
  const float w10 = (1.0f - fy) * fx;
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fy * fx;
  Rgba out;
  out.r = ((p10.r * w10 + p00.r * w00) + p01.r * w01) + p11.r * w11;
  out.g = ((p10.g * w10 + p00.g * w00) + p01.g * w01) + p11.g * w11;
  out.b = ((p10.b * w10 + p00.b * w00) + p01.b * w01) + p11.b * w11;
  out.a = ((p10.a * w10 + p00.a * w00) + p01.a * w01) + p11.a * w11;
  return out;
}

// Spreads taps along the longer footprint vector and lets the mip level cover the shorter one.
// Lengths 8 and 2 give 4 taps, each covering 2 texels, so level 1. Lengths 40 and 1 are capped at
// 16 taps of 2.5 texels: log2(2.5) = 1.32, so levels 1 and 2 are mixed with a weight of 0.32 on
// level 2.
Rgba SampleMipAniso(const TextureSource& texture, const MapSettings& settings, double u, double v,
                    Vec2d dX, Vec2d dY) {
  const double lenX = std::hypot(dX.x, dX.y);
  const double lenY = std::hypot(dY.x, dY.y);
  // False for equal lengths and for a NaN length on either side, so dX is the major vector in
  // those cases.
  const bool alongY = lenY > lenX;
  const Vec2d major = alongY ? dY : dX;
  const double L = alongY ? lenY : lenX;
  const double l = alongY ? lenX : lenY;

  const MipPyramid* pyramid = texture.pyramid;
  // Without minification the result comes from SampleTexture itself, so it matches the Bilinear
  // filter exactly. The negated test sends a NaN length here too.
  if (pyramid == nullptr || !(L > 1.001)) {
    MapSettings bilinear = settings;
    bilinear.filter = FilterMode::Bilinear;
    return reference::SampleTexture(texture, bilinear, u, v);
  }
  if (pyramid->baseWidth < 1 || pyramid->baseHeight < 1) return Rgba{};

  const double minor = l > 1e-6 ? l : 1e-6;
  const double wanted = std::ceil(L / minor);
  int count = kMaxAnisoTaps;
  // Compared as a double before the cast, because a near-zero minor length makes the ratio far too
  // large for int.
  if (wanted < kMaxAnisoTaps) count = wanted >= 1.0 ? static_cast<int>(wanted) : 1;

  const int levelCount = static_cast<int>(pyramid->levels.size());
  double lod = std::log2(L / count);
  if (!(lod > 0.0)) lod = 0.0;
  lod = std::min(lod, static_cast<double>(levelCount));
  const int l0 = reference::FloorToInt(lod);
  const int l1 = std::min(l0 + 1, levelCount);
  const float frac = static_cast<float>(lod - l0);
  // Level coordinates are base coordinates divided by 2^level, even where an odd size was rounded
  // up, because Reduce always pairs texels 2x and 2x + 1.
  const double scale0 = std::ldexp(1.0, l0);
  const double scale1 = std::ldexp(1.0, l1);
  const bool blend = frac > 0.0f && l1 != l0;

  const TexturePosition p = reference::MapUvToTexture(settings, texture, u, v);
  const double cx = texture.fullWidth * p.s;
  const double cy = texture.fullHeight * p.t;
  const bool black = settings.outside == OutsideMode::Black;

  Rgba sum;
  for (int i = 0; i < count; ++i) {
    // Tap centres are symmetric around the sample: 4 taps over 8 texels sit at -3, -1, 1 and 3.
    const double t = (i + 0.5) / count - 0.5;
    const double qx = cx + t * major.x;
    const double qy = cy + t * major.y;
    if (black && (qx < 0.0 || qx > texture.fullWidth || qy < 0.0 || qy > texture.fullHeight))
      continue;
    Rgba s =
        reference::SampleMipLevel(texture.pixels, *pyramid, settings.outside, l0, qx / scale0, qy / scale0);
    if (blend) {
      const Rgba s1 =
          reference::SampleMipLevel(texture.pixels, *pyramid, settings.outside, l1, qx / scale1, qy / scale1);
      s.r = (s1.r - s.r) * frac + s.r;
      s.g = (s1.g - s.g) * frac + s.g;
      s.b = (s1.b - s.b) * frac + s.b;
      s.a = (s1.a - s.a) * frac + s.a;
    }
    sum.r += s.r;
    sum.g += s.g;
    sum.b += s.b;
    sum.a += s.a;
  }
  // Divides by all taps, including those skipped under Black, so the picture fades out at its
  // border: with 1 of 3 taps outside, alpha is 2/3.
  const float inv = 1.0f / static_cast<float>(count);
  return Rgba{sum.r * inv, sum.g * inv, sum.b * inv, sum.a * inv};
}

// Turns premultiplied sums into straight colour. The sample count cancels out in the colour but
// not in alpha: for 2 x 2 samples with sumR 1 and sumA 2, red is 0.5 and alpha is 2 / 4 = 0.5,
// then halved if maskToAlpha is set and norm is 0.5.
Rgba FinishPixel(float sumR, float sumG, float sumB, float sumA, int samplesPerSide, float norm,
                 bool maskToAlpha) {
  Rgba out;
  if (sumA > 1e-8f) {
    const float q = 1.0f / sumA;
    out.r = q * sumR;
    out.g = q * sumG;
    out.b = q * sumB;
  }
  const float count = static_cast<float>(static_cast<int64_t>(samplesPerSide) * samplesPerSide);
  const float f = maskToAlpha ? norm : 1.0f;
  out.a = f * Clamp(sumA / count, 0.0f, 1.0f);
  return out;
}

Rgba ShadePixel(const UvSource& uv, const TextureSource& texture, const MapSettings& settings, int x,
                int y) {
  // Takes the UV-pass pixel under the centre of the output pixel: at scale 2, x = 3 gives 7; at
  // scale 0.5 it gives 1.
  const int px = reference::FloorToInt((static_cast<double>(x) + 0.5) * uv.scaleX);
  const int py = reference::FloorToInt((static_cast<double>(y) + 0.5) * uv.scaleY);
  const UvSample d = reference::DecodeUvAt(uv, settings, px, py);
  const float c = d.coverage;

  // Comes before the coverage test so that uncovered pixels show as opaque black rather than
  // transparent.
  if (settings.output == OutputMode::DiagnosticMask) return DiagnosticMask(c);
  if (!(c > 0.0f)) {
    Rgba out;
    if (settings.output == OutputMode::DiagnosticUv) out.a = 1.0f;
    return out;
  }

  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const float norm = Clamp(c / level, 0.0f, 1.0f);
  const float k = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float uPix = ClampUv(d.uPremul * k);
  const float vPix = ClampUv(d.vPremul * k);

  if (settings.output == OutputMode::CleanUv) return Rgba{uPix, vPix, 0.0f, norm};
  if (settings.output == OutputMode::DiagnosticUv) return DiagnosticUv(settings, uPix, vPix);

  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  const double nd = static_cast<double>(n);

  const bool mip = settings.filter == FilterMode::Mipmap && texture.pyramid != nullptr;
  Vec2d dX;
  Vec2d dY;
  if (mip) {
    const Footprint fp = reference::EstimateFootprint(uv, settings, texture, px, py);
    // Each of the n x n samples stands for 1/n of the pixel per side, so its footprint shrinks
    // likewise: 8 texels become 4 at n = 2.
    dX = Vec2d{fp.dX.x / nd, fp.dX.y / nd};
    dY = Vec2d{fp.dY.x / nd, fp.dY.y / nd};
  }

  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // The centre pixel's UV remains in use when the four neighbours below have practically no
      // coverage.
      double u = uPix;
      double v = vPix;
      if (n > 1) {
        // Sub-sample j runs across and i runs down. At scale 1 with n = 2, x = 10 gives 9.75 and
        // 10.25, that is indices 9 and 10 with fractions 0.75 and 0.25.
        const FloorSplit sx =
            reference::SplitFloor((((j + 0.5) / nd) + static_cast<double>(x)) * uv.scaleX - 0.5);
        const FloorSplit sy =
            reference::SplitFloor((((i + 0.5) / nd) + static_cast<double>(y)) * uv.scaleY - 0.5);
        const double fx = sx.frac;
        const double fy = sy.frac;
        const UvSample a = reference::DecodeUvAt(uv, settings, sx.index, sy.index);
        const UvSample b = reference::DecodeUvAt(uv, settings, sx.index + 1, sy.index);
        const UvSample cc = reference::DecodeUvAt(uv, settings, sx.index, sy.index + 1);
        const UvSample dd = reference::DecodeUvAt(uv, settings, sx.index + 1, sy.index + 1);
        const double w00 = (1.0 - fy) * (1.0 - fx);
        const double w10 = (1.0 - fy) * fx;
        const double w01 = (1.0 - fx) * fy;
        const double w11 = fy * fx;
        const double wsum = ((static_cast<double>(b.coverage) * w10 +
                              static_cast<double>(a.coverage) * w00) +
                             static_cast<double>(cc.coverage) * w01) +
                            static_cast<double>(dd.coverage) * w11;
        if (wsum > 1e-6) {
          const double su = ((w10 * b.uPremul + w00 * a.uPremul) + w01 * cc.uPremul) + w11 * dd.uPremul;
          const double sv = ((w10 * b.vPremul + w00 * a.vPremul) + w01 * cc.vPremul) + w11 * dd.vPremul;
          // Dividing by the interpolated coverage stops uncovered neighbours from pulling UV
          // towards 0: U = 0.8 beside an empty pixel at equal weights gives 0.4 / 0.5 = 0.8.
          u = ClampUv(static_cast<float>(su / wsum));
          v = ClampUv(static_cast<float>(sv / wsum));
        }
      }
      const Rgba sample = mip ? reference::SampleMipAniso(texture, settings, u, v, dX, dY)
                              : reference::SampleTexture(texture, settings, u, v);
      sumR += sample.r;
      sumG += sample.g;
      sumB += sample.b;
      sumA += sample.a;
    }
  }

  return reference::FinishPixel(sumR, sumG, sumB, sumA, n, norm, settings.maskToAlpha);
}

// Renders one row of the output. A missing buffer, missing settings or a row out of range returns
// before anything is written.
void WriteRow(const RowRenderJob& ctx, int64_t row) {
  const OutputRows* world = &ctx.output;
  if (world->data == nullptr || ctx.settings == nullptr) return;
  if (row < 0 || row >= world->height) return;

  const MapSettings& settings = *ctx.settings;
  const bool diagnostic = settings.output == OutputMode::DiagnosticUv ||
                          settings.output == OutputMode::DiagnosticMask;
  const bool fallback = ctx.uvUnavailable || ctx.uv == nullptr || ctx.texture == nullptr;
  // When the inputs are unavailable, the row is filled with magenta in the diagnostic modes and
  // left transparent in the others.
  const Rgba fallbackColour = diagnostic ? Rgba{1.0f, 0.0f, 1.0f, 1.0f} : Rgba{};

  // Has to match the number of bytes that the Store function for this depth writes.
  const int64_t pixelBytes = world->depth == PixelDepth::Float32  ? 16
                             : world->depth == PixelDepth::Bits16 ? 8
                                                                     : 4;
  unsigned char* base =
      world->data + row * world->rowBytes;
  const int y = LayerCoord(row, world->originY);

  for (int32_t column = 0; column < world->width; ++column) {
    Rgba p = fallbackColour;
    if (!fallback) {
      const int x = LayerCoord(column, world->originX);
      p = reference::ShadePixel(*ctx.uv, *ctx.texture, settings, x, y);
      // Glare is weighted by its own alpha and added to the straight colour without changing
      // alpha. Sums above 1 are kept in Float32 and clamped by the integer writers.
      if (ctx.glare != nullptr && ctx.glareAmount > 0.0f && p.a > 0.0f) {
        const Rgba g = ReadPixel(*ctx.glare, x, y);
        const float k = g.a * ctx.glareAmount;
        p.r = g.r * k + p.r;
        p.g = g.g * k + p.g;
        p.b = g.b * k + p.b;
      }
    }
    unsigned char* dst = base + static_cast<int64_t>(column) * pixelBytes;
    switch (world->depth) {
      case PixelDepth::Float32:
        StoreFloat32(dst, p);
        break;
      case PixelDepth::Bits16:
        StoreBits16(dst, p);
        break;
      default:
        StoreBits8(dst, p);
        break;
    }
  }
}

}  // namespace reference
