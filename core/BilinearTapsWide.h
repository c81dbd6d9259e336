// The taps of many samples at once: on the wide lanes (AVX2) a stretch of
// positions aimed eight at a time (splits and wraps in registers) and blended
// a channel to a register, and SampleTextureBatch, which runs a batch of
// positions through them (or through the narrow lanes' stretch, or one
// sample at a time) with every value SampleTextureAt's.
#pragma once

#include <cstdint>

#include "core/BilinearTaps.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"
#include "core/Wrapping.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

// Whether every texel's byte offset from texel (0, 0) fits an int32, so
// that eight of them are worked out in one register.
inline bool TexelOffsetsFitInt32(const SamplerConstants& k) {
  const int64_t rows = (int64_t{k.ny} - 1) * k.texelRowBytes;
  const int64_t lo = rows < 0 ? rows : 0;
  const int64_t hi = (rows > 0 ? rows : 0) + int64_t{k.nx} * 16;
  return k.texelRowBytes >= INT32_MIN && k.texelRowBytes <= INT32_MAX && lo >= INT32_MIN &&
         hi <= INT32_MAX;
}

// Texel byte offsets from texel (0, 0): row times the row's bytes plus
// column times 16, for offsets that fit an int32 (TexelOffsetsFitInt32).
VELUND_WIDE VELUND_ALWAYS_INLINE Ints8 TexelOffsetsWide(Ints8 row, Ints8 column, Ints8 rowBytes) {
  return WideAdd(WideMul(row, rowBytes), WideShiftLeft(column, 4));
}

// WrapIndex of eight indices into n >= 1 texels: in the clamping modes every
// index, in Repeat and Mirror an index inside or within one period of the
// grid. settled has all bits set in the lanes it worked out.
VELUND_WIDE VELUND_ALWAYS_INLINE Ints8 WrapIndicesWide(Ints8 i, int n, OutsideMode mode,
                                                       Ints8& settled) {
  const Ints8 zero = Ints8Zero();
  const Ints8 last = Ints8Splat(n - 1);
  if (mode != OutsideMode::Repeat && mode != OutsideMode::Mirror) {
    settled = Ints8Splat(-1);
    return WideMax(zero, WideMin(i, last));
  }
  const Ints8 size = Ints8Splat(n);
  const Ints8 negative = WideGreater(zero, i);
  const Ints8 inside = WideAndNot(negative, WideGreater(size, i));
  // -n <= i < 0 (i + n cannot overflow there).
  const Ints8 raised = WideAdd(i, size);
  const Ints8 below = WideAndNot(WideGreater(zero, raised), negative);
  // n <= i < 2n, told as i - n < n (i - n cannot overflow there).
  const Ints8 shifted = WideSub(i, size);
  const Ints8 above = WideAndNot(WideGreater(size, i), WideGreater(size, shifted));
  Ints8 fromBelow = raised;
  Ints8 fromAbove = shifted;
  if (mode == OutsideMode::Mirror) {
    fromBelow = WideSub(Ints8Splat(-1), i);  // -1 - i
    fromAbove = WideSub(last, shifted);      // 2n - 1 - i
  }
  settled = WideOr(inside, WideOr(below, above));
  return WideSelect(above, fromAbove, WideSelect(below, fromBelow, i));
}

// WrapIndex of i + 1 in Repeat from a = WrapIndex(i): a + 1, or 0 past the last texel.
VELUND_WIDE VELUND_ALWAYS_INLINE Ints8 RepeatNextWide(Ints8 a, int n) {
  const Ints8 next = WideAdd(a, Ints8Splat(1));
  return WideAndNot(WideEqual(next, Ints8Splat(n)), next);
}

