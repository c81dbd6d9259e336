// The UV pass and the texture as the shader and the samplers read them, and
// the records the samplers pass between them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/ImageViews.h"

// An allocator whose resize leaves new elements unset (copies and values given
// are still constructed), for arrays that a pass writes whole before anything
// reads them: the pyramid's levels and the grain cleaner's grids. Zeroing them
// first would only cost a pass over the memory on one thread.
template <typename T>
struct UnsetOnResize : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = UnsetOnResize<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Box-filtered, premultiplied reductions of the texture; level 0 is the texture itself.
struct MipLevel {
  int32_t width = 0;
  int32_t height = 0;
  // (y * width + x) * 4: r, g, b premultiplied, then a
  std::vector<float, UnsetOnResize<float>> texels;
};

struct MipPyramid {
  std::vector<MipLevel> levels;  // pyramid level k (k >= 1) is levels[k - 1]
  int32_t baseWidth = 0;
  int32_t baseHeight = 0;
};

struct UvSource {
  ChannelView u;
  ChannelView v;
  ChannelView mask;
  double scaleX = 1.0;  // UV-source pixels per output pixel
  double scaleY = 1.0;
};

struct TextureSource {
  PixelView pixels;
  double fullWidth = 0.0;  // full size at the current downsampling
  double fullHeight = 0.0;
  const MipPyramid* pyramid = nullptr;  // not owned; null when none was built
};

// One UV-source pixel decoded: U and V premultiplied by the coverage.
struct UvSample {
  float uPremul = 0.0f;
  float vPremul = 0.0f;
  float coverage = 0.0f;
};

struct TexturePosition {
  double s = 0.0;  // 0..1 left to right over the full size
  double t = 0.0;  // 0..1 top to bottom
};

struct Vec2d {
  double x = 0.0;
  double y = 0.0;
};

// How far the texture position moves for one output pixel step in x and in y.
struct Footprint {
  Vec2d dX;  // full-size texels per output pixel step in x
  Vec2d dY;
};

// Most taps one sample takes along the footprint's longer vector.
inline constexpr int kMaxAnisoTaps = 16;
