// The grain cleaner's radius range and its reach: how far past the part of
// the UV source the output covers it reads. The parameter table's slider and
// the input margin the host asks for are made from these.
#pragma once

inline constexpr int kGrainRadiusMin = 1;
inline constexpr int kGrainRadiusMax = 8;
inline constexpr int kGrainRadiusDefault = 2;

// The cleaned region is the output's part of the UV source grown by this.
inline constexpr int kGrainRegionMargin = 3;

constexpr int ClampGrainRadius(int radius) {
  return radius < kGrainRadiusMin ? kGrainRadiusMin : radius > kGrainRadiusMax ? kGrainRadiusMax : radius;
}

// UV-source pixels the median and plane-fit windows read past the region:
// the clamped radius plus one pixel (the cleaner's padding).
constexpr int GrainWindowReach(int radius) { return ClampGrainRadius(radius) + 1; }

// UV-source pixels read past the output's part: the region's margin, then
// the windows' reach.
constexpr int GrainCleanerReach(int radius) { return kGrainRegionMargin + GrainWindowReach(radius); }
