// The buffers a row's kernels work in. A render makes one set for each of
// the host's threads before its rows run (MakeRowRenderShared), so that a
// row allocates nothing; a row called without that record makes its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/SafeMath.h"
#include "core/SamplerConstants.h"
#include "core/Sources.h"

// An array that keeps its room from row to row: Room(n) is made anew only
// when n is more than it holds (std::bad_alloc when it cannot be had), and
// its elements are left as the last row wrote them.
template <typename T>
class RowBuffer {
 public:
  T* Room(size_t count) {
    if (!data_ || count > size_) {
      data_.reset(new T[count > 0 ? count : 1]);
      size_ = count;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

// The arrays of a row's Mipmap footprints (RowFootprints), per probe cell.
struct RowFootprintBuffers {
  RowBuffer<unsigned char> probeState;
  RowBuffer<unsigned char> diffState;
  RowBuffer<double> probe;
  RowBuffer<double> diff;
  RowBuffer<float> spanUv;
  RowBuffer<float> spanC;
  RowBuffer<double> spanX;
  RowBuffer<double> spanY;
  RowBuffer<int32_t> spanProbeOk;
};

// The Mipmap rows' sample groups and batches on the wide lanes (MipRowScratch.h).
struct MipRowScratch;
struct MipRowScratchFree {
  void operator()(MipRowScratch* scratch) const;
};

struct RowScratch {
  RowBuffer<int> xs;        // the row's layer columns
  RowBuffer<Rgba> shaded;   // its shaded pixels
  RowBuffer<int> centres;   // the UV-source column each pixel decodes for itself
  RowBuffer<FloorSplit> columns;  // each pixel's N sub-sample column splits
  RowBuffer<float> band;    // the decoded cells of a sub-sampled row's band
  RowFootprintBuffers footprints;
  std::unique_ptr<MipRowScratch, MipRowScratchFree> mip;

  // The Mipmap groups, made on the first call (std::bad_alloc when they
  // cannot be had).
  MipRowScratch& Mip();
  // Mip(), with the levels of k's pyramid as the wide lanes read them made
  // once: the scratch then serves rows of k only.
  void ReserveMip(const SamplerConstants& k);
};