// WrapPair on eight indices i (each below INT_MAX, as split floors are), the
// pairs as registers: the clamping modes in the register, Repeat and Mirror
// there within one period of the grid, any other lane's pair by WrapPair
// itself. n is at least 1.
VELUND_WIDE VELUND_ALWAYS_INLINE void WrapPairsWide(Ints8 i, int n, OutsideMode mode, Ints8& a,
                                                    Ints8& b) {
  const Ints8 step = Ints8Splat(1);
  b = WideAdd(i, step);
  // 0 <= i < n - 1 in every lane: each index is its own wrap.
  const Ints8 inside = WideAndNot(WideGreater(Ints8Zero(), i), WideGreater(Ints8Splat(n - 1), i));
  if (WideAll(inside)) {
    a = i;
    return;
  }
  if (mode != OutsideMode::Repeat && mode != OutsideMode::Mirror) {
    const Ints8 zero = Ints8Zero();
    const Ints8 last = Ints8Splat(n - 1);
    a = WideMax(zero, WideMin(i, last));
    b = WideMax(zero, WideMin(WideAdd(i, step), last));
    return;
  }
  Ints8 settledA, settledB;
  a = WrapIndicesWide(i, n, mode, settledA);
  if (mode == OutsideMode::Repeat) {
    b = RepeatNextWide(a, n);
    settledB = settledA;
  } else {
    b = WrapIndicesWide(WideAdd(i, step), n, mode, settledB);
  }
  if (WideAll(WideAnd(settledA, settledB))) return;
  alignas(32) int32_t lanes[8], pairA[8], pairB[8];
  WideStoreAligned(lanes, i);
  for (int j = 0; j < 8; ++j) WrapPair(lanes[j], n, mode, pairA[j], pairB[j]);
  a = WideLoad(pairA);
  b = WideLoad(pairB);
}

// All bits set in the lanes below 0 or above limit (a NaN is neither).
VELUND_WIDE VELUND_ALWAYS_INLINE Doubles4 OutsideWide(Doubles4 v, Doubles4 limit) {
  return WideOr(WideLess(v, Doubles4Zero()), WideGreater(v, limit));
}

// Asks for the cache lines of both texel rows at the first column of the
// first `count` taps, from their wrapped indices.
VELUND_WIDE VELUND_ALWAYS_INLINE void RequestTexelRowsWide(const SamplerConstants& k, int count,
                                                           Ints8 xa, Ints8 ya, Ints8 yb) {
  const Ints8 rowBytes = Ints8Splat(static_cast<int32_t>(k.texelRowBytes));
  alignas(32) int32_t rowA[8], rowB[8];
  WideStoreAligned(rowA, TexelOffsetsWide(ya, xa, rowBytes));
  WideStoreAligned(rowB, TexelOffsetsWide(yb, xa, rowBytes));
  for (int j = 0; j < count; ++j) {
    PrefetchLine(k.texels + rowA[j]);
    PrefetchLine(k.texels + rowB[j]);
  }
}

// AimBilinearTap for taps q .. q + 3 at the texture positions (s[j], t[j]):
// the splits and the common wraps of the four in registers; a group with a
// tap Black leaves out, or a position too far out to split there, aims each
// tap on its own.
template <int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE void AimBilinearTapsWide(TapStretch<kSize>& taps, int q,
                                                          const SamplerConstants& k, Doubles4 s,
                                                          Doubles4 t, Lanes2 size, OutsideMode mode,
                                                          bool narrowOffsets) {
  bool alone = false;
  if (mode == OutsideMode::Black) {
    const Doubles4 one = Doubles4Splat(1.0);
    alone = WideMaskBits(WideOr(OutsideWide(s, one), OutsideWide(t, one))) != 0;
  }
  Ints4 ix, iy;
  Lanes fx, fy;
  const Doubles4 half = Doubles4Splat(0.5);
  if (!alone) {
    const Doubles4 x = WideSub(WideMul(s, Doubles4Splat(LaneX(size))), half);
    const Doubles4 y = WideSub(WideMul(t, Doubles4Splat(LaneY(size))), half);
    alone = !SplitFloorWide(x, ix, fx) || !SplitFloorWide(y, iy, fy);
  }
  if (alone) {
    alignas(32) double ss[4], ts[4];
    WideStoreAligned(ss, s);
    WideStoreAligned(ts, t);
    for (int j = 0; j < 4; ++j) AimBilinearTap(taps, q + j, k, Lanes2Of(ss[j], ts[j]), size, mode);
    return;
  }
  LanesStore(taps.fx + q, fx);
  LanesStore(taps.fy + q, fy);
  // The four in both halves of the eight-lane wrap.
  Ints8 xa, xb, ya, yb;
  WrapPairsWide(Ints8Of(ix, ix), k.nx, mode, xa, xb);
  WrapPairsWide(Ints8Of(iy, iy), k.ny, mode, ya, yb);
  WideStore(taps.xa + q, LowHalf(xa));
  WideStore(taps.xb + q, LowHalf(xb));
  WideStore(taps.ya + q, LowHalf(ya));
  WideStore(taps.yb + q, LowHalf(yb));
  for (int j = q; j < q + 4; ++j) taps.outside[j] = false;
  if (!narrowOffsets) {
    for (int j = q; j < q + 4; ++j) taps.Request(j, k.texels, k.texelRowBytes);
    return;
  }
  // Request's lines, the four taps' byte offsets worked out in one register.
  RequestTexelRowsWide(k, 4, xa, ya, yb);
}

