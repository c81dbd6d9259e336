#include "core/RowScratch.h"

#include "core/MipRowScratch.h"

void MipRowScratchFree::operator()(MipRowScratch* scratch) const { delete scratch; }

MipRowScratch& RowScratch::Mip() {
  if (!mip) mip.reset(new MipRowScratch);
  return *mip;
}

void RowScratch::ReserveMip(const SamplerConstants& k) {
  MipRowScratch& m = Mip();
  // Only the wide kernels read the levels as lanes.
  if constexpr (kWideLanes) {
    MipStretchScratch& lanes = m.pixels.stretch;
    lanes.levelsMade = MipLevelLanesFor(k, lanes);
  }
}
