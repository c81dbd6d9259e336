// A perspective view of a textured ground plane as a UV pass: the bottom rows
// are near (about one texel per pixel with the ranges at 0..1), the top rows
// far (several texels per pixel: minification), with a gentle ripple so no two
// rows share a footprint. Shared by the core's tests, the benchmarks and the
// side-by-side comparison, so they all see the same scene.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

struct WarpedPlane {
  int width = 0;
  int height = 0;
  std::vector<float> u, v, coverage;  // straight U, V and coverage, row by row
};

// Coverage is 1 except for a band of uncovered pixels along the left edge
// (one column in 40) and, when `rough`, scattered partial, negative and
// not-a-number values that reach every branch of the decode.
inline WarpedPlane MakeWarpedPlane(int width, int height, bool rough = false) {
  WarpedPlane p;
  p.width = width;
  p.height = height;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  p.u.resize(n);
  p.v.resize(n);
  p.coverage.resize(n);
  uint32_t seed = 12345u;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const int uncovered = width / 40;
  for (int y = 0; y < height; ++y) {
    const double b = (y + 0.5) / height;
    const double z = 1.0 / (b * 0.75 + 0.25);  // 4 at the top, 1 at the bottom
    for (int x = 0; x < width; ++x) {
      const double a = (x + 0.5) / width;
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      const double ripple = 0.01 * std::sin(a * 17.0 + b * 5.0);
      p.u[i] = static_cast<float>(0.5 + (a - 0.5) * z * 0.25 + ripple);
      p.v[i] = static_cast<float>((z - 1.0) / 3.0 + 0.5 * ripple);
      p.coverage[i] = x < uncovered ? 0.0f : 1.0f;
      if (rough) {
        switch (next() % 23) {
          case 0: p.coverage[i] = 0.5f; break;
          case 1: p.coverage[i] = 0.9995f; break;
          case 2: p.coverage[i] = -0.25f; break;
          case 3: p.coverage[i] = NAN; break;
          case 4: p.u[i] = NAN; break;
          case 5: p.v[i] = INFINITY; break;
          case 6: p.u[i] = 3.0f; break;
          case 7: p.coverage[i] = 1.75f; break;
          default: break;
        }
      }
    }
  }
  return p;
}
