#include "core/PixelShader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/SamplingKernels.h"

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Decoded U and V live in -0.25 .. 1.25: a little room outside the texture, no more.
float ClampUv(float v) { return Clamp(v, -0.25f, 1.25f); }

double GuardedWidth(double lo, double hi) {
  const double w = hi - lo;
  return std::fabs(w) > 1e-12 ? w : 1e-12;
}

Rgba DiagnosticMask(float c) {
  const float m = Clamp(c, 0.0f, 1.0f);
  Rgba out{m, m, m, 1.0f};
  if (c > 1.001f) out.g = out.b = 0.0f;  // over-full coverage shows as pure red
  return out;
}

// UV normalised by the ranges only: "V goes up" and the fine-tune transform are left out.
Rgba DiagnosticUv(const MapSettings& settings, float uPix, float vPix) {
  double s = (static_cast<double>(uPix) - settings.uMin) / GuardedWidth(settings.uMin, settings.uMax);
  if (settings.flipU) s = 1.0 - s;
  const double t =
      (static_cast<double>(vPix) - settings.vMin) / GuardedWidth(settings.vMin, settings.vMax);
  const bool outside = s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0;
  return Rgba{Clamp(static_cast<float>(s), 0.0f, 1.0f), Clamp(static_cast<float>(t), 0.0f, 1.0f),
              outside ? 1.0f : 0.0f, 1.0f};
}


// Sub-sample grids up to this side keep their split positions on the stack.
constexpr int kMaxSamplesPerSide = 8;
// The widest block of UV-source pixels decoded at once; a sub-sample grid
// spread wider (a UV source far larger than the output) decodes per sub-sample.
constexpr int kMaxBlockSide = 18;

// The decoded UV-source pixels one pixel's sub-samples interpolate between.
struct DecodedBlock {
  bool filled = false;
  int x0 = 0;
  int y0 = 0;
  int width = 0;
  // Left unset until Fill: only the cells it decodes are read.
  float cellU[kMaxBlockSide * kMaxBlockSide];
  float cellV[kMaxBlockSide * kMaxBlockSide];
  float cellC[kMaxBlockSide * kMaxBlockSide];

  void Fill(const UvSource& uv, const MapSettings& settings, const FloorSplit* cols,
            const FloorSplit* rows, int n) {
    int minX = cols[0].index, maxX = cols[0].index;
    int minY = rows[0].index, maxY = rows[0].index;
    for (int j = 1; j < n; ++j) {
      minX = std::min(minX, cols[j].index);
      maxX = std::max(maxX, cols[j].index);
      minY = std::min(minY, rows[j].index);
      maxY = std::max(maxY, rows[j].index);
    }
    // Indices stop at INT_MAX - 1, so index + 1 fits; spans are 64-bit.
    const int64_t w = int64_t{maxX} - minX + 2;
    const int64_t h = int64_t{maxY} - minY + 2;
    if (w > kMaxBlockSide || h > kMaxBlockSide) return;
    x0 = minX;
    y0 = minY;
    width = static_cast<int>(w);
    for (int r = 0; r < h; ++r)
      for (int q = 0; q < w; ++q)
      {
        const UvSample d = DecodeUvInline(uv, settings, minX + q, minY + r);
        cellU[r * width + q] = d.uPremul;
        cellV[r * width + q] = d.vPremul;
        cellC[r * width + q] = d.coverage;
      }
    filled = true;
  }
  UvSample At(int x, int y) const {
    const int i = (y - y0) * width + (x - x0);
    return UvSample{cellU[i], cellV[i], cellC[i]};
  }
};

}  // namespace

UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py) {
  return DecodeUvInline(uv, settings, px, py);
}

Rgba ShadePixel(const UvSource& uv, const TextureSource& texture, const MapSettings& settings, int x,
                int y) {
  return ShadePixelWith(uv, MakeSamplerConstants(texture, settings), x, y);
}

