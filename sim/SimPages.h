// Pixel memory from the system for the host's blocks. Large blocks start on
// a 2 MB boundary and, on Linux, ask for transparent huge pages: a frame's
// layer and output worlds then take a few hundred TLB entries instead of tens
// of thousands, and their first writes fault 2 MB at a time. Whether the
// system grants them is its own choice; the contents are the same either way.
#pragma once

#include <cstdint>
#include <memory>

// Blocks of this size or more are placed and advised for huge pages.
inline constexpr int64_t kSimHugePageBytes = int64_t{2} << 20;
inline constexpr int64_t kSimHugeBlockBytes = 2 * kSimHugePageBytes;

// size bytes, contents undefined; throws std::bad_alloc when none can be had.
unsigned char* AllocatePixelPages(int64_t size);
// Frees what AllocatePixelPages(size) gave, with the same size.
void FreePixelPages(unsigned char* p, int64_t size) noexcept;

// Frees a block of `size` bytes from AllocatePixelPages.
struct PixelPagesFree {
  int64_t size = 0;
  void operator()(unsigned char* p) const noexcept { FreePixelPages(p, size); }
};
using PixelPages = std::unique_ptr<unsigned char[], PixelPagesFree>;
