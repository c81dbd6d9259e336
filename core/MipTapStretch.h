// Anisotropic samples of many pixels at once on the wide lanes. Samples
// whose plans take the same taps of the same levels are gathered eight to a
// group, a sample to a lane; each tap of the group is then read on eight
// lanes (aim, texel loads, blend), and each lane adds it to its own sum in
// the tap order. Every read and every sum is the operation
// SampleAnisoMappedLanes does, in its order, so each sample is its value.
#pragma once

#include <cstdint>

#include "core/AnisoPlan.h"
#include "core/BilinearTapsWide.h"
#include "core/MipTaps.h"
#include "core/SamplerConstants.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

// What the group reads need to know of one level, found once per stretch.
struct MipLevelLanes {
  const unsigned char* base = nullptr;  // null: the level is read one sample at a time
  int32_t rowBytes = 0;
  int w = 0;
  int h = 0;
  bool direct = false;  // level 0 read straight from the texture, premultiplied on reading
};

// Up to eight samples whose plans share tap count and levels (their key),
// a sample to a lane: its place, centre in full-size texels, major vector
// and blend fraction.
struct MipLaneGroup {
  int32_t key = -1;
  int n = 0;
  int sample[8];
  alignas(32) double cx[8];
  alignas(32) double cy[8];
  alignas(32) double mx[8];
  alignas(32) double my[8];
  alignas(32) float frac[8];
};

// The aimed reads of one group, a read of eight lanes to an entry: the
// four texels' byte offsets and the fractions.
struct MipGroupReads {
  static constexpr int kReads = 2 * kMaxAnisoTaps;  // two levels a tap at most
  alignas(32) int32_t o00[kReads][8];
  alignas(32) int32_t o10[kReads][8];
  alignas(32) int32_t o01[kReads][8];
  alignas(32) int32_t o11[kReads][8];
  alignas(32) float fx[kReads][8];
  alignas(32) float fy[kReads][8];
  alignas(32) float beyond[kMaxAnisoTaps][8];  // all bits set where Black leaves the tap out
};

// Working space of SampleAnisoStretchWide, large enough to stay off the stack.
struct MipStretchScratch {
  static constexpr int kMaxLevels = 64;
  static constexpr int kSamples = 256;
  static constexpr int kGroups = 8;  // groups of different keys filled side by side
  MipLevelLanes levels[kMaxLevels];
  MipLaneGroup groups[kGroups];
  MipGroupReads reads;
  // The samples whose plans read the texture bilinear, taken together.
  TapStretch<kSamples> bilinearTaps;
  Lanes2 bilinearAt[kSamples];
  int bilinearSample[kSamples];
  float r[kSamples], g[kSamples], b[kSamples], a[kSamples];
  // levels already holds the table of the constants this scratch serves
  // (made once for a render's rows); else each stretch makes it.
  bool levelsMade = false;
};

// The level as eight-lane reads take it, or base null where they cannot:
// no texels of its own nor straight ones, or offsets beyond int32.
inline MipLevelLanes MipLevelLanesOf(const MipLevelRef& ref) {
  MipLevelLanes out;
  if (!ref.valid || ref.w < 1 || ref.h < 1) return out;
  const int64_t rowBytes = ref.texels != nullptr ? int64_t{ref.w} * 16 : ref.directRowBytes;
  if (ref.texels == nullptr && ref.direct == nullptr) return out;
  // Every texel's offset, row * rowBytes + column * 16, must fit an int32.
  const int64_t rows = (int64_t{ref.h} - 1) * rowBytes;
  const int64_t lo = rows < 0 ? rows : 0;
  const int64_t hi = (rows > 0 ? rows : 0) + int64_t{ref.w} * 16;
  if (rowBytes < INT32_MIN || rowBytes > INT32_MAX || lo < INT32_MIN || hi > INT32_MAX) return out;
  out.base = ref.texels != nullptr ? reinterpret_cast<const unsigned char*>(ref.texels) : ref.direct;
  out.rowBytes = static_cast<int32_t>(rowBytes);
  out.w = ref.w;
  out.h = ref.h;
  out.direct = ref.texels == nullptr;
  return out;
}

