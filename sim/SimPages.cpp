/*
 * Hands out and takes back pixel memory in one of two ways, chosen by size alone: plain new[]
 * below 4 MB, 2 MB-aligned blocks from there on. Freeing repeats that choice, so it needs the size
 * used for allocating.
 */
#include "sim/SimPages.h"

#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::align_val_t kHugeAlignment{static_cast<size_t>(kSimHugePageBytes)};

bool Huge(int64_t size) { return size >= kSimHugeBlockBytes; }

}  // namespace

unsigned char* AllocatePixelPages(int64_t size) {
  // A negative size would become an enormous one in the casts below.
  if (size < 0) throw std::bad_alloc();
  if (!Huge(size)) return new unsigned char[static_cast<size_t>(size)];
  auto* p = static_cast<unsigned char*>(::operator new[](static_cast<size_t>(size), kHugeAlignment));
#if defined(__linux__)
  // Only whole huge pages can be advised; a refusal leaves ordinary pages.
  const int64_t whole = size / kSimHugePageBytes * kSimHugePageBytes;
  (void)madvise(p, static_cast<size_t>(whole), MADV_HUGEPAGE);
#endif
  return p;
}

void FreePixelPages(unsigned char* p, int64_t size) noexcept {
  if (p == nullptr) return;
  if (!Huge(size)) {
    delete[] p;
    return;
  }
  ::operator delete[](p, kHugeAlignment);
}
