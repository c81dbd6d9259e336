/*
 * Works out which rectangle of UV-source pixels an output rectangle can read, sizes the grids
 * around it, and sends single rows to the pass functions. All state sits in the caller's
 * GrainCleaner, so planning must return Ready before a row runs. A pass must finish before the
 * next starts, because a median row reads the padded rows above and below its own. The last step
 * swaps the render's U and V views for views of the results.
 */
#include "core/GrainCleaner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/CoreStatus.h"
#include "core/GrainPasses.h"
#include "core/GrainReach.h"
#include "core/SafeMath.h"

namespace {

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

bool FitsInt(int64_t value) { return value >= kIntMin && value <= kIntMax; }

// Cell and byte counts of one grid, or false when it cannot be had.
bool GridCells(int64_t width, int64_t height, size_t elementBytes, size_t& cells) {
  int64_t count = 0;
  int64_t bytes = 0;
  // The cell cap is tested before the byte count, and cells is written only on success.
  if (!CheckedMul(width, height, count) || count > kGrainMaxCells) return false;
  if (!CheckedMul(count, static_cast<int64_t>(elementBytes), bytes)) return false;
  cells = static_cast<size_t>(count);
  return true;
}

// Leaves all seven arrays empty, so a cleaner whose sizing failed halfway does not hold some grids
// at full size and others at none.
void ReleaseArrays(GrainCleaner& c) {
  c.rawU = {};
  c.rawV = {};
  c.valid = {};
  c.medianU = {};
  c.medianV = {};
  c.cleanU = {};
  c.cleanV = {};
}

// Sizes the seven arrays; out of memory when any cannot be had.
CoreStatus MakeArrays(GrainCleaner& c) {
  size_t padded = 0;
  size_t median = 0;
  size_t region = 0;
  // All three grids are checked before the first resize, so a refused size costs no allocation.
  if (!GridCells(c.paddedWidth, c.paddedHeight, sizeof(float), padded) ||
      !GridCells(c.medianWidth, c.medianHeight, sizeof(float), median) ||
      !GridCells(c.regionWidth, c.regionHeight, sizeof(float), region))
    return CoreStatus::OutOfMemory;
  try {
    c.rawU.resize(padded);
    c.rawV.resize(padded);
    c.valid.resize(padded);
    c.medianU.resize(median);
    c.medianV.resize(median);
    c.cleanU.resize(region);
    c.cleanV.resize(region);
  } catch (const std::bad_alloc&) {
    ReleaseArrays(c);
    return CoreStatus::OutOfMemory;
  } catch (const std::length_error&) {
    // A vector throws length_error, not bad_alloc, for a count above its max_size; both mean the
    // same to the caller.
    ReleaseArrays(c);
    return CoreStatus::OutOfMemory;
  }
  return CoreStatus::Ok;
}

// The region's corner becomes the view's origin, so readers keep using UV-source coordinates. In a
// region 100 wide, pixel (regionX0 + 3, regionY0 + 2) lies at byte 2 * 400 + 3 * 4 = 812.
ChannelView CleanedView(const GrainArray<float>& values, const GrainCleaner& c) {
  ChannelView view;
  view.data = reinterpret_cast<const unsigned char*>(values.data());
  view.pixelStride = 4;
  view.rowBytes = static_cast<int64_t>(c.regionWidth) * 4;
  view.width = c.regionWidth;
  view.height = c.regionHeight;
  view.originX = c.regionX0;
  view.originY = c.regionY0;
  view.depth = PixelDepth::Float32;
  return view;
}

}  // namespace

