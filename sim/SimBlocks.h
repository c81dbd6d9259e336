// Pixel memory the simulated host keeps from one frame for the next, as a
// real host's memory manager does: a sequence of frames of one size takes
// the same blocks again instead of having fresh pages mapped and faulted in
// for every layer world of every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/SimPages.h"

struct SimBlockPool {
  std::mutex mutex;
  std::vector<std::pair<int64_t, PixelPages>> spare;  // oldest first
  int64_t spareBytes = 0;
};

// Gives a block back to its pool when it is released (or frees it without one).
struct SimBlockReturn {
  std::shared_ptr<SimBlockPool> pool;
  int64_t size = 0;
  void operator()(unsigned char* p) const;
};
using SimBlock = std::unique_ptr<unsigned char[], SimBlockReturn>;

// The pool keeps at most this many blocks and bytes; older ones are freed.
inline constexpr size_t kSimMaxSpareBlocks = 8;
inline constexpr int64_t kSimMaxSpareBytes = int64_t{3} << 30;

// A block of exactly size bytes, its contents undefined: a spare one of
// that size when the pool has one. Throws std::bad_alloc when none can be had.
SimBlock TakeBlock(const std::shared_ptr<SimBlockPool>& pool, int64_t size);
// Bytes held in spare blocks.
int64_t SpareBlockBytes(const std::shared_ptr<SimBlockPool>& pool);

// Vectors whose memory comes from a pool and goes back to it when they let
// it go, so that a frame's output takes the last frame's block again (no
// pool: ordinary blocks). Growing such a vector leaves the new elements
// uninitialised rather than zeroed: it is for memory that is filled whole
// before it is read (an explicit value, as in assign(n, 0), is still written).
template <typename T>
struct SimBlockAllocator {
  static_assert(std::is_trivial_v<T> && sizeof(T) == 1, "pool blocks hold bytes");
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  std::shared_ptr<SimBlockPool> pool;

  SimBlockAllocator() = default;
  explicit SimBlockAllocator(std::shared_ptr<SimBlockPool> from) : pool(std::move(from)) {}
  template <typename U>
  SimBlockAllocator(const SimBlockAllocator<U>& other) : pool(other.pool) {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(INT64_MAX)) throw std::bad_array_new_length();
    return reinterpret_cast<T*>(TakeBlock(pool, static_cast<int64_t>(n)).release());
  }
  void deallocate(T* p, size_t n) { SimBlockReturn{pool, static_cast<int64_t>(n)}(reinterpret_cast<unsigned char*>(p)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: left as the block holds it
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const SimBlockAllocator<U>& other) const {
    return pool == other.pool;
  }
};
using SimBytes = std::vector<unsigned char, SimBlockAllocator<unsigned char>>;

// An empty byte vector whose memory will come from (and go back to) the pool.
inline SimBytes PooledBytes(const std::shared_ptr<SimBlockPool>& pool) {
  return SimBytes(SimBlockAllocator<unsigned char>(pool));
}
