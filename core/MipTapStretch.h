// Anisotropic samples of many pixels at once on the wide lanes. The level
// reads of every tap of a stretch of samples are listed first; then each run
// of eight reads of one level is split, wrapped, loaded and blended on eight
// float lanes, its texel loads all under way together; last, each sample
// sums its taps in their order. Every read and every sum is the operation
// SampleAnisoMappedLanes does, in its order, so each sample is its value.
#pragma once

#include <cstdint>

#include "core/AnisoPlan.h"
#include "core/BilinearTaps.h"
#include "core/Lanes.h"
#include "core/MipTaps.h"
#include "core/SamplerConstants.h"
#include "core/WideLanes.h"

#if VELUND_WIDE_LANES
// The reads of one level of each tap: the position in the level's texel
// units, the level, and the blend read there (r, g, b, a).
struct MipReadList {
  static constexpr int kSize = 512;
  int count = 0;
  alignas(32) double x[kSize];
  alignas(32) double y[kSize];
  alignas(32) int32_t level[kSize];
  alignas(32) float texel[4 * kSize];

  // Read n is at xy, of level l.
  VELUND_ALWAYS_INLINE void Put(int n, Lanes2 xy, int32_t l) {
    _mm_storel_pd(x + n, xy);
    _mm_storeh_pd(y + n, xy);
    level[n] = l;
  }
};

// What the stretch's reads need to know of one level, found once per stretch.
struct MipLevelLanes {
  const unsigned char* base = nullptr;  // null: the level is read one tap at a time
  int32_t rowBytes = 0;
  int w = 0;
  int h = 0;
  bool direct = false;  // level 0 read straight from the texture, premultiplied on reading
};