GrainPlan PlanGrainCleaner(GrainCleaner& cleaner, const UvSource& uv, const MapSettings& settings,
                           int grainRadius, int outputOriginX, int outputOriginY, int outputWidth,
                           int outputHeight) {
  // The region the output can reach in UV-source pixels, plus the region's margin;
  // sums are 64-bit so no host-given origin or size can overflow them.
  const ChannelView& u = uv.u;
  const int64_t ox = outputOriginX;
  const int64_t oy = outputOriginY;
  // Low edges round down and high edges up, so partly covered pixels count: origin 10, width 5 and
  // scale 1.5 give 15 to 23 before margin and clipping.
  const int64_t x0 = std::max<int64_t>(
      u.originX, int64_t{FloorToInt(static_cast<double>(ox) * uv.scaleX)} - kGrainRegionMargin);
  const int64_t y0 = std::max<int64_t>(
      u.originY, int64_t{FloorToInt(static_cast<double>(oy) * uv.scaleY)} - kGrainRegionMargin);
  const int64_t x1 = std::min<int64_t>(
      int64_t{u.originX} + u.width,
      int64_t{TruncToInt(std::ceil(static_cast<double>(ox + outputWidth) * uv.scaleX))} + kGrainRegionMargin);
  const int64_t y1 = std::min<int64_t>(
      int64_t{u.originY} + u.height,
      int64_t{TruncToInt(std::ceil(static_cast<double>(oy + outputHeight) * uv.scaleY))} + kGrainRegionMargin);
  // Returns before the cleaner is written to.
  if (x1 <= x0 || y1 <= y0) return GrainPlan::NothingToClean;

  cleaner.uv = uv;
  cleaner.settings = settings;
  const int r = ClampGrainRadius(grainRadius);
  cleaner.radius = r;
  // x0 >= the view's origin and x1 <= its end, so region sizes fit 32 bits;
  // the padded grid's corners may not, and then cannot be addressed.
  const int pad = GrainWindowReach(r);
  const int64_t paddedX0 = x0 - pad;
  const int64_t paddedY0 = y0 - pad;
  const int64_t paddedX1 = x1 + pad;
  const int64_t paddedY1 = y1 + pad;
  // Checked before the casts below, which would otherwise wrap.
  if (!FitsInt(paddedX0) || !FitsInt(paddedY0) || !FitsInt(paddedX1 - paddedX0) ||
      !FitsInt(paddedY1 - paddedY0) || !FitsInt(paddedX1) || !FitsInt(paddedY1))
    return GrainPlan::OutOfMemory;
  cleaner.regionX0 = static_cast<int32_t>(x0);
  cleaner.regionY0 = static_cast<int32_t>(y0);
  cleaner.regionWidth = static_cast<int32_t>(x1 - x0);
  cleaner.regionHeight = static_cast<int32_t>(y1 - y0);
  cleaner.paddedX0 = static_cast<int32_t>(paddedX0);
  cleaner.paddedY0 = static_cast<int32_t>(paddedY0);
  cleaner.paddedWidth = static_cast<int32_t>(paddedX1 - paddedX0);
  cleaner.paddedHeight = static_cast<int32_t>(paddedY1 - paddedY0);
  // The plane fit reaches r cells beyond the region and each median one cell further: at r = 2, a
  // region 100 wide needs 104 median and 106 padded columns.
  cleaner.medianWidth = cleaner.regionWidth + 2 * r;
  cleaner.medianHeight = cleaner.regionHeight + 2 * r;
  return MakeArrays(cleaner) == CoreStatus::Ok ? GrainPlan::Ready : GrainPlan::OutOfMemory;
}

// Any pass but 0 and 1 counts as the plane fit, here and in RunGrainPassRow; change both together.
int32_t GrainPassRowCount(const GrainCleaner& cleaner, int pass) {
  return pass == 0 ? cleaner.paddedHeight : pass == 1 ? cleaner.medianHeight : cleaner.regionHeight;
}

void RunGrainPassRow(GrainCleaner& cleaner, int pass, int64_t row) {
  // Compared in 64 bits before narrowing, so row 2^32 is rejected, not taken for row 0.
  if (row < 0 || row >= GrainPassRowCount(cleaner, pass)) return;
  const int j = static_cast<int>(row);
  if (pass == 0)
    GrainFillRow(cleaner, j);
  else if (pass == 1)
    GrainMedianRow(cleaner, j);
  else
    GrainPlaneFitRow(cleaner, j);
}

// The views hold bare pointers, so resizing cleanU or cleanV afterwards would leave them dangling.
void UseCleanedUv(const GrainCleaner& cleaner, UvSource& uv) {
  uv.u = CleanedView(cleaner.cleanU, cleaner);
  uv.v = CleanedView(cleaner.cleanV, cleaner);
}