Rgba ShadePixelWith(const UvSource& uv, const SamplerConstants& k, int x, int y) {
  const MapSettings& settings = *k.settings;
  const TextureSource& texture = *k.texture;
  const int px = FloorToInt((static_cast<double>(x) + 0.5) * uv.scaleX);
  const int py = FloorToInt((static_cast<double>(y) + 0.5) * uv.scaleY);
  const UvSample d = DecodeUvInline(uv, settings, px, py);
  const float c = d.coverage;

  if (settings.output == OutputMode::DiagnosticMask) return DiagnosticMask(c);
  if (!(c > 0.0f)) {
    Rgba out;
    if (settings.output == OutputMode::DiagnosticUv) out.a = 1.0f;
    return out;
  }

  const float level = settings.maskLevel > 1e-6f ? settings.maskLevel : 1e-6f;
  const float norm = Clamp(c / level, 0.0f, 1.0f);
  const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float uPix = ClampUv(d.uPremul * kc);
  const float vPix = ClampUv(d.vPremul * kc);

  if (settings.output == OutputMode::CleanUv) return Rgba{uPix, vPix, 0.0f, norm};
  if (settings.output == OutputMode::DiagnosticUv) return DiagnosticUv(settings, uPix, vPix);

  // Mapped texture: N x N sub-samples, each with its own interpolated UV.
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  const double nd = static_cast<double>(n);

  // The footprint is estimated once per pixel; each sub-sample covers 1/N of it.
  const bool mip = settings.filter == FilterMode::Mipmap && texture.pyramid != nullptr;
  Vec2d dX;
  Vec2d dY;
  if (mip) {
    const Footprint fp = FootprintWith(uv, k, px, py);
    dX = Vec2d{fp.dX.x / nd, fp.dX.y / nd};
    dY = Vec2d{fp.dY.x / nd, fp.dY.y / nd};
  }

  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  const auto addSample = [&](double u, double v) {
    const Rgba sample =
        mip ? SampleMipAnisoWith(k, u, v, dX, dY) : SampleTextureWith(k, settings.filter, u, v);
    sumR += sample.r;
    sumG += sample.g;
    sumB += sample.b;
    sumA += sample.a;
  };

  if (n == 1) {
    addSample(uPix, vPix);
  } else {
    // The sub-sample grid's split positions depend on the column (row) alone,
    // and the decoded UV-source pixels they touch form a small block: each is
    // decoded once per pixel, not once per sub-sample.
    FloorSplit cols[kMaxSamplesPerSide];
    FloorSplit rows[kMaxSamplesPerSide];
    const bool small = n <= kMaxSamplesPerSide;
    DecodedBlock block;
    if (small) {
      for (int j = 0; j < n; ++j)
        cols[j] = SplitFloor((((j + 0.5) / nd) + static_cast<double>(x)) * uv.scaleX - 0.5);
      for (int i = 0; i < n; ++i)
        rows[i] = SplitFloor((((i + 0.5) / nd) + static_cast<double>(y)) * uv.scaleY - 0.5);
      block.Fill(uv, settings, cols, rows, n);
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double u = uPix;
        double v = vPix;
        // Bilinear between UV-source pixel centres, each neighbour weighted by its
        // coverage, so uncovered neighbours add nothing.
        const FloorSplit sx =
            small ? cols[j]
                  : SplitFloor((((j + 0.5) / nd) + static_cast<double>(x)) * uv.scaleX - 0.5);
        const FloorSplit sy =
            small ? rows[i]
                  : SplitFloor((((i + 0.5) / nd) + static_cast<double>(y)) * uv.scaleY - 0.5);
        const double fx = sx.frac;
        const double fy = sy.frac;
        UvSample a, b, cc, dd;
        if (block.filled) {
          a = block.At(sx.index, sy.index);
          b = block.At(sx.index + 1, sy.index);
          cc = block.At(sx.index, sy.index + 1);
          dd = block.At(sx.index + 1, sy.index + 1);
        } else {
          a = DecodeUvInline(uv, settings, sx.index, sy.index);
          b = DecodeUvInline(uv, settings, sx.index + 1, sy.index);
          cc = DecodeUvInline(uv, settings, sx.index, sy.index + 1);
          dd = DecodeUvInline(uv, settings, sx.index + 1, sy.index + 1);
        }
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
          u = ClampUv(static_cast<float>(su / wsum));
          v = ClampUv(static_cast<float>(sv / wsum));
        }
        addSample(u, v);
      }
    }
  }

  Rgba out;
  if (sumA > 1e-8f) {
    const float q = 1.0f / sumA;
    out.r = q * sumR;
    out.g = q * sumG;
    out.b = q * sumB;
  }
  // 64-bit product: N is at most 8 from the parameters, but the record may hold anything.
  const float count = static_cast<float>(static_cast<int64_t>(n) * n);
  const float f = settings.maskToAlpha ? norm : 1.0f;
  out.a = f * Clamp(sumA / count, 0.0f, 1.0f);
  return out;
}
