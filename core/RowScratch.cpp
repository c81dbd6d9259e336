#include "core/RowScratch.h"

#include "core/MipRowScratch.h"

void MipRowScratchFree::operator()(MipRowScratch* scratch) const { delete scratch; }

MipRowScratch& RowScratch::Mip() {
  if (!mip) mip.reset(new MipRowScratch);
  return *mip;
}
