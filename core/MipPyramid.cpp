#include "core/MipPyramid.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/MipTaps.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/lanes/Lanes.h"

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

// Rows [y0, y1) of one 2 x 2 box reduction of a source of w x h texels into
// `level`; a source index past the edge repeats the last column (row).
template <typename Fetch>
void Reduce(int w, int h, MipLevel& level, int y0, int y1, const Fetch& fetch) {
  const int nw = level.width;
  float* out = level.texels.data() + static_cast<size_t>(y0) * static_cast<size_t>(nw) * 4;
  for (int y = y0; y < y1; ++y) {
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
}

// Reduce's values with the four texels as lanes, read straight from rows:
// rowOf(y) gives source row y, texelAt(row, x) its texel x as level 0 or a
// stored level holds it. The sum starts from zero and adds the texels in
// Reduce's order, so every channel is Reduce's.
template <typename RowOf, typename TexelAt>
void ReduceRows(int w, int h, MipLevel& level, int y0, int y1, const RowOf& rowOf,
                const TexelAt& texelAt) {
  const int nw = level.width;
  float* out = level.texels.data() + static_cast<size_t>(y0) * static_cast<size_t>(nw) * 4;
  const Lanes quarter = LanesSplat(0.25f);
  for (int y = y0; y < y1; ++y) {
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
}

// Rows of the first reduction, from the texture itself (w x h texels).
void ReduceBase(const PixelView& pixels, int w, int h, MipLevel& level, int y0, int y1) {
  if (const unsigned char* direct = kLaneRegisters ? DirectFloatTexels(pixels, w, h) : nullptr) {
    const int64_t rowBytes = pixels.rowBytes;
    ReduceRows(
        w, h, level, y0, y1, [direct, rowBytes](int y) { return direct + int64_t{y} * rowBytes; },
        [](const unsigned char* row, int x) { return PremultipliedTexelAt(row + int64_t{x} * 16); });
    return;
  }
  Reduce(w, h, level, y0, y1, [&pixels](int x, int y) { return BaseTexel(pixels, x, y); });
}

// Rows of a reduction of a stored level (which holds all its texels: it was built here).
void ReduceLevel(const MipLevel& source, MipLevel& level, int y0, int y1) {
  const float* texels = source.texels.data();
  const int64_t rowFloats = int64_t{source.width} * 4;
  ReduceRows(
      source.width, source.height, level, y0, y1,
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

CoreStatus AllocateMipPyramid(MipPyramid& pyramid, const TextureSource& texture) {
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
      level.width = nw;
      level.height = nh;
      // Left unset: every texel is written by the level's reduction.
      level.texels.resize(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4);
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

void ReduceMipRows(MipPyramid& pyramid, const PixelView& texture, int level, int firstRow,
                   int endRow) {
  if (level < 1 || static_cast<size_t>(level) > pyramid.levels.size()) return;
  MipLevel& out = pyramid.levels[static_cast<size_t>(level - 1)];
  const int y0 = std::max(firstRow, 0);
  const int y1 = std::min(endRow, out.height);
  if (y0 >= y1) return;
  const int baseWidth = std::max(pyramid.baseWidth, 0);
  const int baseHeight = std::max(pyramid.baseHeight, 0);
  if (level == 1)
    ReduceBase(texture, baseWidth, baseHeight, out, y0, y1);
  else
    ReduceLevel(pyramid.levels[static_cast<size_t>(level - 2)], out, y0, y1);
}

CoreStatus BuildMipPyramid(MipPyramid& pyramid, const TextureSource& texture) {
  const CoreStatus status = AllocateMipPyramid(pyramid, texture);
  if (status != CoreStatus::Ok) return status;
  for (size_t k = 0; k < pyramid.levels.size(); ++k) {
    const int level = static_cast<int>(k) + 1;
    ReduceMipRows(pyramid, texture.pixels, level, 0, pyramid.levels[k].height);
  }
  return CoreStatus::Ok;
}

Rgba SampleMipLevel(const PixelView& pixels, const MipPyramid& pyramid, OutsideMode outside,
                    int level, double x, double y) {
  return SampleMipLevelInline(pixels, pyramid, outside, level, x, y);
}