// The level's eight texels at base + offset[0 .. 7], r, g, b, a in c[0 .. 3]
// as the level holds them: stored levels hold r, g, b, a, the texture
// a, r, g, b, premultiplied here as PremultipliedTexelAt does.
VELUND_WIDE VELUND_ALWAYS_INLINE void MipTexelsWide(const MipLevelLanes& level,
                                                    const int32_t* offset, Floats8* c) {
  const WideTexels t = WideTexelsAt(level.base, offset);
  if (level.direct) {
    c[0] = WideMul(t.r, t.a);
    c[1] = WideMul(t.g, t.a);
    c[2] = WideMul(t.b, t.a);
    c[3] = t.a;
  } else {
    c[0] = t.a;
    c[1] = t.r;
    c[2] = t.g;
    c[3] = t.b;
  }
}

// The first half of SampleMipLevelAt for a level at eight positions (x, y)
// in its texel units, four to a register, each well inside the int range:
// BilinearTapsLanes on eight lanes, kept as read r of the group's reads,
// the cache lines of both texel rows asked for.
VELUND_WIDE VELUND_ALWAYS_INLINE void AimMipLevelEight(const MipLevelLanes& level, OutsideMode outside,
                                                       Doubles4 x0, Doubles4 x1, Doubles4 y0,
                                                       Doubles4 y1, MipGroupReads& reads, int r) {
  const Doubles4 half = Doubles4Splat(0.5);
  Ints4 ix0, ix1, iy0, iy1;
  Lanes fx0, fx1, fy0, fy1;
  SplitFloorInsideWide(WideSub(x0, half), ix0, fx0);
  SplitFloorInsideWide(WideSub(x1, half), ix1, fx1);
  SplitFloorInsideWide(WideSub(y0, half), iy0, fy0);
  SplitFloorInsideWide(WideSub(y1, half), iy1, fy1);
  WideStoreAligned(reads.fx[r], Floats8Of(fx0, fx1));
  WideStoreAligned(reads.fy[r], Floats8Of(fy0, fy1));
  Ints8 xa, xb, ya, yb;
  WrapPairsWide(Ints8Of(ix0, ix1), level.w, outside, xa, xb);
  WrapPairsWide(Ints8Of(iy0, iy1), level.h, outside, ya, yb);
  const Ints8 rowBytes = Ints8Splat(level.rowBytes);
  WideStoreAligned(reads.o00[r], TexelOffsetsWide(ya, xa, rowBytes));
  WideStoreAligned(reads.o10[r], TexelOffsetsWide(ya, xb, rowBytes));
  WideStoreAligned(reads.o01[r], TexelOffsetsWide(yb, xa, rowBytes));
  WideStoreAligned(reads.o11[r], TexelOffsetsWide(yb, xb, rowBytes));
  for (int j = 0; j < 8; ++j) {
    PrefetchLine(level.base + reads.o00[r][j]);
    PrefetchLine(level.base + reads.o01[r][j]);
  }
}

// The second half for read r, aimed: StoredMipBlend or DirectMipBlend on
// eight lanes, the channels r, g, b, a in c[0 .. 3], a sample to a lane.
// Each texel's products are added as its channels arrive, in MipBlendTexels'
// order: ((p10 * w10 + p00 * w00) + p01 * w01) + p11 * w11.
VELUND_WIDE VELUND_ALWAYS_INLINE void BlendMipLevelEight(const MipLevelLanes& level,
                                                         const MipGroupReads& reads, int r,
                                                         Floats8* c) {
  const Floats8 one = Floats8Splat(1.0f);
  const Floats8 vx = WideLoadAligned(reads.fx[r]);
  const Floats8 vy = WideLoadAligned(reads.fy[r]);
  const Floats8 gx = WideSub(one, vx);
  const Floats8 gy = WideSub(one, vy);
  Floats8 p[4];
  MipTexelsWide(level, reads.o10[r], p);
  const Floats8 w10 = WideMul(gy, vx);
  for (int ch = 0; ch < 4; ++ch) c[ch] = WideMul(p[ch], w10);
  MipTexelsWide(level, reads.o00[r], p);
  const Floats8 w00 = WideMul(gy, gx);
  for (int ch = 0; ch < 4; ++ch) c[ch] = WideAdd(c[ch], WideMul(p[ch], w00));
  MipTexelsWide(level, reads.o01[r], p);
  const Floats8 w01 = WideMul(gx, vy);
  for (int ch = 0; ch < 4; ++ch) c[ch] = WideAdd(c[ch], WideMul(p[ch], w01));
  MipTexelsWide(level, reads.o11[r], p);
  const Floats8 w11 = WideMul(vy, vx);
  for (int ch = 0; ch < 4; ++ch) c[ch] = WideAdd(c[ch], WideMul(p[ch], w11));
}

