// Anisotropic trilinear samples: what a sample takes from its footprint (the
// taps along the longer vector, the levels and their blend), planned once
// per pixel, and the taps themselves.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/BilinearTaps.h"
#include "core/MapSettings.h"
#include "core/MipTaps.h"
#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/lanes/Lanes.h"

// ldexp(1.0, -e): built from its bits for the exponents a pyramid has.
inline double InversePowerOfTwo(int e) {
  if (e < 0 || e > 1022) return std::ldexp(1.0, -e);
  return std::bit_cast<double>(static_cast<uint64_t>(1023 - e) << 52);
}

// What an anisotropic sample takes from its footprint alone: the taps, the
// levels and their blend. Every sub-sample of a pixel shares one.
struct AnisoPlan {
  enum Kind { Bilinear, Zero, Taps } kind = Bilinear;
  Vec2d major;
  int count = 1;
  float frac = 0.0f;
  double inv0 = 1.0;
  double inv1 = 1.0;
  bool blend = false;
  // The two levels: in the caller's table of levels when it has one
  // (SamplerConstants::levelRefs), else found for this plan and kept in it.
  const MipLevelRef* ref0 = nullptr;
  const MipLevelRef* ref1 = nullptr;
  MipLevelRef own0;
  MipLevelRef own1;
  const MipLevelRef& Level0() const { return ref0 ? *ref0 : own0; }
  const MipLevelRef& Level1() const { return ref1 ? *ref1 : own1; }
};

// The level of detail of count taps along a major length L: log2(L / count),
// at least 0 and at most the number of stored levels.
inline double PlanLod(double L, int count, int levelCount) {
  double lod = std::log2(L / count);
  if (!(lod > 0.0)) lod = 0.0;
  return std::min(lod, static_cast<double>(levelCount));
}

// The plan's two levels and their blend from its first level l0 and the
// fraction of the way to the next, frac.
VELUND_ALWAYS_INLINE void SetPlanLevelsAt(const SamplerConstants& k, int levelCount, int l0,
                                          float frac, AnisoPlan& plan) {
  const int l1 = std::min(l0 + 1, levelCount);
  plan.frac = frac;
  // Dividing by 2^l and multiplying by 2^-l round the same exact quotient.
  plan.inv0 = InversePowerOfTwo(l0);
  plan.inv1 = InversePowerOfTwo(l1);
  plan.blend = plan.frac > 0.0f && l1 != l0;
  if (k.levelRefs != nullptr) {
    plan.ref0 = &k.levelRefs[l0];
    plan.ref1 = plan.blend ? &k.levelRefs[l1] : nullptr;
  } else {
    plan.own0 = MipLevelOf(k.texture->pixels, *k.texture->pyramid, l0);
    if (plan.blend) plan.own1 = MipLevelOf(k.texture->pixels, *k.texture->pyramid, l1);
  }
}

// The plan's two levels and their blend from its level of detail.
VELUND_ALWAYS_INLINE void SetPlanLevels(const SamplerConstants& k, int levelCount, double lod,
                                        AnisoPlan& plan) {
  const int l0 = FloorToInt(lod);
  SetPlanLevelsAt(k, levelCount, l0, static_cast<float>(lod - l0), plan);
}

// lenX and lenY are hypot(dX) and hypot(dY).
VELUND_ALWAYS_INLINE AnisoPlan PlanAnisoWith(const SamplerConstants& k, Vec2d dX, Vec2d dY, double lenX,
                               double lenY) {
  AnisoPlan plan;
  // Ties and lengths that do not compare take dX.
  const bool alongY = lenY > lenX;
  plan.major = alongY ? dY : dX;
  const double L = alongY ? lenY : lenX;
  const double l = alongY ? lenX : lenY;

  const MipPyramid* pyramid = k.texture->pyramid;
  if (pyramid == nullptr || !(L > 1.001)) return plan;
  if (pyramid->baseWidth < 1 || pyramid->baseHeight < 1) {
    plan.kind = AnisoPlan::Zero;
    return plan;
  }
  plan.kind = AnisoPlan::Taps;

  // Enough taps that their spacing is at most the minor length, up to the cap;
  // a minor length that does not compare counts as the guard.
  const double minor = l > 1e-6 ? l : 1e-6;
  const double wanted = std::ceil(L / minor);
  int count = kMaxAnisoTaps;  // also when the ratio is not a number
  if (wanted < kMaxAnisoTaps) count = wanted >= 1.0 ? static_cast<int>(wanted) : 1;
  plan.count = count;

  const int levelCount = static_cast<int>(pyramid->levels.size());
  SetPlanLevels(k, levelCount, PlanLod(L, count, levelCount), plan);
  return plan;
}

