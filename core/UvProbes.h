// Decoding one UV-source pixel, and the footprint probes: the texture
// positions seen at the pixels around it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/MapSettings.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/SubSampleUv.h"
#include "core/WideRowStages.h"
#include "core/lanes/Lanes.h"

VELUND_ALWAYS_INLINE UvSample DecodeUvInline(const UvSource& uv, const MapSettings& settings, int px, int py) {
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

// p + d, or false when that is no int: such a pixel lies outside every view
// (clamping it instead could land on a pixel of the view, even the centre).
inline bool OffsetProbeCoord(int p, int d, int& q) {
  const int64_t sum = static_cast<int64_t>(p) + d;
  if (sum > std::numeric_limits<int>::max() || sum < std::numeric_limits<int>::min()) return false;
  q = static_cast<int>(sum);
  return true;
}

// Probe step along one axis: scale rounded half away from zero, at least 1.
// Capped so the probe coordinates stay well inside the int range.
inline int FootprintProbeStep(double scale) {
  const double r = std::round(scale);
  if (!(r >= 1.0)) return 1;
  if (r >= 1073741824.0) return 1073741824;
  return static_cast<int>(r);
}

// The probe's texture position from the decoded UV-source pixel, or none.
VELUND_ALWAYS_INLINE std::optional<Vec2d> ProbeFromSample(const SamplerConstants& k, float invMaskLevel,
                                            const UvSample& s) {
  const float c = s.coverage;
  if (!(c * invMaskLevel >= 0.5f)) return std::nullopt;
  const float kc = 1.0f / (c > 1e-4f ? c : 1e-4f);
  const float u = ClampUv(s.uPremul * kc);
  const float v = ClampUv(s.vPremul * kc);
  if constexpr (kLaneRegisters) {
    const Lanes2 q = Lanes2Mul(MapUvLanes(k, Lanes2OfFloats(u, v)),
                               Lanes2Of(k.texture->fullWidth, k.texture->fullHeight));
    return Vec2d{LaneX(q), LaneY(q)};
  } else {
    const TexturePosition p = MapUvWith(k, u, v);
    return Vec2d{p.s * k.texture->fullWidth, p.t * k.texture->fullHeight};
  }
}

// ProbeFromSample of n decoded cells (u, v side by side in uv; coverage in
// c) into x and y and ok (-1 where the cell gives a probe, else 0), every
// value the same; the cells that give none get some position.
inline void ProbesFromSamples(const SamplerConstants& k, float invMaskLevel, const float* uv,
                              const float* c, int64_t n, double* x, double* y, int32_t* ok) {
  int64_t i = 0;
  if constexpr (kLaneRegisters) {
    // Four cells at a time: the float steps on four lanes, then each cell's
    // mapping with U and V as two lanes.
    const Lanes inv = LanesSplat(invMaskLevel);
    const Lanes half = LanesSplat(0.5f);
    const Lanes least = LanesSplat(1e-4f);
    const Lanes lo = LanesSplat(-0.25f);
    const Lanes hi = LanesSplat(1.25f);
    const Lanes2 size = Lanes2Of(k.texture->fullWidth, k.texture->fullHeight);
    for (; i + 4 <= n; i += 4) {
      const Lanes cov = LanesLoad(c + i);
      LanesStoreGe(LanesMul(cov, inv), half, ok + i);
      // 1 / (c > 1e-4 ? c : 1e-4): max takes its second operand for a NaN, as the test does.
      const Lanes kc = LanesDiv(LanesSplat(1.0f), LanesMax(cov, least));
      const Lanes a = LanesLoad(uv + 2 * i);      // u0 v0 u1 v1
      const Lanes b = LanesLoad(uv + 2 * i + 4);  // u2 v2 u3 v3
      // ClampUv: min(hi, max(lo, x)) keeps a NaN, as its tests do.
      const Lanes ca = LanesMin(hi, LanesMax(lo, LanesMul(a, LanesPairsLow(kc))));
      const Lanes cb = LanesMin(hi, LanesMax(lo, LanesMul(b, LanesPairsHigh(kc))));
      const Lanes2 p0 = Lanes2Mul(MapUvLanes(k, Lanes2OfLow(ca)), size);
      const Lanes2 p1 = Lanes2Mul(MapUvLanes(k, Lanes2OfHigh(ca)), size);
      const Lanes2 p2 = Lanes2Mul(MapUvLanes(k, Lanes2OfLow(cb)), size);
      const Lanes2 p3 = Lanes2Mul(MapUvLanes(k, Lanes2OfHigh(cb)), size);
      Lanes2StoreXs(p0, p1, x + i);
      Lanes2StoreXs(p2, p3, x + i + 2);
      Lanes2StoreYs(p0, p1, y + i);
      Lanes2StoreYs(p2, p3, y + i + 2);
    }
  }
  for (; i < n; ++i) {
    const std::optional<Vec2d> p =
        ProbeFromSample(k, invMaskLevel, UvSample{uv[2 * i], uv[2 * i + 1], c[i]});
    ok[i] = p ? -1 : 0;
    x[i] = p ? p->x : 0.0;
    y[i] = p ? p->y : 0.0;
  }
}

// ProbesFromSamples eight cells at a time on the wide lanes (without
// fine-tuning: its mapping stays on the narrow lanes), the rest through
// ProbesFromSamples; every value the same.
VELUND_WIDE inline void ProbesFromSamplesWide(const SamplerConstants& k, float invMaskLevel,
                                              const float* uv, const float* c, int64_t n,
                                              double* x, double* y, int32_t* ok) {
  int64_t i = 0;
  if (!k.settings->fineTune) {
    const MapSettings& settings = *k.settings;
    const Floats8 inv = Floats8Splat(invMaskLevel);
    const Floats8 half = Floats8Splat(0.5f);
    const Doubles4 uMin = Doubles4Splat(settings.uMin);
    const Doubles4 vMin = Doubles4Splat(settings.vMin);
    const Doubles4 uWidth = Doubles4Splat(k.uWidth);
    const Doubles4 vWidth = Doubles4Splat(k.vWidth);
    const Doubles4 width = Doubles4Splat(k.texture->fullWidth);
    const Doubles4 height = Doubles4Splat(k.texture->fullHeight);
    const Doubles4 unit = Doubles4Splat(1.0);
    const bool flipU = settings.flipU;
    const bool flipV = settings.vGoesUp;
    for (; i + 8 <= n; i += 8) {
      const Floats8 cov = WideLoad(c + i);
      WideStore(ok + i, AsInts(WideGreaterEq(WideMul(cov, inv), half)));
      Floats8 cu, cv;
      CoveredUvWide(uv + 2 * i, cov, cu, cv);
      for (int h = 0; h < 2; ++h) {
        const Doubles4 u = WideToDoubles(h == 0 ? LowHalf(cu) : HighHalf(cu));
        const Doubles4 v = WideToDoubles(h == 0 ? LowHalf(cv) : HighHalf(cv));
        // MapUvWith without fine-tuning, then full-size texels.
        Doubles4 s = MapAxisWide(u, uMin, uWidth, unit, false);
        Doubles4 t = MapAxisWide(v, vMin, vWidth, unit, false);
        if (flipU) s = WideSub(unit, s);
        if (flipV) t = WideSub(unit, t);
        WideStore(x + i + 4 * h, WideMul(s, width));
        WideStore(y + i + 4 * h, WideMul(t, height));
      }
    }
  }
  ProbesFromSamples(k, invMaskLevel, uv + 2 * i, c + i, n - i, x + i, y + i, ok + i);
}

inline std::optional<Vec2d> ProbeTexelWith(const UvSource& uv, const SamplerConstants& k,
                                           float invMaskLevel, int qx, int qy) {
  return ProbeFromSample(k, invMaskLevel, DecodeUvInline(uv, *k.settings, qx, qy));
}

// The probe at (px + dx, py + dy); none where that pixel has no int coordinates.
inline std::optional<Vec2d> ProbeOffsetWith(const UvSource& uv, const SamplerConstants& k,
                                            float invMaskLevel, int px, int py, int dx, int dy) {
  int qx = 0;
  int qy = 0;
  if (!OffsetProbeCoord(px, dx, qx) || !OffsetProbeCoord(py, dy, qy)) return std::nullopt;
  return ProbeTexelWith(uv, k, invMaskLevel, qx, qy);
}

inline Vec2d OneSidedWith(const UvSource& uv, const SamplerConstants& k, float invMaskLevel, int px,
                          int py, Vec2d centre, int dx, int dy, double factor) {
  const std::optional<Vec2d> f = ProbeOffsetWith(uv, k, invMaskLevel, px, py, dx, dy);
  const std::optional<Vec2d> b = ProbeOffsetWith(uv, k, invMaskLevel, px, py, -dx, -dy);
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

inline Footprint FootprintWith(const UvSource& uv, const SamplerConstants& k, int px, int py) {
  const MapSettings& settings = *k.settings;
  const float level = MaskLevelOf(settings);
  const float inv = 1.0f / level;
  const std::optional<Vec2d> centre = ProbeTexelWith(uv, k, inv, px, py);
  if (!centre) return Footprint{};
  const int stepX = FootprintProbeStep(uv.scaleX);
  const int stepY = FootprintProbeStep(uv.scaleY);
  Footprint fp;
  fp.dX = OneSidedWith(uv, k, inv, px, py, *centre, stepX, 0, uv.scaleX / stepX);
  fp.dY = OneSidedWith(uv, k, inv, px, py, *centre, 0, stepY, uv.scaleY / stepY);
  return fp;
}
