/*
 * Copies a world's pixels into pages mapped straight from the system, so that row order, padding,
 * alignment and write protection can be chosen. LayOutWorld checks the layout, maps and fills the
 * pages, copies the rows and then points the header at them. The mapping belongs to the caller's
 * SimLaidOutPages, which must outlive every use of the resulting world.
 */
#include "sim/SimWorldLayout.h"

#include <cstring>
#include <new>

#include "sim/SimWorld.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<size_t>(info.dwPageSize);
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

unsigned char* MapPages(size_t size) {
#if defined(_WIN32)
  void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
#else
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
  return static_cast<unsigned char*>(p);
}

void ProtectReadOnly(unsigned char* pages, size_t size) {
#if defined(_WIN32)
  DWORD old = 0;
  if (!VirtualProtect(pages, size, PAGE_READONLY, &old)) throw std::bad_alloc();
#else
  if (mprotect(pages, size, PROT_READ) != 0) throw std::bad_alloc();
#endif
}

}  // namespace

SimLaidOutPages::~SimLaidOutPages() {
  if (!pages) return;
#if defined(_WIN32)
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, whereas munmap needs the
  // mapped length.
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, size);
#endif
}

void LayOutWorld(const PF_EffectWorld& source, int depth, const SimWorldLayout& layout, SimLaidOutPages& pages,
                 PF_EffectWorld& world) {
  const int64_t bpp = BytesPerPixel(depth);
  if (layout.padPixels < 0 || layout.padPixels > 64 || layout.padBytes < 0 || layout.padBytes > 4096 ||
      layout.misalign < 0 || layout.misalign > 15 || source.width < 0 || source.height < 0)
    throw std::bad_alloc();
  const int64_t pixelBytes = int64_t{source.width} * bpp;
  const int64_t rowBytes = pixelBytes + layout.padPixels * bpp + layout.padBytes;
  // The header's row length is a signed 32-bit value, negated for bottom-up worlds.
  if (rowBytes > INT32_MAX) throw std::bad_alloc();
  // The rows, a row of slack after them and 16 bytes to place them by.
  const int64_t bytes = rowBytes * source.height + rowBytes + 16;
  const size_t page = PageSize();
  const size_t size = (static_cast<size_t>(bytes) + page - 1) / page * page;
  // `pages` must arrive empty, since an earlier mapping would be overwritten without being
  // released.
  pages.pages = MapPages(size);
  pages.size = size;
  std::memset(pages.pages, kSimRowPadByte, size);

  // The row that lies first in memory: the top one, or bottom-up the last.
  const int64_t topRowAt = layout.bottomUp ? rowBytes * (int64_t{source.height} - 1) : 0;
  // Places the top row, not the first in memory, at the asked offset. With 19-byte rows, three of
  // them bottom-up and misalign 0, topRowAt is 38, shift is 10, and the top row starts at byte 48.
  const size_t shift = static_cast<size_t>((16 + layout.misalign - topRowAt % 16) % 16);
  unsigned char* first = pages.pages + shift;
  unsigned char* top = first + topRowAt;
  const auto* from = static_cast<const unsigned char*>(source.data);
  for (A_long y = 0; y < source.height && from; ++y) {
    const int64_t at = layout.bottomUp ? -rowBytes * y : rowBytes * y;
    std::memcpy(top + at, from + int64_t{y} * source.rowbytes, static_cast<size_t>(pixelBytes));
  }
  world = source;
  world.data = from ? top : nullptr;
  world.rowbytes = static_cast<A_long>(layout.bottomUp ? -rowBytes : rowBytes);
  // Comes last because the fill and the row copies above would fault on protected pages.
  if (layout.readOnly) ProtectReadOnly(pages.pages, size);
}
