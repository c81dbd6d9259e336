#include "core/MipPyramid.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/Lanes.h"
#include "core/MipTaps.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"

namespace {

// Level 0 is never copied: its texels are read from the host's world and
// premultiplied on every read.
Rgba BaseTexel(const PixelView& pixels, int x, int y) {
  const Rgba p = ReadPixel(pixels, x, y);
  return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
}

void Add(Rgba& sum, const Rgba& p) {
  sum.r += p.r;
  sum.g += p.g;
  sum.b += p.b;
  sum.a += p.a;
}

// One 2 x 2 box reduction of a source of w x h texels; a source index past
// the edge repeats the last column (row).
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

// Reduce's values with the four texels as lanes, read straight from rows:
// rowOf(y) gives source row y, texelAt(row, x) its texel x as level 0 or a
// stored level holds it. The sum starts from zero and adds the texels in
// Reduce's order, so every channel is Reduce's.
template <typename RowOf, typename TexelAt>
MipLevel ReduceRows(int w, int h, int nw, int nh, const RowOf& rowOf, const TexelAt& texelAt) {
  MipLevel level;
  level.width = nw;
  level.height = nh;
  level.texels.assign(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4, 0.0f);
  float* out = level.texels.data();
  const Lanes quarter = LanesSplat(0.25f);
  for (int y = 0; y < nh; ++y) {
    const auto rowA = rowOf(2 * y);
    const auto rowB = rowOf(std::min(2 * y + 1, h - 1));
    for (int x = 0; x < nw; ++x) {
      const int xa = 2 * x;
      const int xb = std::min(2 * x + 1, w - 1);
      Lanes sum = LanesAdd(LanesZero(), texelAt(rowA, xa));
      sum = LanesAdd(sum, texelAt(rowA, xb));
      sum = LanesAdd(sum, texelAt(rowB, xa));
      sum = LanesAdd(sum, texelAt(rowB, xb));
      const Rgba r = RgbaOf(LanesMul(sum, quarter));
      out[0] = r.r;
      out[1] = r.g;
      out[2] = r.b;
      out[3] = r.a;
      out += 4;
    }
  }
  return level;
}

// The first reduction, from the texture itself.
MipLevel ReduceBase(const PixelView& pixels, int w, int h, int nw, int nh) {
#if VELUND_SSE2_LANES
  if (const unsigned char* direct = DirectFloatTexels(pixels, w, h)) {
    const int64_t rowBytes = pixels.rowBytes;
    return ReduceRows(
        w, h, nw, nh, [direct, rowBytes](int y) { return direct + int64_t{y} * rowBytes; },
        [](const unsigned char* row, int x) { return PremultipliedTexelAt(row + int64_t{x} * 16); });
  }
#endif
  return Reduce(w, h, nw, nh, [&pixels](int x, int y) { return BaseTexel(pixels, x, y); });
}

// A reduction of a stored level (which holds all its texels: it was built here).
MipLevel ReduceLevel(const MipLevel& source, int nw, int nh) {
  const float* texels = source.texels.data();
  const int64_t rowFloats = int64_t{source.width} * 4;
  return ReduceRows(
      source.width, source.height, nw, nh,
      [texels, rowFloats](int y) { return texels + int64_t{y} * rowFloats; },
      [](const float* row, int x) { return LanesLoad(row + int64_t{x} * 4); });
}

// Size of the next level, refused (false) when it would not fit the element limit.
bool NextLevelSize(int w, int h, int& nw, int& nh) {
  const int64_t w2 = (static_cast<int64_t>(w) + 1) / 2;
  const int64_t h2 = (static_cast<int64_t>(h) + 1) / 2;
  int64_t texels = 0;
  if (!CheckedMul(w2, h2, texels) || texels > kMaxMipLevelTexels) return false;
  nw = static_cast<int>(w2);
  nh = static_cast<int>(h2);
  return true;
}

}  // namespace

CoreStatus BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture) {
  pyramid.levels.clear();
  pyramid.baseWidth = TexelCount(texture.fullWidth);
  pyramid.baseHeight = TexelCount(texture.fullHeight);
  try {
    // A negative full size counts as empty; a size of 0 in one direction still
    // halves the other, giving levels without texels.
    int w = std::max(pyramid.baseWidth, 0);
    int h = std::max(pyramid.baseHeight, 0);
    while (w > 1 || h > 1) {
      int nw = 0;
      int nh = 0;
      if (!NextLevelSize(w, h, nw, nh)) throw std::bad_alloc();
      MipLevel level;
      if (pyramid.levels.empty())
        level = ReduceBase(texture.pixels, w, h, nw, nh);
      else
        level = ReduceLevel(pyramid.levels.back(), nw, nh);
      pyramid.levels.push_back(std::move(level));
      w = nw;
      h = nh;
    }
  } catch (const std::bad_alloc&) {
    pyramid = MipPyramid{};
    return CoreStatus::OutOfMemory;
  } catch (const std::length_error&) {
    pyramid = MipPyramid{};
    return CoreStatus::OutOfMemory;
  }
  return CoreStatus::Ok;
}

Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y) {
  return SampleMipLevelInline(pixels, pyramid, outside, level, x, y);
}