// Working space of SampleAnisoStretchWide, large enough to stay off the stack.
struct MipStretchScratch {
  static constexpr int kMaxLevels = 64;
  static constexpr int kSamples = 256;
  MipReadList first;   // each tap's first level
  MipReadList second;  // the second level of blended taps
  uint32_t left[kSamples];  // per sample: the taps Black leaves out, a bit each
  MipLevelLanes levels[kMaxLevels];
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

// Read i of the list as SampleMipLevelAt gives it.
inline void ReadMipTapNarrow(const SamplerConstants& k, MipReadList& list, int i,
                             OutsideMode outside) {
  _mm_storeu_ps(list.texel + 4 * i,
                SampleMipLevelAt(k.texture->pixels, k.levelRefs[list.level[i]], outside,
                                 Lanes2Of(list.x[i], list.y[i])));
}

// The level's eight texels at base + offset[0 .. 7], r, g, b, a in c[0 .. 3]
// as the level holds them: stored levels hold r, g, b, a, the texture
// a, r, g, b, premultiplied here as PremultipliedTexelAt does.
VELUND_WIDE VELUND_ALWAYS_INLINE void MipTexelsWide(const MipLevelLanes& level,
                                                    const int32_t* offset, __m256* c) {
  const WideTexels t = WideTexelsAt(level.base, offset);
  if (level.direct) {
    c[0] = _mm256_mul_ps(t.r, t.a);
    c[1] = _mm256_mul_ps(t.g, t.a);
    c[2] = _mm256_mul_ps(t.b, t.a);
    c[3] = t.a;
  } else {
    c[0] = t.a;
    c[1] = t.r;
    c[2] = t.g;
    c[3] = t.b;
  }
}

// Reads i .. i + 7 of the list, all of the level given: BilinearTapsLanes
// and the level's blend (StoredMipBlend or DirectMipBlend) on eight lanes.
// False, with nothing written, where a position lies too far out to split
// here.
VELUND_WIDE inline bool ReadMipTapsWide(MipReadList& list, int i, const MipLevelLanes& level,
                                        OutsideMode outside) {
  alignas(32) int32_t xa[8], xb[8], ya[8], yb[8];
  alignas(32) float fx[8], fy[8];
  const __m256d half = _mm256_set1_pd(0.5);
  for (int part = 0; part < 8; part += 4) {
    __m128i ix, iy;
    __m128 sx, sy;
    if (!SplitFloorWide(_mm256_sub_pd(_mm256_loadu_pd(list.x + i + part), half), ix, sx) ||
        !SplitFloorWide(_mm256_sub_pd(_mm256_loadu_pd(list.y + i + part), half), iy, sy))
      return false;
    _mm_store_ps(fx + part, sx);
    _mm_store_ps(fy + part, sy);
    WrapPairsWide(ix, level.w, outside, xa + part, xb + part);
    WrapPairsWide(iy, level.h, outside, ya + part, yb + part);
  }
  alignas(32) int32_t o00[8], o10[8], o01[8], o11[8];
  // Byte offsets: row times row bytes plus column times 16.
  const __m256i rowBytes = _mm256_set1_epi32(level.rowBytes);
  const __m256i rowA = _mm256_mullo_epi32(WideIntsAt(ya), rowBytes);
  const __m256i rowB = _mm256_mullo_epi32(WideIntsAt(yb), rowBytes);
  const __m256i colA = _mm256_slli_epi32(WideIntsAt(xa), 4);
  const __m256i colB = _mm256_slli_epi32(WideIntsAt(xb), 4);
  _mm256_store_si256(reinterpret_cast<__m256i*>(o00), _mm256_add_epi32(rowA, colA));
  _mm256_store_si256(reinterpret_cast<__m256i*>(o10), _mm256_add_epi32(rowA, colB));
  _mm256_store_si256(reinterpret_cast<__m256i*>(o01), _mm256_add_epi32(rowB, colA));
  _mm256_store_si256(reinterpret_cast<__m256i*>(o11), _mm256_add_epi32(rowB, colB));
  __m256 p00[4], p10[4], p01[4], p11[4];
  MipTexelsWide(level, o00, p00);
  MipTexelsWide(level, o10, p10);
  MipTexelsWide(level, o01, p01);
  MipTexelsWide(level, o11, p11);
  // MipBlendTexels: ((p10 * w10 + p00 * w00) + p01 * w01) + p11 * w11.
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 vx = _mm256_load_ps(fx);
  const __m256 vy = _mm256_load_ps(fy);
  const __m256 gx = _mm256_sub_ps(one, vx);
  const __m256 gy = _mm256_sub_ps(one, vy);
  const __m256 w00 = _mm256_mul_ps(gy, gx);
  const __m256 w10 = _mm256_mul_ps(gy, vx);
  const __m256 w01 = _mm256_mul_ps(gx, vy);
  const __m256 w11 = _mm256_mul_ps(vy, vx);
  __m256 c[4];
  for (int ch = 0; ch < 4; ++ch) {
    __m256 acc = _mm256_add_ps(_mm256_mul_ps(p10[ch], w10), _mm256_mul_ps(p00[ch], w00));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(p01[ch], w01));
    c[ch] = _mm256_add_ps(acc, _mm256_mul_ps(p11[ch], w11));
  }
  // Back to r, g, b, a per read: a 4 x 4 transposition in each half.
  const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]);  // r0 g0 r1 g1
  const __m256 t1 = _mm256_unpacklo_ps(c[2], c[3]);  // b0 a0 b1 a1
  const __m256 t2 = _mm256_unpackhi_ps(c[0], c[1]);  // r2 g2 r3 g3
  const __m256 t3 = _mm256_unpackhi_ps(c[2], c[3]);  // b2 a2 b3 a3
  const __m256 q0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 q1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 q2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 q3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
  float* out = list.texel + 4 * i;
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(q0, q1, 0x20));       // reads 0, 1
  _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(q2, q3, 0x20));   // reads 2, 3
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(q0, q1, 0x31));  // reads 4, 5
  _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(q2, q3, 0x31));  // reads 6, 7
  return true;
}

// Every read of the list: runs of eight of one level that the wide reads
// take on eight lanes, the others one at a time.
VELUND_WIDE inline void ReadMipTapList(const SamplerConstants& k, MipStretchScratch& scratch,
                                       MipReadList& list, OutsideMode outside) {
  int i = 0;
  while (i < list.count) {
    if (list.count - i >= 8) {
      const __m256i levels = WideIntsAt(list.level + i);
      const int32_t l = list.level[i];
      const bool same = _mm256_movemask_epi8(_mm256_cmpeq_epi32(levels, _mm256_set1_epi32(l))) == -1;
      if (same && scratch.levels[l].base != nullptr &&
          ReadMipTapsWide(list, i, scratch.levels[l], outside)) {
        i += 8;
        continue;
      }
    }
    ReadMipTapNarrow(k, list, i, outside);
    ++i;
  }
}

