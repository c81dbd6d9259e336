#include "core/PixelShader.h"

#include <cmath>
#include <cstdint>

#include "core/Footprint.h"
#include "core/MipSampling.h"
#include "core/SafeMath.h"
#include "core/TextureSampling.h"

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

}  // namespace

UvSample DecodeUvAt(const UvSource& uv, const MapSettings& settings, int px, int py) {
  float c = settings.maskSource == MaskSource::None ? 1.0f : ReadChannel(uv.mask, px, py);
  float u = ReadChannel(uv.u, px, py);
  float v = ReadChannel(uv.v, px, py);
  if (!std::isfinite(c) || c < 0.0f) c = 0.0f;
  if (!settings.uvPremultiplied) {
    u = u * c;
    v = v * c;
  }
  if (!std::isfinite(u) || !std::isfinite(v)) return UvSample{};
  return UvSample{u, v, c};
}

Rgba ShadePixel(const UvSource& uv, const TextureSource& texture, const MapSettings& settings, int x,
                int y) {
  const int px = FloorToInt((static_cast<double>(x) + 0.5) * uv.scaleX);
  const int py = FloorToInt((static_cast<double>(y) + 0.5) * uv.scaleY);
  const UvSample d = DecodeUvAt(uv, settings, px, py);
  const float c = d.coverage;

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

  // Mapped texture: N x N sub-samples, each with its own interpolated UV.
  const int n = settings.samplesPerSide > 1 ? settings.samplesPerSide : 1;
  const double nd = static_cast<double>(n);

  // The footprint is estimated once per pixel; each sub-sample covers 1/N of it.
  const bool mip = settings.filter == FilterMode::Mipmap && texture.pyramid != nullptr;
  Vec2d dX;
  Vec2d dY;
  if (mip) {
    const Footprint fp = EstimateFootprint(uv, settings, texture, px, py);
    dX = Vec2d{fp.dX.x / nd, fp.dX.y / nd};
    dY = Vec2d{fp.dY.x / nd, fp.dY.y / nd};
  }

  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float sumA = 0.0f;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double u = uPix;
      double v = vPix;
      if (n > 1) {
        // Bilinear between UV-source pixel centres, each neighbour weighted by its
        // coverage, so uncovered neighbours add nothing.
        const FloorSplit sx =
            SplitFloor((((j + 0.5) / nd) + static_cast<double>(x)) * uv.scaleX - 0.5);
        const FloorSplit sy =
            SplitFloor((((i + 0.5) / nd) + static_cast<double>(y)) * uv.scaleY - 0.5);
        const double fx = sx.frac;
        const double fy = sy.frac;
        const UvSample a = DecodeUvAt(uv, settings, sx.index, sy.index);
        const UvSample b = DecodeUvAt(uv, settings, sx.index + 1, sy.index);
        const UvSample cc = DecodeUvAt(uv, settings, sx.index, sy.index + 1);
        const UvSample dd = DecodeUvAt(uv, settings, sx.index + 1, sy.index + 1);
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
      }
      const Rgba sample = mip ? SampleMipAniso(texture, settings, u, v, dX, dY)
                              : SampleTexture(texture, settings, u, v);
      sumR += sample.r;
      sumG += sample.g;
      sumB += sample.b;
      sumA += sample.a;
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
