// The plane fit's value sums (Σ value, Σ dx·value, Σ dy·value in double) of
// the two median channels, widened to double, over the windows of eight
// neighbouring centres of a row. Each centre keeps its own sums in the window order (dy outer, dx
// inner), so the lanes share instructions without reordering any addition:
// on AVX2, on the narrow lanes (SSE2 or NEON) or on plain lanes, every sum has
// the same bits.
#pragma once

#include <cstdint>

inline constexpr int kGrainWindowLanes = 8;

struct GrainWindowSums {
  double s[kGrainWindowLanes];
  double sdx[kGrainWindowLanes];
  double sdy[kGrainWindowLanes];
};

// Which lanes run the sums: the widest this build and process have.
enum class GrainLanes { Plain, Narrow, Wide };
GrainLanes ChosenGrainLanes();
// Whether `lanes` can run in this build and on this machine.
bool GrainLanesAvailable(GrainLanes lanes);

// Window sums of radius r of the centres at centreU[0 .. 7] and centreV[0 ..
// 7]: centre b's window is centre[b + dy * rowStride + dx] for dy, dx in
// -r .. r. Every value read must lie inside the caller's arrays. Lanes the
// machine lacks fall back to narrower ones.
void SumGrainWindows(GrainLanes lanes, const double* centreU, const double* centreV,
                     int64_t rowStride, int r, GrainWindowSums& outU, GrainWindowSums& outV);
