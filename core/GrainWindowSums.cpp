#include "core/GrainWindowSums.h"

#include "core/Lanes.h"
#include "core/WideLanes.h"

namespace {

constexpr int kLanes = kGrainWindowLanes;

void SumWindowsPlain(const float* centre, int64_t rowStride, int r, GrainWindowSums& out) {
  double a[kLanes] = {}, ax[kLanes] = {}, ay[kLanes] = {};
  for (int dy = -r; dy <= r; ++dy) {
    const float* m = centre + dy * rowStride;
    const double fdy = dy;
    for (int dx = -r; dx <= r; ++dx) {
      const double fdx = dx;
      for (int b = 0; b < kLanes; ++b) {
        const double value = m[dx + b];
        a[b] += value;
        ax[b] += fdx * value;
        ay[b] += fdy * value;
      }
    }
  }
  for (int b = 0; b < kLanes; ++b) {
    out.s[b] = a[b];
    out.sdx[b] = ax[b];
    out.sdy[b] = ay[b];
  }
}

#if VELUND_SSE2_LANES
// Four centres on two double registers, twice.
void SumWindowsSse2(const float* centre, int64_t rowStride, int r, GrainWindowSums& out) {
  for (int half = 0; half < kLanes; half += 4) {
    __m128d a0 = _mm_setzero_pd(), a1 = a0, x0 = a0, x1 = a0, y0 = a0, y1 = a0;
    for (int dy = -r; dy <= r; ++dy) {
      const float* m = centre + half + dy * rowStride;
      const __m128d fdy = _mm_set1_pd(dy);
      for (int dx = -r; dx <= r; ++dx) {
        const __m128d fdx = _mm_set1_pd(dx);
        const __m128d v0 =
            _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + dx))));
        const __m128d v1 = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + dx + 2))));
        a0 = _mm_add_pd(a0, v0);
        a1 = _mm_add_pd(a1, v1);
        x0 = _mm_add_pd(x0, _mm_mul_pd(fdx, v0));
        x1 = _mm_add_pd(x1, _mm_mul_pd(fdx, v1));
        y0 = _mm_add_pd(y0, _mm_mul_pd(fdy, v0));
        y1 = _mm_add_pd(y1, _mm_mul_pd(fdy, v1));
      }
    }
    _mm_storeu_pd(out.s + half, a0);
    _mm_storeu_pd(out.s + half + 2, a1);
    _mm_storeu_pd(out.sdx + half, x0);
    _mm_storeu_pd(out.sdx + half + 2, x1);
    _mm_storeu_pd(out.sdy + half, y0);
    _mm_storeu_pd(out.sdy + half + 2, y1);
  }
}
#endif

#if VELUND_WIDE_LANES
// Eight centres on two four-double registers.
VELUND_WIDE void SumWindowsWide(const float* centre, int64_t rowStride, int r, GrainWindowSums& out) {
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, x0 = a0, x1 = a0, y0 = a0, y1 = a0;
  for (int dy = -r; dy <= r; ++dy) {
    const float* m = centre + dy * rowStride;
    const __m256d fdy = _mm256_set1_pd(dy);
    for (int dx = -r; dx <= r; ++dx) {
      const __m256d fdx = _mm256_set1_pd(dx);
      const __m256d v0 = _mm256_cvtps_pd(_mm_loadu_ps(m + dx));
      const __m256d v1 = _mm256_cvtps_pd(_mm_loadu_ps(m + dx + 4));
      a0 = _mm256_add_pd(a0, v0);
      a1 = _mm256_add_pd(a1, v1);
      x0 = _mm256_add_pd(x0, _mm256_mul_pd(fdx, v0));
      x1 = _mm256_add_pd(x1, _mm256_mul_pd(fdx, v1));
      y0 = _mm256_add_pd(y0, _mm256_mul_pd(fdy, v0));
      y1 = _mm256_add_pd(y1, _mm256_mul_pd(fdy, v1));
    }
  }
  _mm256_storeu_pd(out.s, a0);
  _mm256_storeu_pd(out.s + 4, a1);
  _mm256_storeu_pd(out.sdx, x0);
  _mm256_storeu_pd(out.sdx + 4, x1);
  _mm256_storeu_pd(out.sdy, y0);
  _mm256_storeu_pd(out.sdy + 4, y1);
}
#endif

}  // namespace

bool GrainLanesAvailable(GrainLanes lanes) {
  switch (lanes) {
    case GrainLanes::Plain:
      return true;
    case GrainLanes::Sse2:
      return VELUND_SSE2_LANES != 0;
    case GrainLanes::Wide:
      return VELUND_WIDE_LANES != 0 && WideLanesAvailable();
  }
  return false;
}

GrainLanes ChosenGrainLanes() {
  if (VELUND_WIDE_LANES && WideLanesChosen()) return GrainLanes::Wide;
  return VELUND_SSE2_LANES ? GrainLanes::Sse2 : GrainLanes::Plain;
}

void SumGrainWindows(GrainLanes lanes, const float* centre, int64_t rowStride, int r,
                     GrainWindowSums& out) {
#if VELUND_WIDE_LANES
  if (lanes == GrainLanes::Wide && WideLanesAvailable())
    return SumWindowsWide(centre, rowStride, r, out);
#endif
#if VELUND_SSE2_LANES
  if (lanes == GrainLanes::Sse2) return SumWindowsSse2(centre, rowStride, r, out);
#endif
  (void)lanes;
  SumWindowsPlain(centre, rowStride, r, out);
}