// Whether a position (s, t) of eight lies beyond 0 .. 1 on either axis (a
// NaN does not), s and t four to a register.
VELUND_WIDE VELUND_ALWAYS_INLINE bool BeyondUnitWide(Doubles4 s0, Doubles4 s1, Doubles4 t0,
                                                     Doubles4 t1) {
  const Doubles4 one = Doubles4Splat(1.0);
  return WideMaskBits(WideOr(WideOr(OutsideWide(s0, one), OutsideWide(s1, one)),
                           WideOr(OutsideWide(t0, one), OutsideWide(t1, one)))) != 0;
}

// BilinearTapsLanes for eight texture positions (s, t), four to a register:
// the wrapped tap indices and the fractions, or false when a position is too
// far out to split there or wraps further than one period.
VELUND_WIDE VELUND_ALWAYS_INLINE bool BilinearGroupWide(const SamplerConstants& k, Doubles4 s0,
                                                        Doubles4 s1, Doubles4 t0, Doubles4 t1,
                                                        OutsideMode mode, Ints8& xa, Ints8& xb,
                                                        Ints8& ya, Ints8& yb, Floats8& fx,
                                                        Floats8& fy) {
  const Doubles4 w = Doubles4Splat(k.texture->fullWidth);
  const Doubles4 h = Doubles4Splat(k.texture->fullHeight);
  const Doubles4 half = Doubles4Splat(0.5);
  Ints4 ix0, ix1, iy0, iy1;
  Lanes fx0, fx1, fy0, fy1;
  if (!SplitFloorWide(WideSub(WideMul(s0, w), half), ix0, fx0) ||
      !SplitFloorWide(WideSub(WideMul(s1, w), half), ix1, fx1) ||
      !SplitFloorWide(WideSub(WideMul(t0, h), half), iy0, fy0) ||
      !SplitFloorWide(WideSub(WideMul(t1, h), half), iy1, fy1))
    return false;
  const Ints8 ix = Ints8Of(ix0, ix1);
  const Ints8 iy = Ints8Of(iy0, iy1);
  Ints8 settledXa, settledXb, settledYa, settledYb;
  xa = WrapIndicesWide(ix, k.nx, mode, settledXa);
  ya = WrapIndicesWide(iy, k.ny, mode, settledYa);
  if (mode == OutsideMode::Repeat) {
    // Repeat wraps every index modulo n, so i + 1 lands one on from i, or on 0.
    xb = RepeatNextWide(xa, k.nx);
    yb = RepeatNextWide(ya, k.ny);
    settledXb = settledYb = Ints8Splat(-1);
  } else {
    // The split index stops at INT_MAX - 1, so index + 1 is an int.
    const Ints8 step = Ints8Splat(1);
    xb = WrapIndicesWide(WideAdd(ix, step), k.nx, mode, settledXb);
    yb = WrapIndicesWide(WideAdd(iy, step), k.ny, mode, settledYb);
  }
  const Ints8 settled = WideAnd(WideAnd(settledXa, settledXb), WideAnd(settledYa, settledYb));
  if (!WideAll(settled)) return false;
  fx = Floats8Of(fx0, fx1);
  fy = Floats8Of(fy0, fy1);
  return true;
}

