// Pixel memory from the system for the host's blocks. Large blocks start on
// a 2 MB boundary and, on Linux, ask for transparent huge pages: a frame's
// layer and output worlds then take a few hundred TLB entries instead of tens
// of thousands, and their first writes fault 2 MB at a time. Whether the
// system grants them is its own choice; the contents are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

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

// Vectors on such memory, for buffers read as pixel memory (the benchmarks'
// worlds and the buffers they hand to other libraries).
template <typename T>
struct PixelPageAllocator {
  static_assert(std::is_trivially_copyable_v<T>, "pixel memory holds plain values");
  using value_type = T;

  PixelPageAllocator() = default;
  template <typename U>
  PixelPageAllocator(const PixelPageAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(INT64_MAX) / sizeof(T)) throw std::bad_array_new_length();
    return reinterpret_cast<T*>(AllocatePixelPages(static_cast<int64_t>(n * sizeof(T))));
  }
  void deallocate(T* p, size_t n) noexcept {
    FreePixelPages(reinterpret_cast<unsigned char*>(p), static_cast<int64_t>(n * sizeof(T)));
  }
  template <typename U>
  bool operator==(const PixelPageAllocator<U>&) const {
    return true;
  }
};
template <typename T>
using PixelPageVector = std::vector<T, PixelPageAllocator<T>>;