// (i + 0.5) / count - 0.5 for i < count, 1 <= count <= kMaxAnisoTaps: the
// tap positions along the major vector, worked out once.
inline const double* AnisoTapOffsets(int count) {
  struct Table {
    double t[kMaxAnisoTaps + 1][kMaxAnisoTaps];
    Table() {
      for (int c = 1; c <= kMaxAnisoTaps; ++c)
        for (int i = 0; i < c; ++i) t[c][i] = (i + 0.5) / c - 0.5;
    }
  };
  static const Table table;
  return table.t[count];
}

// The taps of a planned sample around its centre (cx, cy) in full-size
// texels, one after another, summed and scaled by 1 / count.
inline Lanes AnisoTapsScalar(const SamplerConstants& k, const AnisoPlan& plan, double cx,
                             double cy) {
  const TextureSource& texture = *k.texture;
  const OutsideMode outside = k.settings->outside;
  const bool black = outside == OutsideMode::Black;
  const int count = plan.count;
  const Vec2d major = plan.major;
  const Lanes frac = LanesSplat(plan.frac);
  const MipLevelRef& level0 = plan.Level0();
  const MipLevelRef& level1 = plan.Level1();
  Lanes sum = LanesZero();
  for (int i = 0; i < count; ++i) {
    const double t = (i + 0.5) / count - 0.5;
    const double qx = cx + t * major.x;
    const double qy = cy + t * major.y;
    // Taps beyond the border add nothing but still count: the sample fades.
    if (black && (qx < 0.0 || qx > texture.fullWidth || qy < 0.0 || qy > texture.fullHeight))
      continue;
    Lanes s = SampleMipLevelLanes(texture.pixels, level0, outside, qx * plan.inv0,
                                  qy * plan.inv0);
    if (plan.blend) {
      const Lanes s1 = SampleMipLevelLanes(texture.pixels, level1, outside, qx * plan.inv1,
                                           qy * plan.inv1);
      // Per channel: (s1 - s) * frac + s.
      s = LanesAdd(LanesMul(LanesSub(s1, s), frac), s);
    }
    sum = LanesAdd(sum, s);
  }
  const float inv = 1.0f / static_cast<float>(count);
  return LanesMul(sum, LanesSplat(inv));
}

// How the tap loop reads a level: any way (SampleMipLevelAt's tests per
// tap), stored, or level 0 read straight from the texture; None: the
// second level is not blended.
enum class LevelRead { None, Any, Stored, Direct };

template <LevelRead kRead>
VELUND_ALWAYS_INLINE Lanes ReadLevelAt(const PixelView& pixels, const MipLevelRef& level,
                                       OutsideMode outside, Lanes2 xy) {
  if constexpr (kRead == LevelRead::Stored)
    return StoredMipBlend(level, BilinearTapsLanes(xy, level.w, level.h, outside));
  else if constexpr (kRead == LevelRead::Direct)
    return DirectMipBlend(level, BilinearTapsLanes(xy, level.w, level.h, outside));
  else
    return SampleMipLevelAt(pixels, level, outside, xy);
}