// AimBilinearTap for taps q .. q + 7 at the positions (s, t), four to a
// register, all in the registers; false, with nothing written, when one of
// them is not settled there (then the four-lane aim takes them).
template <int kSize>
VELUND_WIDE VELUND_ALWAYS_INLINE bool AimBilinearGroupWide(TapStretch<kSize>& taps, int q,
                                                           const SamplerConstants& k, Doubles4 s0,
                                                           Doubles4 s1, Doubles4 t0, Doubles4 t1,
                                                           OutsideMode mode, bool narrowOffsets) {
  if (mode == OutsideMode::Black && BeyondUnitWide(s0, s1, t0, t1)) return false;
  Ints8 xa, xb, ya, yb;
  Floats8 fx, fy;
  if (!BilinearGroupWide(k, s0, s1, t0, t1, mode, xa, xb, ya, yb, fx, fy)) return false;
  WideStore(taps.fx + q, fx);
  WideStore(taps.fy + q, fy);
  WideStore(taps.xa + q, xa);
  WideStore(taps.xb + q, xb);
  WideStore(taps.ya + q, ya);
  WideStore(taps.yb + q, yb);
  std::memset(taps.outside + q, 0, 8);
  if (!narrowOffsets) {
    for (int j = q; j < q + 8; ++j) taps.Request(j, k.texels, k.texelRowBytes);
    return true;
  }
  // Request's lines, the eight taps' byte offsets worked out in one register.
  RequestTexelRowsWide(k, 8, xa, ya, yb);
  return true;
}

// AimBilinearTap for taps 0 .. count - 1 at (s[q], t[q]), eight at a time
// where the registers settle all eight, else four at a time.
template <int kSize>
VELUND_WIDE void AimBilinearStretchWide(TapStretch<kSize>& taps, int count,
                                        const SamplerConstants& k, const double* s, const double* t,
                                        Lanes2 size, OutsideMode mode) {
  const bool narrow = TexelOffsetsFitInt32(k);
  int q = 0;
  for (; q + 8 <= count; q += 8) {
    const Doubles4 s0 = WideLoad(s + q);
    const Doubles4 s1 = WideLoad(s + q + 4);
    const Doubles4 t0 = WideLoad(t + q);
    const Doubles4 t1 = WideLoad(t + q + 4);
    if (AimBilinearGroupWide(taps, q, k, s0, s1, t0, t1, mode, narrow)) continue;
    AimBilinearTapsWide(taps, q, k, s0, t0, size, mode, narrow);
    AimBilinearTapsWide(taps, q + 4, k, s1, t1, size, mode, narrow);
  }
  for (; q + 4 <= count; q += 4)
    AimBilinearTapsWide(taps, q, k, WideLoad(s + q), WideLoad(t + q), size, mode, narrow);
  for (; q < count; ++q) AimBilinearTap(taps, q, k, Lanes2Of(s[q], t[q]), size, mode);
}

// The same for taps at the positions st[q], (s, t) as two lanes, eight at a
// time where the registers settle all eight.
template <int kSize>
VELUND_WIDE void AimBilinearStretchWide(TapStretch<kSize>& taps, int count,
                                        const SamplerConstants& k, const Lanes2* st, Lanes2 size,
                                        OutsideMode mode) {
  const bool narrow = TexelOffsetsFitInt32(k);
  int q = 0;
  for (; q + 8 <= count; q += 8) {
    Doubles4 s0, t0, s1, t1;
    WideSplitPairs(st + q, s0, t0);
    WideSplitPairs(st + q + 4, s1, t1);
    if (AimBilinearGroupWide(taps, q, k, s0, s1, t0, t1, mode, narrow)) continue;
    AimBilinearTapsWide(taps, q, k, s0, t0, size, mode, narrow);
    AimBilinearTapsWide(taps, q + 4, k, s1, t1, size, mode, narrow);
  }
  for (; q + 4 <= count; q += 4) {
    Doubles4 s0, t0;
    WideSplitPairs(st + q, s0, t0);
    AimBilinearTapsWide(taps, q, k, s0, t0, size, mode, narrow);
  }
  for (; q < count; ++q) AimBilinearTap(taps, q, k, st[q], size, mode);
}

