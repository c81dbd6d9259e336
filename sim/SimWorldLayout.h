// Layer worlds laid out as real hosts lay them out, chosen per test: on
// read-only pages, with rows padded by several pixels or by a byte count that
// is no multiple of the pixel size, bottom-up (negative rowbytes), and with
// the pixels off a 16-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/AeApi.h"

struct SimWorldLayout {
  bool readOnly = false;    // a write into the pixels faults (the process dies)
  int32_t padPixels = 1;    // pixels of kSimRowPadByte after each row's pixels
  int32_t padBytes = 0;     // bytes of it after those
  bool bottomUp = false;    // negative rowbytes: the rows below the top one lie before it in memory
  int32_t misalign = 0;     // the top row's first pixel lies this many bytes past a 16-byte boundary

  // Whether this is the layout the host's own worlds have anyway.
  bool Plain() const { return !readOnly && padPixels == 1 && padBytes == 0 && !bottomUp && misalign == 0; }
};

// The pages of one laid-out world, given back when it goes.
struct SimLaidOutPages {
  unsigned char* pages = nullptr;
  size_t size = 0;
  SimLaidOutPages() = default;
  SimLaidOutPages(const SimLaidOutPages&) = delete;
  SimLaidOutPages& operator=(const SimLaidOutPages&) = delete;
  ~SimLaidOutPages();
};

// A copy of the world's pixels (depth 8, 16 or 32) laid out as asked: `world`
// is the source's header with its data and rowbytes moved onto `pages`.
// Padding, and a row's worth of bytes after the last one in memory, hold
// kSimRowPadByte, so a read past a row shows. Throws std::bad_alloc when the
// pages cannot be had or a padding is negative or too large.
void LayOutWorld(const PF_EffectWorld& source, int depth, const SimWorldLayout& layout, SimLaidOutPages& pages,
                 PF_EffectWorld& world);