// The taps of a planned sample around its centre in full-size texels,
// summed, each level read the way given for the whole loop.
template <LevelRead kRead0, LevelRead kRead1>
VELUND_ALWAYS_INLINE Lanes AnisoTapsSum(const PixelView& pixels, const AnisoPlan& plan,
                                        OutsideMode outside, Lanes2 centre, Lanes2 limit) {
  const bool black = outside == OutsideMode::Black;
  const int count = plan.count;
  const double* offsets = AnisoTapOffsets(count);
  const Lanes frac = LanesSplat(plan.frac);
  const MipLevelRef& level0 = plan.Level0();
  const MipLevelRef& level1 = plan.Level1();
  const Lanes2 majorXy = Lanes2Of(plan.major.x, plan.major.y);
  const Lanes2 inv0 = Lanes2Splat(plan.inv0);
  const Lanes2 inv1 = Lanes2Splat(plan.inv1);
  Lanes sum = LanesZero();
  for (int i = 0; i < count; ++i) {
    const Lanes2 q = Lanes2Add(centre, Lanes2Mul(Lanes2Splat(offsets[i]), majorXy));
    // Taps beyond the border add nothing but still count: the sample fades.
    if (black && Lanes2Outside(q, limit)) continue;
    Lanes s = ReadLevelAt<kRead0>(pixels, level0, outside, Lanes2Mul(q, inv0));
    if constexpr (kRead1 != LevelRead::None) {
      const Lanes s1 = ReadLevelAt<kRead1>(pixels, level1, outside, Lanes2Mul(q, inv1));
      // Per channel: (s1 - s) * frac + s.
      s = LanesAdd(LanesMul(LanesSub(s1, s), frac), s);
    }
    sum = LanesAdd(sum, s);
  }
  return sum;
}

// The summed taps, in the loop made for how the plan's levels are read.
inline Lanes AnisoTapsFor(const PixelView& pixels, const AnisoPlan& plan, OutsideMode outside,
                          Lanes2 centre, Lanes2 limit) {
  const MipLevelRef& level0 = plan.Level0();
  const bool blend = plan.blend;
  if (!blend || plan.Level1().texels != nullptr) {
    if (level0.texels != nullptr)
      return blend ? AnisoTapsSum<LevelRead::Stored, LevelRead::Stored>(pixels, plan, outside, centre, limit)
                   : AnisoTapsSum<LevelRead::Stored, LevelRead::None>(pixels, plan, outside, centre, limit);
    if (level0.direct != nullptr)
      return blend ? AnisoTapsSum<LevelRead::Direct, LevelRead::Stored>(pixels, plan, outside, centre, limit)
                   : AnisoTapsSum<LevelRead::Direct, LevelRead::None>(pixels, plan, outside, centre, limit);
  }
  return blend ? AnisoTapsSum<LevelRead::Any, LevelRead::Any>(pixels, plan, outside, centre, limit)
               : AnisoTapsSum<LevelRead::Any, LevelRead::None>(pixels, plan, outside, centre, limit);
}

// SampleAnisoPlanned from the mapped position (s, t) of the sample's UV, as lanes.
VELUND_ALWAYS_INLINE Lanes SampleAnisoMappedLanes(const SamplerConstants& k, const AnisoPlan& plan,
                                                  Lanes2 st) {
  if (plan.kind == AnisoPlan::Bilinear) return SampleBilinearLanes(k, st);
  if (plan.kind == AnisoPlan::Zero) return LanesZero();
  const TextureSource& texture = *k.texture;
  const Lanes2 limit = Lanes2Of(texture.fullWidth, texture.fullHeight);
  const Lanes2 centre = Lanes2Mul(limit, st);
  const int count = plan.count;
  if (count < 1 || count > kMaxAnisoTaps) return AnisoTapsScalar(k, plan, LaneX(centre), LaneY(centre));
  const Lanes sum = AnisoTapsFor(texture.pixels, plan, k.settings->outside, centre, limit);
  const float inv = 1.0f / static_cast<float>(count);
  return LanesMul(sum, LanesSplat(inv));
}

inline Rgba SampleAnisoPlanned(const SamplerConstants& k, const AnisoPlan& plan, double u,
                               double v) {
  if (plan.kind == AnisoPlan::Bilinear) return SampleTextureWith(k, FilterMode::Bilinear, u, v);
  if (plan.kind == AnisoPlan::Zero) return Rgba{};
  if constexpr (kLaneRegisters) {
    return RgbaOf(SampleAnisoMappedLanes(k, plan, MapUvLanes(k, Lanes2Of(u, v))));
  } else {
    const TexturePosition p = MapUvWith(k, u, v);
    return RgbaOf(
        AnisoTapsScalar(k, plan, k.texture->fullWidth * p.s, k.texture->fullHeight * p.t));
  }
}

inline Rgba SampleMipAnisoWith(const SamplerConstants& k, double u, double v, Vec2d dX, Vec2d dY) {
  const AnisoPlan plan =
      PlanAnisoWith(k, dX, dY, std::hypot(dX.x, dX.y), std::hypot(dY.x, dY.y));
  return SampleAnisoPlanned(k, plan, u, v);
}