// BilinearFromTapsLanes's blend on eight taps at once, from their fractions
// and their four texels, a channel to a register.
struct WideBlend {
  Floats8 r, g, b, a;
};
// ((w10 * p10 + w00 * p00) + w01 * p01) + w11 * p11 on eight lanes.
VELUND_WIDE VELUND_ALWAYS_INLINE Floats8 BlendChannelWide(Floats8 w10, Floats8 w00, Floats8 w01,
                                                          Floats8 w11, Floats8 p10, Floats8 p00,
                                                          Floats8 p01, Floats8 p11) {
  Floats8 acc = WideAdd(WideMul(w10, p10), WideMul(w00, p00));
  acc = WideAdd(acc, WideMul(w01, p01));
  return WideAdd(acc, WideMul(w11, p11));
}
VELUND_WIDE VELUND_ALWAYS_INLINE WideBlend BlendTexelsWide(Floats8 fx, Floats8 fy,
                                                           const WideTexels& t00,
                                                           const WideTexels& t10,
                                                           const WideTexels& t01,
                                                           const WideTexels& t11) {
  const Floats8 one = Floats8Splat(1.0f);
  const Floats8 gx = WideSub(one, fx);
  const Floats8 gy = WideSub(one, fy);
  const Floats8 w10 = WideMul(WideMul(gy, fx), t10.a);
  const Floats8 w00 = WideMul(WideMul(gy, gx), t00.a);
  const Floats8 w01 = WideMul(WideMul(gx, fy), t01.a);
  const Floats8 w11 = WideMul(WideMul(fy, fx), t11.a);
  // Alpha's texel lane holds 1.
  return WideBlend{BlendChannelWide(w10, w00, w01, w11, t10.r, t00.r, t01.r, t11.r),
                   BlendChannelWide(w10, w00, w01, w11, t10.g, t00.g, t01.g, t11.g),
                   BlendChannelWide(w10, w00, w01, w11, t10.b, t00.b, t01.b, t11.b),
                   BlendChannelWide(w10, w00, w01, w11, one, one, one, one)};
}