// out[q] = SampleAnisoMappedLanes(k, plans[q / perPlan], st[q]) for q < count.
// The constants hold the table of levels the plans point into
// (SamplerConstants::levelRefs); without it each sample is taken alone.
VELUND_WIDE inline void SampleAnisoStretchWide(const SamplerConstants& k, MipStretchScratch& scratch,
                                               const AnisoPlan* plans, int perPlan,
                                               const Lanes2* st, int count, Lanes* out) {
  const int levelCount = k.levelCount;
  if (k.levelRefs == nullptr || levelCount < 0 || levelCount >= MipStretchScratch::kMaxLevels) {
    for (int q = 0; q < count; ++q) out[q] = SampleAnisoMappedLanes(k, plans[q / perPlan], st[q]);
    return;
  }
  for (int l = 0; l <= levelCount; ++l) scratch.levels[l] = MipLevelLanesOf(k.levelRefs[l]);
  const TextureSource& texture = *k.texture;
  const OutsideMode outside = k.settings->outside;
  const bool black = outside == OutsideMode::Black;
  const Lanes2 limit = Lanes2Of(texture.fullWidth, texture.fullHeight);
  MipReadList& first = scratch.first;
  MipReadList& second = scratch.second;
  int q = 0;
  while (q < count) {
    // The reads of as many samples as the lists hold.
    // The lists' counts in locals: the stores into them cannot be taken for these.
    int na = 0;
    int nb = 0;
    const int begin = q;
    for (; q < count && q - begin < MipStretchScratch::kSamples &&
           na + kMaxAnisoTaps <= MipReadList::kSize && nb + kMaxAnisoTaps <= MipReadList::kSize;
         ++q) {
      const AnisoPlan& plan = plans[q / perPlan];
      const int taps = plan.count;
      if (plan.kind != AnisoPlan::Taps || taps < 1 || taps > kMaxAnisoTaps ||
          plan.ref0 == nullptr || (plan.blend && plan.ref1 == nullptr)) {
        out[q] = SampleAnisoMappedLanes(k, plan, st[q]);
        continue;
      }
      const int32_t l0 = static_cast<int32_t>(plan.ref0 - k.levelRefs);
      const int32_t l1 = plan.blend ? static_cast<int32_t>(plan.ref1 - k.levelRefs) : 0;
      const double* offsets = AnisoTapOffsets(taps);
      const Lanes2 centre = Lanes2Mul(limit, st[q]);
      const Lanes2 majorXy = Lanes2Of(plan.major.x, plan.major.y);
      const Lanes2 inv0 = Lanes2Splat(plan.inv0);
      const Lanes2 inv1 = Lanes2Splat(plan.inv1);
      uint32_t left = 0;
      for (int i = 0; i < taps; ++i) {
        const Lanes2 p = Lanes2Add(centre, Lanes2Mul(Lanes2Splat(offsets[i]), majorXy));
        // Taps beyond the border add nothing but still count: the sample fades.
        if (black && Lanes2Outside(p, limit)) {
          left |= uint32_t{1} << i;
          continue;
        }
        first.Put(na++, Lanes2Mul(p, inv0), l0);
        if (plan.blend) second.Put(nb++, Lanes2Mul(p, inv1), l1);
      }
      scratch.left[q - begin] = left;
    }
    first.count = na;
    second.count = nb;
    ReadMipTapList(k, scratch, first, outside);
    ReadMipTapList(k, scratch, second, outside);
    // Each sample's taps summed in their order, as AnisoTapsSum does.
    int a = 0;
    int b = 0;
    for (int s = begin; s < q; ++s) {
      const AnisoPlan& plan = plans[s / perPlan];
      const int taps = plan.count;
      if (plan.kind != AnisoPlan::Taps || taps < 1 || taps > kMaxAnisoTaps ||
          plan.ref0 == nullptr || (plan.blend && plan.ref1 == nullptr))
        continue;
      const uint32_t left = scratch.left[s - begin];
      const Lanes frac = LanesSplat(plan.frac);
      Lanes sum = LanesZero();
      for (int i = 0; i < taps; ++i) {
        if ((left >> i) & 1u) continue;
        Lanes v = LanesLoad(first.texel + 4 * a++);
        if (plan.blend) {
          const Lanes v1 = LanesLoad(second.texel + 4 * b++);
          // Per channel: (s1 - s) * frac + s.
          v = LanesAdd(LanesMul(LanesSub(v1, v), frac), v);
        }
        sum = LanesAdd(sum, v);
      }
      const float inv = 1.0f / static_cast<float>(taps);
      out[s] = LanesMul(sum, LanesSplat(inv));
    }
  }
}
#endif
