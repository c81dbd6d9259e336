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
  // What the first pass found for runs of eight: the fractions, the four
  // texels' byte offsets, and at each read whether a run of eight starts there.
  alignas(32) float fx[kSize];
  alignas(32) float fy[kSize];
  alignas(32) int32_t o00[kSize];
  alignas(32) int32_t o10[kSize];
  alignas(32) int32_t o01[kSize];
  alignas(32) int32_t o11[kSize];
  bool run[kSize];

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
  // The samples whose plans read the texture bilinear, taken together.
  TapStretch<kSamples> bilinearTaps;
  Lanes2 bilinearAt[kSamples];
  int bilinearSample[kSamples];
  float r[kSamples], g[kSamples], b[kSamples], a[kSamples];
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

// WrapPairsWide on eight indices i, the pairs as registers: the cases it
// settles with a comparison (inside, and one period on in Repeat) in the
// register, any other lane's pair by WrapPair itself. n is at least 1.
VELUND_WIDE VELUND_ALWAYS_INLINE void WrapPairsEight(__m256i i, int n, OutsideMode mode, __m256i& a,
                                                     __m256i& b) {
  const __m256i last = _mm256_set1_epi32(n - 1);
  // 0 <= i < n - 1
  __m256i settled = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i),
                                        _mm256_cmpgt_epi32(last, i));
  __m256i first = i;
  if (mode == OutsideMode::Repeat) {
    // n <= i and i - n < n - 1: one period on.
    const __m256i size = _mm256_set1_epi32(n);
    const __m256i shifted = _mm256_sub_epi32(i, size);
    const __m256i next =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(size, i), _mm256_cmpgt_epi32(last, shifted));
    first = _mm256_blendv_epi8(i, shifted, next);
    settled = _mm256_or_si256(settled, next);
  }
  if (_mm256_movemask_epi8(settled) == -1) {
    a = first;
    b = _mm256_add_epi32(first, _mm256_set1_epi32(1));
    return;
  }
  alignas(32) int32_t lanes[8], pairA[8], pairB[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), i);
  for (int j = 0; j < 8; ++j) WrapPair(lanes[j], n, mode, pairA[j], pairB[j]);
  a = WideIntsAt(pairA);
  b = WideIntsAt(pairB);
}

// The first pass for reads i .. i + 7 of the list, all of the level given:
// BilinearTapsLanes on eight lanes, the texels' offsets kept and their cache
// lines asked for. False, with nothing kept, where a position lies too far
// out to split here.
VELUND_WIDE inline bool AimMipTapsWide(MipReadList& list, int i, const MipLevelLanes& level,
                                       OutsideMode outside) {
  const __m256d half = _mm256_set1_pd(0.5);
  __m128i ix[2], iy[2];
  __m128 sx[2], sy[2];
  for (int part = 0; part < 2; ++part) {
    if (!SplitFloorWide(_mm256_sub_pd(_mm256_loadu_pd(list.x + i + 4 * part), half), ix[part], sx[part]) ||
        !SplitFloorWide(_mm256_sub_pd(_mm256_loadu_pd(list.y + i + 4 * part), half), iy[part], sy[part]))
      return false;
  }
  _mm256_storeu_ps(list.fx + i, _mm256_set_m128(sx[1], sx[0]));
  _mm256_storeu_ps(list.fy + i, _mm256_set_m128(sy[1], sy[0]));
  __m256i xa, xb, ya, yb;
  WrapPairsEight(_mm256_set_m128i(ix[1], ix[0]), level.w, outside, xa, xb);
  WrapPairsEight(_mm256_set_m128i(iy[1], iy[0]), level.h, outside, ya, yb);
  // Byte offsets: row times row bytes plus column times 16.
  const __m256i rowBytes = _mm256_set1_epi32(level.rowBytes);
  const __m256i rowA = _mm256_mullo_epi32(ya, rowBytes);
  const __m256i rowB = _mm256_mullo_epi32(yb, rowBytes);
  const __m256i colA = _mm256_slli_epi32(xa, 4);
  const __m256i colB = _mm256_slli_epi32(xb, 4);
  const __m256i o00 = _mm256_add_epi32(rowA, colA);
  const __m256i o01 = _mm256_add_epi32(rowB, colA);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(list.o00 + i), o00);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(list.o10 + i), _mm256_add_epi32(rowA, colB));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(list.o01 + i), o01);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(list.o11 + i), _mm256_add_epi32(rowB, colB));
  for (int j = i; j < i + 8; ++j) {
    PrefetchLine(level.base + list.o00[j]);
    PrefetchLine(level.base + list.o01[j]);
  }
  return true;
}

