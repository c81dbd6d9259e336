// The final render's rows, from the render's shared record, and the grain
// cleaner's pass rows make no heap allocation: this program replaces the global operator new with one that
// counts its calls while a render runs on the simulated host's row pool.
// The sanitizers' builds keep their own operator new (a replacement would
// mix with theirs); there the rows run, on several threads, uncounted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/MipPyramid.h"
#include "host/RowIteration.h"
#include "sim/IterateSuite.h"
#include "tests/core/SpineTestWorlds.h"
#include "tests/core/WarpedPlane.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int64_t> gNews{0};

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROW_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROW_HEAP_SANITIZED 1
#endif
#endif

#ifdef ROW_HEAP_SANITIZED
constexpr bool kCounted = false;
#else
constexpr bool kCounted = true;

namespace {

void* Allocate(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gNews.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

// Over-aligned blocks by hand (the Windows runtime has no posix_memalign):
// the block malloc gave is kept just before the aligned address.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (gCounting.load(std::memory_order_relaxed)) gNews.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(alignment);
  if (size > SIZE_MAX - align - sizeof(void*)) throw std::bad_alloc();
  void* block = std::malloc(size + align + sizeof(void*));
  if (!block) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  void* p = reinterpret_cast<void*>((start + align - 1) / align * align);
  std::memcpy(static_cast<char*>(p) - sizeof(void*), &block, sizeof block);
  return p;
}

void FreeAligned(void* p) noexcept {
  if (!p) return;
  void* block = nullptr;
  std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof block);
  std::free(block);
}

}  // namespace

// The nothrow forms of the library call these.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
#endif

namespace {

constexpr int kOutW = 203;  // not a multiple of any lane count
constexpr int kOutH = 24;
constexpr int kTexSide = 128;

// The warped plane as a float UV world `scale` times the output's size, a
// texture with a few transparent texels and its pyramid, a float output.
struct HeapScene {
  TestWorld uvWorld;
  TestWorld texWorld;
  TestWorld outWorld;
  UvSource uv;
  TextureSource texture;
  MipPyramid pyramid;
  PF_EffectWorld out{};

  explicit HeapScene(int scale)
      : uvWorld(PixelDepth::Float32, kOutW * scale, kOutH * scale),
        texWorld(PixelDepth::Float32, kTexSide, kTexSide),
        outWorld(PixelDepth::Float32, kOutW, kOutH) {
    const WarpedPlane plane = MakeWarpedPlane(uvWorld.width, uvWorld.height);
    for (int y = 0; y < uvWorld.height; ++y)
      for (int x = 0; x < uvWorld.width; ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(uvWorld.width) +
                         static_cast<size_t>(x);
        const float c = plane.coverage[i];
        uvWorld.Set(x, y, Rgba{plane.u[i] * c, plane.v[i] * c, c, c});
      }
    for (int y = 0; y < kTexSide; ++y)
      for (int x = 0; x < kTexSide; ++x)
        texWorld.Set(x, y, Rgba{(x % 7) / 7.0f, (y % 5) / 5.0f, 0.5f,
                                (x * 31 + y * 17) % 97 == 0 ? 0.0f : 1.0f});
    uv.u = uvWorld.Channel(1);
    uv.v = uvWorld.Channel(2);
    uv.mask = uvWorld.Channel(3);
    uv.scaleX = scale;
    uv.scaleY = scale;
    texture.pixels = texWorld.View();
    texture.fullWidth = kTexSide;
    texture.fullHeight = kTexSide;
    BuildMipPyramid(pyramid, texture);
    texture.pyramid = &pyramid;
    out.data = outWorld.bytes.data();
    out.rowbytes = static_cast<A_long>(outWorld.rowBytes);
    out.width = kOutW;
    out.height = kOutH;
  }
};

struct HeapCase {
  FilterMode filter;
  int samplesPerSide;
  int uvScale;  // UV-source pixels per output pixel
};

std::string Name(const HeapCase& c) {
  const char* filter = c.filter == FilterMode::Nearest    ? "Nearest"
                       : c.filter == FilterMode::Bilinear ? "Bilinear"
                                                          : "Mipmap";
  return std::string(filter) + " " + std::to_string(c.samplesPerSide) + "x" +
         std::to_string(c.samplesPerSide) + ", UV scale " + std::to_string(c.uvScale);
}

// The render's rows on a pool of `threads`, counting operator new meanwhile.
int64_t NewsDuringRows(RowPool& pool, RowRenderContext& ctx) {
  gNews.store(0);
  gCounting.store(true);
  const PF_Err err = RunRows(pool, kOutH, &ctx, RenderRow);
  gCounting.store(false);
  EXPECT_EQ(err, PF_Err_NONE);
  return gNews.load();
}

TEST(RowHeap, RowsFromTheSharedRecordAllocateNothing) {
  const HeapCase cases[] = {
      {FilterMode::Nearest, 1, 1},  {FilterMode::Bilinear, 1, 1}, {FilterMode::Bilinear, 3, 1},
      {FilterMode::Bilinear, 3, 2}, {FilterMode::Nearest, 2, 1},  {FilterMode::Mipmap, 1, 1},
      {FilterMode::Mipmap, 3, 1},   {FilterMode::Mipmap, 3, 2},
  };
  RowPoolPtr pool = CreateRowPool(3);
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(Name(c));
    const HeapScene scene(c.uvScale);
    MapSettings settings;
    settings.filter = c.filter;
    settings.samplesPerSide = c.samplesPerSide;
    settings.outside = OutsideMode::Repeat;
    RowRenderContext ctx;
    ctx.outputWorld = const_cast<PF_EffectWorld*>(&scene.out);
    ctx.outputDepth = PixelDepth::Float32;
    ctx.uv = &scene.uv;
    ctx.texture = &scene.texture;
    ctx.settings = &settings;

    // Without the record every row makes its buffers: the count sees them.
    const int64_t own = NewsDuringRows(*pool, ctx);
    if (kCounted) {
      EXPECT_GT(own, 0);
    }
    const std::vector<unsigned char> ownBuffers = scene.outWorld.bytes;

    const RowRenderSharedPtr shared = ShareRowRender(ctx);
    ASSERT_NE(shared, nullptr);
    // Twice: the second render's rows find buffers the first one's rows wrote.
    for (int run = 0; run < 2; ++run) {
      const int64_t news = NewsDuringRows(*pool, ctx);
      if (kCounted) {
        EXPECT_EQ(news, 0) << "render " << run;
      }
      EXPECT_EQ(scene.outWorld.bytes, ownBuffers) << "render " << run;
    }
  }
}

// The grain cleaner's arrays are made when it is planned; its three passes'
// rows then make nothing, at the smallest and the largest radius.
TEST(RowHeap, GrainPassRowsAllocateNothing) {
  RowPoolPtr pool = CreateRowPool(3);
  const HeapScene scene(1);
  MapSettings settings;
  for (const int radius : {1, 8}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    GrainCleaner cleaner;
    ASSERT_EQ(PlanGrainCleaner(cleaner, scene.uv, settings, radius, 0, 0, kOutW, kOutH),
              GrainPlan::Ready);
    gNews.store(0);
    gCounting.store(true);
    for (int32_t pass = 0; pass < kGrainPassCount; ++pass) {
      GrainPassContext context{nullptr, &cleaner, pass};
      EXPECT_EQ(RunRows(*pool, GrainPassRowCount(cleaner, pass), &context, GrainPassRow),
                PF_Err_NONE);
    }
    gCounting.store(false);
    if (kCounted) {
      EXPECT_EQ(gNews.load(), 0);
    }
  }
}

}  // namespace
