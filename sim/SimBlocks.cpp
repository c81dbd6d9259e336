#include "sim/SimBlocks.h"

#include <new>

void SimBlockReturn::operator()(unsigned char* p) const {
  if (p == nullptr) return;
  PixelPages block(p, PixelPagesFree{size});
  if (!pool || size > kSimMaxSpareBytes) return;
  std::lock_guard<std::mutex> lock(pool->mutex);
  try {
    pool->spare.emplace_back(size, std::move(block));
  } catch (const std::bad_alloc&) {
    return;  // no room to keep it: the block is freed with `block`
  }
  pool->spareBytes += size;
  // The oldest blocks go first.
  while (pool->spare.size() > kSimMaxSpareBlocks || pool->spareBytes > kSimMaxSpareBytes) {
    pool->spareBytes -= pool->spare.front().first;
    pool->spare.erase(pool->spare.begin());
  }
}

SimBlock TakeBlock(const std::shared_ptr<SimBlockPool>& pool, int64_t size) {
  if (size < 0) throw std::bad_alloc();
  if (pool) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    // The newest spare block of the size: the one most likely still in cache.
    for (size_t i = pool->spare.size(); i-- > 0;) {
      if (pool->spare[i].first != size) continue;
      PixelPages block = std::move(pool->spare[i].second);
      pool->spare.erase(pool->spare.begin() + static_cast<std::ptrdiff_t>(i));
      pool->spareBytes -= size;
      return SimBlock(block.release(), SimBlockReturn{pool, size});
    }
  }
  return SimBlock(AllocatePixelPages(size), SimBlockReturn{pool, size});
}

int64_t SpareBlockBytes(const std::shared_ptr<SimBlockPool>& pool) {
  if (!pool) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  return pool->spareBytes;
}
