// Pixel memory the simulated host keeps from one frame for the next, as a
// real host's memory manager does: a sequence of frames of one size takes
// the same blocks again instead of having fresh pages mapped and faulted in
// for every layer world of every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct SimBlockPool {
  std::mutex mutex;
  std::vector<std::pair<int64_t, std::unique_ptr<unsigned char[]>>> spare;  // oldest first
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