// |v| + |m| < 2^30 in all four lanes (false for a NaN): every tap
// v + t * m (|t| < 0.5) then splits on the lanes with room to spare, also
// in a coarser level and less a half.
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 WithinSplitRange(Doubles4 v, Doubles4 m) {
  return WideLess(WideAdd(WideAbs(v), WideAbs(m)), Doubles4Splat(1073741824.0));
}

// All bits set in the lanes where (x, y) lies beyond 0 .. limit on either
// axis, as Lanes2Outside tells it: eight lanes, four to each input register.
VELUND_WIDE VELUND_ALWAYS_INLINE Floats8 OutsideEight(Doubles4 x0, Doubles4 x1, Doubles4 y0,
                                                      Doubles4 y1, Doubles4 w, Doubles4 h) {
  return WideNarrowMasks(WideOr(OutsideWide(x0, w), OutsideWide(y0, h)),
                         WideOr(OutsideWide(x1, w), OutsideWide(y1, h)));
}

// What the lanes of a group share of their plans: the taps and the levels.
struct MipLaneTaps {
  const MipLevelLanes* level0 = nullptr;
  const MipLevelLanes* level1 = nullptr;  // set where blended
  int taps = 1;
  const double* offsets = nullptr;  // AnisoTapOffsets(taps)
  bool blend = false;
  double inv0 = 1.0;
  double inv1 = 1.0;
};

// The plan's taps and levels for the lanes, or false where the lanes
// cannot read its levels.
inline bool MipLaneTapsOf(const SamplerConstants& k, const MipStretchScratch& scratch,
                          const AnisoPlan& plan, MipLaneTaps& out) {
  out.taps = plan.count;
  out.offsets = AnisoTapOffsets(plan.count);
  out.blend = plan.blend;
  out.inv0 = plan.inv0;
  out.inv1 = plan.inv1;
  out.level0 = &scratch.levels[plan.ref0 - k.levelRefs];
  out.level1 = plan.blend ? &scratch.levels[plan.ref1 - k.levelRefs] : nullptr;
  return out.level0->base != nullptr && (!plan.blend || out.level1->base != nullptr);
}

// Whether every tap of the eight lanes splits on them: the centres (cx, cy)
// and major vectors (mx, my), four lanes to a register.
VELUND_WIDE VELUND_ALWAYS_INLINE bool MipLanesInRange(Doubles4 cx0, Doubles4 cx1, Doubles4 cy0,
                                                      Doubles4 cy1, Doubles4 mx0, Doubles4 mx1,
                                                      Doubles4 my0, Doubles4 my1) {
  const Doubles4 inRange = WideAnd(
      WideAnd(WithinSplitRange(cx0, mx0), WithinSplitRange(cx1, mx1)),
      WideAnd(WithinSplitRange(cy0, my0), WithinSplitRange(cy1, my1)));
  return WideMaskBits(inRange) == 15;
}