// The second pass for the run of eight at read i, aimed: the level's blend
// (StoredMipBlend or DirectMipBlend) on eight lanes.
VELUND_WIDE inline void BlendMipTapsWide(MipReadList& list, int i, const MipLevelLanes& level) {
  __m256 p00[4], p10[4], p01[4], p11[4];
  MipTexelsWide(level, list.o00 + i, p00);
  MipTexelsWide(level, list.o10 + i, p10);
  MipTexelsWide(level, list.o01 + i, p01);
  MipTexelsWide(level, list.o11 + i, p11);
  // MipBlendTexels: ((p10 * w10 + p00 * w00) + p01 * w01) + p11 * w11.
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 vx = _mm256_loadu_ps(list.fx + i);
  const __m256 vy = _mm256_loadu_ps(list.fy + i);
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
}

// Every read of the list: runs of eight of one level that the wide reads
// take on eight lanes, all aimed first so that their texels' cache lines
// are on their way together, then blended; the others one at a time.
VELUND_WIDE inline void ReadMipTapList(const SamplerConstants& k, MipStretchScratch& scratch,
                                       MipReadList& list, OutsideMode outside) {
  const int count = list.count;
  int i = 0;
  while (i < count) {
    list.run[i] = false;
    if (count - i >= 8) {
      const __m256i levels = WideIntsAt(list.level + i);
      const int32_t l = list.level[i];
      const bool same = _mm256_movemask_epi8(_mm256_cmpeq_epi32(levels, _mm256_set1_epi32(l))) == -1;
      if (same && scratch.levels[l].base != nullptr &&
          AimMipTapsWide(list, i, scratch.levels[l], outside)) {
        list.run[i] = true;
        i += 8;
        continue;
      }
    }
    ++i;
  }
  i = 0;
  while (i < count) {
    if (list.run[i]) {
      BlendMipTapsWide(list, i, scratch.levels[list.level[i]]);
      i += 8;
    } else {
      ReadMipTapNarrow(k, list, i, outside);
      ++i;
    }
  }
}

// What the stretch takes from one plan, worked out once for all its samples.
struct MipPlanLanes {
  bool listed = false;  // false: its samples are taken alone (not planned taps)
  bool bilinear = false;  // not listed, but sampled bilinear with the wide kernels
  bool blend = false;
  int taps = 0;
  int32_t level0 = 0;
  int32_t level1 = 0;
  const double* offsets = nullptr;
  Lanes2 major;
  Lanes2 inv0;
  Lanes2 inv1;
  Lanes frac;
  Lanes scale;  // 1 / taps
};

inline MipPlanLanes MipPlanLanesOf(const SamplerConstants& k, const AnisoPlan& plan) {
  MipPlanLanes out;
  const int taps = plan.count;
  out.listed = plan.kind == AnisoPlan::Taps && taps >= 1 && taps <= kMaxAnisoTaps &&
               plan.ref0 != nullptr && (!plan.blend || plan.ref1 != nullptr);
  if (!out.listed) {
    out.bilinear = plan.kind == AnisoPlan::Bilinear && k.texels != nullptr;
    return out;
  }
  out.blend = plan.blend;
  out.taps = taps;
  out.level0 = static_cast<int32_t>(plan.ref0 - k.levelRefs);
  out.level1 = plan.blend ? static_cast<int32_t>(plan.ref1 - k.levelRefs) : 0;
  out.offsets = AnisoTapOffsets(taps);
  out.major = Lanes2Of(plan.major.x, plan.major.y);
  out.inv0 = Lanes2Splat(plan.inv0);
  out.inv1 = Lanes2Splat(plan.inv1);
  out.frac = LanesSplat(plan.frac);
  out.scale = LanesSplat(1.0f / static_cast<float>(taps));
  return out;
}