// The blends of taps 0 .. count - 1 of a stretch, a channel to an array:
// BilinearFromTapsLanes's operations in its order on eight taps at once
// (a tap Black leaves out is 0). Groups of eight with a tap left out, the
// last few taps, and textures too large for int32 offsets take the
// four-lane blend.
template <int kSize>
VELUND_WIDE void BlendTapStretchWide(const SamplerConstants& k, const TapStretch<kSize>& taps,
                                     int count, float* r, float* g, float* b, float* a) {
  const unsigned char* texels = k.texels;
  const Ints8 rowBytes = Ints8Splat(static_cast<int32_t>(k.texelRowBytes));
  const int wideEnd = TexelOffsetsFitInt32(k) ? count & ~7 : 0;
  int q = 0;
  for (; q < wideEnd; q += 8) {
    uint64_t left = 0;  // eight outside flags
    std::memcpy(&left, taps.outside + q, sizeof left);
    if (left != 0) {
      for (int j = q; j < q + 8; ++j) {
        const Rgba s = taps.outside[j] ? Rgba{} : BilinearFromTaps(k, taps.Get(j));
        r[j] = s.r;
        g[j] = s.g;
        b[j] = s.b;
        a[j] = s.a;
      }
      continue;
    }
    alignas(32) int32_t o00[8], o10[8], o01[8], o11[8];
    const Ints8 xa = WideLoad(taps.xa + q);
    const Ints8 xb = WideLoad(taps.xb + q);
    const Ints8 ya = WideLoad(taps.ya + q);
    const Ints8 yb = WideLoad(taps.yb + q);
    WideStoreAligned(o00, TexelOffsetsWide(ya, xa, rowBytes));
    WideStoreAligned(o10, TexelOffsetsWide(ya, xb, rowBytes));
    WideStoreAligned(o01, TexelOffsetsWide(yb, xa, rowBytes));
    WideStoreAligned(o11, TexelOffsetsWide(yb, xb, rowBytes));
    const WideBlend blend = BlendTexelsWide(
        WideLoad(taps.fx + q), WideLoad(taps.fy + q), WideTexelsAt(texels, o00),
        WideTexelsAt(texels, o10), WideTexelsAt(texels, o01), WideTexelsAt(texels, o11));
    WideStore(r + q, blend.r);
    WideStore(g + q, blend.g);
    WideStore(b + q, blend.b);
    WideStore(a + q, blend.a);
  }
  for (; q < count; ++q) {
    const Rgba s = taps.outside[q] ? Rgba{} : BilinearFromTaps(k, taps.Get(q));
    r[q] = s.r;
    g[q] = s.g;
    b[q] = s.b;
    a[q] = s.a;
  }
}

// fn(q, sample) for the positions (s[q], t[q]), q = 0 .. count - 1 in order,
// the filter chosen once for all of them.
template <class Fn>
inline void SampleTextureBatch(const SamplerConstants& k, FilterMode filter, int count,
                               const double* s, const double* t, Fn&& fn) {
  if (filter != FilterMode::Nearest && k.texels != nullptr && k.wideLanes) {
    // As below, on the wide lanes: a stretch's taps aimed, then blended a
    // channel to an array. The constants hold every texel.
    constexpr int kStretch = 64;
    TapStretch<kStretch> taps;
    float r[kStretch], g[kStretch], b[kStretch], a[kStretch];
    const OutsideMode mode = k.settings->outside;
    const Lanes2 size = Lanes2Of(k.texture->fullWidth, k.texture->fullHeight);
    for (int first = 0; first < count; first += kStretch) {
      const int m = count - first < kStretch ? count - first : kStretch;
      AimBilinearStretchWide(taps, m, k, s + first, t + first, size, mode);
      BlendTapStretchWide(k, taps, m, r, g, b, a);
      for (int q = 0; q < m; ++q) fn(first + q, Rgba{r[q], g[q], b[q], a[q]});
    }
    return;
  }
  if (kLaneRegisters && filter != FilterMode::Nearest && k.texels != nullptr) {
    // The taps of a stretch of positions first, each texel row's cache line
    // requested as its taps are known, then the blends: the loads of many
    // positions are then on their way at once, instead of one after another.
    constexpr int kStretch = 64;
    TapStretch<kStretch> taps;
    const TextureSource& texture = *k.texture;
    const OutsideMode mode = k.settings->outside;
    const Lanes2 size = Lanes2Of(texture.fullWidth, texture.fullHeight);
    for (int first = 0; first < count; first += kStretch) {
      const int m = count - first < kStretch ? count - first : kStretch;
      for (int q = 0; q < m; ++q)
        AimBilinearTap(taps, q, k, Lanes2Of(s[first + q], t[first + q]), size, mode);
      for (int q = 0; q < m; ++q)
        fn(first + q, taps.outside[q] ? Rgba{} : BilinearFromTaps(k, taps.Get(q)));
    }
    return;
  }
  if (filter == FilterMode::Nearest) {
    for (int q = 0; q < count; ++q) fn(q, SampleTextureFiltered<true>(k, TexturePosition{s[q], t[q]}));
  } else {
    for (int q = 0; q < count; ++q)
      fn(q, SampleTextureFiltered<false>(k, TexturePosition{s[q], t[q]}));
  }
}