// The anisotropic sample of eight lanes around their centres (cx, cy) in
// full-size texels, each lane with its major vector (mx, my) and fraction,
// as SampleAnisoMappedLanes takes it, r, g, b, a in sample[0 .. 3]. Every
// read is aimed first, so that the texels of all of them are on their way
// together; then each lane sums its taps in their order and scales the sum.
// MipLanesInRange holds for the lanes.
VELUND_WIDE VELUND_ALWAYS_INLINE void MipTapsEight(const MipLaneTaps& plan, OutsideMode outside,
                                                   Doubles4 w, Doubles4 h, Doubles4 cx0, Doubles4 cx1,
                                                   Doubles4 cy0, Doubles4 cy1, Doubles4 mx0,
                                                   Doubles4 mx1, Doubles4 my0, Doubles4 my1,
                                                   Floats8 frac, MipGroupReads& reads,
                                                   Floats8* sample) {
  const bool black = outside == OutsideMode::Black;
  const int taps = plan.taps;
  const bool blend = plan.blend;
  const Doubles4 inv0 = Doubles4Splat(plan.inv0);
  const Doubles4 inv1 = Doubles4Splat(plan.inv1);
  const double* offsets = plan.offsets;
  for (int i = 0; i < taps; ++i) {
    // The tap: centre + offset * major.
    const Doubles4 t = Doubles4Splat(offsets[i]);
    const Doubles4 qx0 = WideAdd(cx0, WideMul(t, mx0));
    const Doubles4 qx1 = WideAdd(cx1, WideMul(t, mx1));
    const Doubles4 qy0 = WideAdd(cy0, WideMul(t, my0));
    const Doubles4 qy1 = WideAdd(cy1, WideMul(t, my1));
    AimMipLevelEight(*plan.level0, outside, WideMul(qx0, inv0), WideMul(qx1, inv0),
                     WideMul(qy0, inv0), WideMul(qy1, inv0), reads, 2 * i);
    if (blend)
      AimMipLevelEight(*plan.level1, outside, WideMul(qx0, inv1), WideMul(qx1, inv1),
                       WideMul(qy0, inv1), WideMul(qy1, inv1), reads, 2 * i + 1);
    if (black) WideStoreAligned(reads.beyond[i], OutsideEight(qx0, qx1, qy0, qy1, w, h));
  }
  for (int ch = 0; ch < 4; ++ch) sample[ch] = Floats8Zero();
  for (int i = 0; i < taps; ++i) {
    Floats8 c[4];
    BlendMipLevelEight(*plan.level0, reads, 2 * i, c);
    if (blend) {
      Floats8 c1[4];
      BlendMipLevelEight(*plan.level1, reads, 2 * i + 1, c1);
      // Per channel: (s1 - s) * frac + s.
      for (int ch = 0; ch < 4; ++ch)
        c[ch] = WideAdd(WideMul(WideSub(c1[ch], c[ch]), frac), c[ch]);
    }
    if (black) {
      // A tap beyond the border adds nothing but still counts: its lane adds
      // +0, which leaves a sum begun at +0 as it is.
      const Floats8 beyond = WideLoadAligned(reads.beyond[i]);
      for (int ch = 0; ch < 4; ++ch) c[ch] = WideAndNot(beyond, c[ch]);
    }
    for (int ch = 0; ch < 4; ++ch) sample[ch] = WideAdd(sample[ch], c[ch]);
  }
  const Floats8 scale = Floats8Splat(1.0f / static_cast<float>(taps));
  for (int ch = 0; ch < 4; ++ch) sample[ch] = WideMul(sample[ch], scale);
}

// Eight lanes of r, g, b, a, a channel to a register, as r, g, b, a per lane.
VELUND_WIDE VELUND_ALWAYS_INLINE void MipLanesApart(const Floats8* c, Lanes* out) {
  Floats8 q[4] = {c[0], c[1], c[2], c[3]};
  WideTranspose(q[0], q[1], q[2], q[3]);  // lanes 0 and 4, 1 and 5, ...
  for (int j = 0; j < 4; ++j) {
    out[j] = LowHalf(q[j]);
    out[j + 4] = HighHalf(q[j]);
  }
}

