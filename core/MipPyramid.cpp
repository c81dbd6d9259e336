#include "core/MipPyramid.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/SafeMath.h"
#include "core/MipTaps.h"

namespace {

// Level 0 is never copied: its texels are read from the host's world and
// premultiplied on every read.
Rgba BaseTexel(const PixelView& pixels, int x, int y) {
  const Rgba p = ReadPixel(pixels, x, y);
  return Rgba{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
}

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
      if (pyramid.levels.empty()) {
        const PixelView& pixels = texture.pixels;
        level = Reduce(w, h, nw, nh, [&pixels](int x, int y) { return BaseTexel(pixels, x, y); });
      } else {
        const MipLevel& source = pyramid.levels.back();
        level = Reduce(w, h, nw, nh, [&source](int x, int y) { return LevelTexel(source, x, y); });
      }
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