// out[q] = SampleAnisoMappedLanes(k, plans[q / perPlan], st[q]) for q < count.
// The constants hold the table of levels the plans point into
// (SamplerConstants::levelRefs); without it each sample is taken alone.
VELUND_WIDE inline void SampleAnisoStretchWide(const SamplerConstants& k, MipStretchScratch& scratch,
                                               const AnisoPlan* plans, int perPlan,
                                               const Lanes2* st, int count, Lanes* out) {
  if (count < 1) return;
  const int levelCount = k.levelCount;
  if (k.levelRefs == nullptr || levelCount < 0 || levelCount >= MipStretchScratch::kMaxLevels ||
      perPlan < 1) {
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
  // The plan of sample q is plans[plan], q its sample e of perPlan.
  int q = 0;
  int plan = 0;
  int e = 0;
  MipPlanLanes lanes = MipPlanLanesOf(k, plans[0]);
  while (q < count) {
    // The reads of as many samples as the lists hold.
    const int begin = q;
    const int beginPlan = plan;
    const int beginE = e;
    const MipPlanLanes beginLanes = lanes;
    // The lists' counts in locals: the stores into them cannot be taken for these.
    int na = 0;
    int nb = 0;
    int nBilinear = 0;
    for (; q < count && q - begin < MipStretchScratch::kSamples &&
           na + kMaxAnisoTaps <= MipReadList::kSize && nb + kMaxAnisoTaps <= MipReadList::kSize;
         ++q) {
      if (e == perPlan) {
        e = 0;
        lanes = MipPlanLanesOf(k, plans[++plan]);
      }
      ++e;
      if (!lanes.listed) {
        if (lanes.bilinear) {
          scratch.bilinearAt[nBilinear] = st[q];
          scratch.bilinearSample[nBilinear++] = q;
        } else {
          out[q] = SampleAnisoMappedLanes(k, plans[plan], st[q]);
        }
        continue;
      }
      const Lanes2 centre = Lanes2Mul(limit, st[q]);
      uint32_t left = 0;
      for (int i = 0; i < lanes.taps; ++i) {
        const Lanes2 p = Lanes2Add(centre, Lanes2Mul(Lanes2Splat(lanes.offsets[i]), lanes.major));
        // Taps beyond the border add nothing but still count: the sample fades.
        if (black && Lanes2Outside(p, limit)) {
          left |= uint32_t{1} << i;
          continue;
        }
        first.Put(na++, Lanes2Mul(p, lanes.inv0), lanes.level0);
        if (lanes.blend) second.Put(nb++, Lanes2Mul(p, lanes.inv1), lanes.level1);
      }
      scratch.left[q - begin] = left;
    }
    first.count = na;
    second.count = nb;
    ReadMipTapList(k, scratch, first, outside);
    ReadMipTapList(k, scratch, second, outside);
    if (nBilinear > 0) {
      // SampleBilinearLanes of each, on the bilinear rows' wide kernels.
      AimBilinearStretchWide(scratch.bilinearTaps, nBilinear, k, scratch.bilinearAt, limit, outside);
      BlendTapStretchWide(k, scratch.bilinearTaps, nBilinear, scratch.r, scratch.g, scratch.b,
                          scratch.a);
      for (int j = 0; j < nBilinear; ++j)
        out[scratch.bilinearSample[j]] =
            LanesOf(Rgba{scratch.r[j], scratch.g[j], scratch.b[j], scratch.a[j]});
    }
    // Each sample's taps summed in their order, as AnisoTapsSum does.
    int a = 0;
    int b = 0;
    int cPlan = beginPlan;
    int cE = beginE;
    MipPlanLanes c = beginLanes;
    for (int s = begin; s < q; ++s) {
      if (cE == perPlan) {
        cE = 0;
        c = MipPlanLanesOf(k, plans[++cPlan]);
      }
      ++cE;
      if (!c.listed) continue;
      const uint32_t left = scratch.left[s - begin];
      Lanes sum = LanesZero();
      for (int i = 0; i < c.taps; ++i) {
        if ((left >> i) & 1u) continue;
        Lanes v = LanesLoad(first.texel + 4 * a++);
        if (c.blend) {
          const Lanes v1 = LanesLoad(second.texel + 4 * b++);
          // Per channel: (s1 - s) * frac + s.
          v = LanesAdd(LanesMul(LanesSub(v1, v), c.frac), v);
        }
        sum = LanesAdd(sum, v);
      }
      out[s] = LanesMul(sum, c.scale);
    }
  }
}
#endif