// The group's samples, their plans' taps read on eight lanes (a lane
// beyond the group's n repeats lane n - 1 and is not kept); a group whose
// levels or positions the lanes cannot take, sample by sample.
VELUND_WIDE inline void SampleMipGroupWide(const SamplerConstants& k, MipStretchScratch& scratch,
                                           MipLaneGroup& g, const AnisoPlan* plans, int perPlan,
                                           const Lanes2* st, Lanes* out) {
  const int n = g.n;
  g.n = 0;
  if (n < 1) return;
  for (int j = n; j < 8; ++j) {
    g.cx[j] = g.cx[n - 1];
    g.cy[j] = g.cy[n - 1];
    g.mx[j] = g.mx[n - 1];
    g.my[j] = g.my[n - 1];
    g.frac[j] = g.frac[n - 1];
  }
  MipLaneTaps plan;
  const bool lanes = MipLaneTapsOf(k, scratch, plans[g.sample[0] / perPlan], plan);
  const Doubles4 cx0 = WideLoadAligned(g.cx), cx1 = WideLoadAligned(g.cx + 4);
  const Doubles4 cy0 = WideLoadAligned(g.cy), cy1 = WideLoadAligned(g.cy + 4);
  const Doubles4 mx0 = WideLoadAligned(g.mx), mx1 = WideLoadAligned(g.mx + 4);
  const Doubles4 my0 = WideLoadAligned(g.my), my1 = WideLoadAligned(g.my + 4);
  if (!lanes || !MipLanesInRange(cx0, cx1, cy0, cy1, mx0, mx1, my0, my1)) {
    for (int j = 0; j < n; ++j)
      out[g.sample[j]] = SampleAnisoMappedLanes(k, plans[g.sample[j] / perPlan], st[g.sample[j]]);
    return;
  }
  Floats8 sum[4];
  MipTapsEight(plan, k.settings->outside, Doubles4Splat(k.texture->fullWidth),
               Doubles4Splat(k.texture->fullHeight), cx0, cx1, cy0, cy1, mx0, mx1, my0, my1,
               WideLoadAligned(g.frac), scratch.reads, sum);
  Lanes lanesOut[8];
  MipLanesApart(sum, lanesOut);
  for (int j = 0; j < n; ++j) out[g.sample[j]] = lanesOut[j];
}

// A plan's group key: its tap count and levels (the rest each lane holds),
// or -1 where its samples are not taken in groups.
inline int32_t MipGroupKey(const SamplerConstants& k, const AnisoPlan& plan) {
  if (plan.kind != AnisoPlan::Taps || plan.count < 1 || plan.count > kMaxAnisoTaps ||
      plan.ref0 == nullptr || (plan.blend && plan.ref1 == nullptr))
    return -1;
  const int32_t level0 = static_cast<int32_t>(plan.ref0 - k.levelRefs);
  const int32_t level1 = plan.blend ? static_cast<int32_t>(plan.ref1 - k.levelRefs) + 1 : 0;
  return plan.count + 32 * (level0 + MipStretchScratch::kMaxLevels * level1);
}

// The group open for key among the groups, else an empty one, else the
// fullest, handed to take (which empties it) first; the group returned
// holds the key.
template <class Group, int kCount, class Take>
VELUND_ALWAYS_INLINE Group* MipGroupOf(Group (&groups)[kCount], int32_t key, Take&& take) {
  Group* empty = nullptr;
  Group* fullest = &groups[0];
  for (Group& g : groups) {
    if (g.key == key) return &g;
    if (g.n == 0 && empty == nullptr) empty = &g;
    if (g.n > fullest->n) fullest = &g;
  }
  if (empty == nullptr) {
    take(*fullest);
    empty = fullest;
  }
  empty->key = key;
  return empty;
}

// Up to eight pixels of a row whose plans share a key, a pixel to a lane,
// each with the texture positions of its sub-samples: the sums of their
// N x N sub-samples are made on the lanes, sub-sample after sub-sample.
struct MipPixelGroup {
  static constexpr int kMaxSubSamples = 64;
  int32_t key = -1;
  int n = 0;
  AnisoPlan plan;  // the first pixel's; the others differ only in major and frac
  int place[8];    // the caller's pixel of each lane
  alignas(32) double s[kMaxSubSamples][8];
  alignas(32) double t[kMaxSubSamples][8];
  alignas(32) double mx[8];
  alignas(32) double my[8];
  alignas(32) float frac[8];
  alignas(32) float norm[8];  // the caller's, kept with the pixel
};

// The open pixel groups of one row, the levels as the lanes read them, and
// the reads of one group.
struct MipPixelScratch {
  static constexpr int kGroups = 8;
  MipStretchScratch stretch;  // levels and reads
  MipPixelGroup groups[kGroups];
};

// Lane j's plan as its pixel's own: the group's plan with the lane's major
// vector and fraction, every other field the same for the key.
inline AnisoPlan MipPixelPlan(const MipPixelGroup& g, int j) {
  AnisoPlan plan = g.plan;
  plan.major = Vec2d{g.mx[j], g.my[j]};
  plan.frac = g.frac[j];
  return plan;
}

// Sub-sample e's centres of the group's lanes, the texture's full size
// (w, h) times each position: x of lanes 0 .. 3, 4 .. 7, then y.
VELUND_WIDE VELUND_ALWAYS_INLINE void MipPixelCentres(const MipPixelGroup& g, int e, Doubles4 w,
                                                      Doubles4 h, Doubles4* c) {
  c[0] = WideMul(w, WideLoadAligned(g.s[e]));
  c[1] = WideMul(w, WideLoadAligned(g.s[e] + 4));
  c[2] = WideMul(h, WideLoadAligned(g.t[e]));
  c[3] = WideMul(h, WideLoadAligned(g.t[e] + 4));
}

// The group's pixels' sums of their perPixel sub-samples, in sub-sample
// order from zero (each sub-sample SampleAnisoMappedLanes at its position),
// r, g, b, a in sum[0 .. 3], lane j of each the group's lane j; a lane
// beyond the group's n repeats lane n - 1. A group whose levels or positions the lanes cannot
// take, pixel by pixel. Leaves the group empty.
VELUND_WIDE inline void SumMipPixelGroupWide(const SamplerConstants& k, MipStretchScratch& scratch,
                                             MipPixelGroup& g, int perPixel, float (*sum)[8]) {
  const int n = g.n;
  g.n = 0;
  for (int ch = 0; ch < 4; ++ch)
    for (int j = 0; j < 8; ++j) sum[ch][j] = 0.0f;
  if (n < 1) return;
  for (int j = n; j < 8; ++j) {
    for (int e = 0; e < perPixel; ++e) {
      g.s[e][j] = g.s[e][n - 1];
      g.t[e][j] = g.t[e][n - 1];
    }
    g.mx[j] = g.mx[n - 1];
    g.my[j] = g.my[n - 1];
    g.frac[j] = g.frac[n - 1];
    g.norm[j] = g.norm[n - 1];  // read with the others by a four-pixel finish
  }
  MipLaneTaps plan;
  bool lanes = MipLaneTapsOf(k, scratch, g.plan, plan);
  const Doubles4 w = Doubles4Splat(k.texture->fullWidth);
  const Doubles4 h = Doubles4Splat(k.texture->fullHeight);
  const Doubles4 mx0 = WideLoadAligned(g.mx), mx1 = WideLoadAligned(g.mx + 4);
  const Doubles4 my0 = WideLoadAligned(g.my), my1 = WideLoadAligned(g.my + 4);
  for (int e = 0; lanes && e < perPixel; ++e) {
    Doubles4 c[4];
    MipPixelCentres(g, e, w, h, c);
    lanes = MipLanesInRange(c[0], c[1], c[2], c[3], mx0, mx1, my0, my1);
  }
  if (!lanes) {
    for (int j = 0; j < n; ++j) {
      const AnisoPlan own = MipPixelPlan(g, j);
      Lanes total = LanesZero();
      for (int e = 0; e < perPixel; ++e)
        total = LanesAdd(total, SampleAnisoMappedLanes(k, own, Lanes2Of(g.s[e][j], g.t[e][j])));
      const Rgba v = RgbaOf(total);
      sum[0][j] = v.r;
      sum[1][j] = v.g;
      sum[2][j] = v.b;
      sum[3][j] = v.a;
    }
    return;
  }
  const OutsideMode outside = k.settings->outside;
  const Floats8 frac = WideLoadAligned(g.frac);
  Floats8 total[4] = {Floats8Zero(), Floats8Zero(), Floats8Zero(),
                     Floats8Zero()};
  for (int e = 0; e < perPixel; ++e) {
    Doubles4 c[4];
    MipPixelCentres(g, e, w, h, c);
    Floats8 sample[4];
    MipTapsEight(plan, outside, w, h, c[0], c[1], c[2], c[3], mx0, mx1, my0, my1, frac,
                 scratch.reads, sample);
    for (int ch = 0; ch < 4; ++ch) total[ch] = WideAdd(total[ch], sample[ch]);
  }
  for (int ch = 0; ch < 4; ++ch) WideStore(sum[ch], total[ch]);
}

// Makes the stretch's table of levels as the lanes read them; false where
// the constants hold no table the lanes can use (then each sample is taken
// alone).
inline bool MipLevelLanesFor(const SamplerConstants& k, MipStretchScratch& scratch) {
  const int levelCount = k.levelCount;
  if (k.levelRefs == nullptr || levelCount < 0 || levelCount >= MipStretchScratch::kMaxLevels)
    return false;
  for (int l = 0; l <= levelCount; ++l) scratch.levels[l] = MipLevelLanesOf(k.levelRefs[l]);
  return true;
}

// out[q] = SampleAnisoMappedLanes(k, plans[q / perPlan], st[q]) for q < count.
// The constants hold the table of levels the plans point into
// (SamplerConstants::levelRefs); without it each sample is taken alone.
VELUND_WIDE inline void SampleAnisoStretchWide(const SamplerConstants& k, MipStretchScratch& scratch,
                                               const AnisoPlan* plans, int perPlan,
                                               const Lanes2* st, int count, Lanes* out) {
  if (count < 1) return;
  if (perPlan < 1) perPlan = 1;
  if (!scratch.levelsMade && !MipLevelLanesFor(k, scratch)) {
    for (int q = 0; q < count; ++q) out[q] = SampleAnisoMappedLanes(k, plans[q / perPlan], st[q]);
    return;
  }
  for (MipLaneGroup& g : scratch.groups) {
    g.key = -1;
    g.n = 0;
  }
  const TextureSource& texture = *k.texture;
  const OutsideMode outside = k.settings->outside;
  const Lanes2 limit = Lanes2Of(texture.fullWidth, texture.fullHeight);
  const bool bilinearLanes = k.texels != nullptr;
  // The plan of sample q is plans[plan], q its sample e of perPlan.
  int q = 0;
  int plan = 0;
  int e = 0;
  int32_t key = MipGroupKey(k, plans[0]);
  MipLaneGroup* group = nullptr;  // the group of the plan's key, found at its first sample
  while (q < count) {
    // The bilinear samples of as many as the lists hold.
    int nBilinear = 0;
    for (; q < count && nBilinear < MipStretchScratch::kSamples; ++q) {
      if (e == perPlan) {
        e = 0;
        key = MipGroupKey(k, plans[++plan]);
        group = nullptr;
      }
      ++e;
      const AnisoPlan& p = plans[plan];
      if (key < 0) {
        if (p.kind == AnisoPlan::Bilinear && bilinearLanes) {
          scratch.bilinearAt[nBilinear] = st[q];
          scratch.bilinearSample[nBilinear++] = q;
        } else {
          out[q] = SampleAnisoMappedLanes(k, p, st[q]);
        }
        continue;
      }
      if (group == nullptr) {
        group = MipGroupOf(scratch.groups, key, [&](MipLaneGroup& full) {
          SampleMipGroupWide(k, scratch, full, plans, perPlan, st, out);
        });
      }
      const Lanes2 centre = Lanes2Mul(limit, st[q]);
      const int j = group->n;
      group->sample[j] = q;
      Lanes2StoreX(group->cx + j, centre);
      Lanes2StoreY(group->cy + j, centre);
      group->mx[j] = p.major.x;
      group->my[j] = p.major.y;
      group->frac[j] = p.frac;
      if (++group->n == 8) SampleMipGroupWide(k, scratch, *group, plans, perPlan, st, out);
    }
    if (nBilinear > 0) {
      // SampleBilinearLanes of each, on the bilinear rows' wide kernels.
      AimBilinearStretchWide(scratch.bilinearTaps, nBilinear, k, scratch.bilinearAt, limit, outside);
      BlendTapStretchWide(k, scratch.bilinearTaps, nBilinear, scratch.r, scratch.g, scratch.b,
                          scratch.a);
      for (int j = 0; j < nBilinear; ++j)
        out[scratch.bilinearSample[j]] =
            LanesOf(Rgba{scratch.r[j], scratch.g[j], scratch.b[j], scratch.a[j]});
    }
  }
  for (MipLaneGroup& g : scratch.groups) SampleMipGroupWide(k, scratch, g, plans, perPlan, st, out);
}
