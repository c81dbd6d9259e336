// The layer worlds the host hands out, against the straightforward pixel by
// pixel conversion: every depth, downsampling and rectangle, made on one
// thread or shared out over a row pool, byte for byte, padding included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/IterateSuite.h"
#include "sim/SimWorld.h"

namespace {

// Values where the conversions can go wrong: NaN, signed zeros, the ends of
// the range and beyond, and the halfway points of the 8/16-bit roundings.
const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::signaling_NaN(),
                          -0.0f,
                          0.0f,
                          -1.0f,
                          1.0f,
                          1.5f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          0.5f / 255.0f,
                          std::nextafter(0.5f / 255.0f, 0.0f),
                          254.5f / 255.0f,
                          0.5f / 32768.0f,
                          std::nextafter(32767.5f / 32768.0f, 1.0f),
                          1e-30f};

SimLayer TestLayer(int w, int h) {
  SimLayer layer;
  layer.width = w;
  layer.height = h;
  layer.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  // Every third pixel holds one special value in all four channels.
  for (size_t i = 0; i < layer.rgba.size(); ++i) {
    const size_t pixel = i / 4;
    layer.rgba[i] = pixel % 3 == 1 ? kSpecial[(pixel / 3) % std::size(kSpecial)]
                                   : static_cast<float>((i * 37) % 1000) / 997.0f;
  }
  return layer;
}

// The same pixels held as the layer's own float world.
SimLayer AsWorldLayer(const SimLayer& layer) {
  std::shared_ptr<SimLayerWorld> world = MakeFloatLayerWorld(layer.width, layer.height);
  for (int32_t y = 0; y < layer.height; ++y) {
    for (int32_t x = 0; x < layer.width; ++x) {
      const float* p = &layer.rgba[static_cast<size_t>(y * layer.width + x) * 4];
      StoreFloatPixel(p[0], p[1], p[2], p[3], FloatWorldRow(*world, y) + x * 4);
    }
  }
  SimLayer held;
  SetLayerWorld(held, std::move(world));
  return held;
}

// The downsampled pixel's source range, as the host defines it.
void Span(int64_t x, const PF_RationalScale& s, int64_t side, int64_t& first, int64_t& last) {
  const int64_t num = s.den != 0 && s.num > 0 ? s.num : 1, den = s.den != 0 && s.num > 0 ? s.den : 1;
  first = x * den / num;
  last = std::max((x + 1) * den / num, first + 1);
  first = std::clamp<int64_t>(first, 0, side);
  last = std::clamp<int64_t>(last, 0, side);
}

// Pixel by pixel: the box average summed row by row, stored by StoreChannel.
std::vector<unsigned char> Expected(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                                    const PF_RationalScale& sy, int depth) {
  const int64_t bpp = BytesPerPixel(depth), w = rect.right - rect.left, h = rect.bottom - rect.top;
  std::vector<unsigned char> bytes(static_cast<size_t>((w + 1) * bpp * h), kSimRowPadByte);
  for (int64_t row = 0; row < h; ++row) {
    int64_t y0, y1;
    Span(rect.top + row, sy, layer.height, y0, y1);
    for (int64_t col = 0; col < w; ++col) {
      int64_t x0, x1;
      Span(rect.left + col, sx, layer.width, x0, x1);
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += layer.rgba[static_cast<size_t>((y * layer.width + x) * 4 + c)];
      const float count = static_cast<float>((y1 - y0) * (x1 - x0));
      const float argb[4] = {sum[3], sum[0], sum[1], sum[2]};
      for (int c = 0; c < 4; ++c)
        StoreChannel(argb[c] / count, depth, &bytes[static_cast<size_t>(row * (w + 1) * bpp + (col * 4 + c) * bpp / 4)]);
    }
  }
  return bytes;
}

// A layer held as its float world gives the same worlds as one held as
// floats, signed zeros and NaN included.
TEST(LayerWorld, EqualsThePixelByPixelConversion) {
  // 301 columns make row bands of 217 rows, so the taller worlds are shared
  // out over several threads.
  const SimLayer floats = TestLayer(301, 700);
  const SimLayer held = AsWorldLayer(floats);
  ASSERT_TRUE(LayerPixelsFit(floats));
  ASSERT_TRUE(LayerPixelsFit(held));
  ASSERT_TRUE(held.rgba.empty());
  const struct {
    const char* what;
    PF_RationalScale sx, sy;
    PF_LRect rect;  // in downsampled coordinates, inside the scaled extent
  } cases[] = {
      {"full resolution, whole layer", {1, 1}, {1, 1}, {0, 0, 301, 700}},
      {"full resolution, inner rectangle", {1, 1}, {1, 1}, {7, 250, 300, 699}},
      {"half", {1, 2}, {1, 2}, {0, 0, 151, 350}},
      {"a third across, a half down, offset", {1, 3}, {1, 2}, {5, 3, 101, 350}},
      {"two thirds (uneven boxes)", {2, 3}, {2, 3}, {1, 0, 201, 467}},
      {"factor counted as 1 (zero denominator, zero numerator)", {1, 0}, {0, 4}, {0, 0, 301, 700}},
  };
  RowPoolPtr pool = CreateRowPool(3);
  for (const auto& c : cases) {
    for (const int depth : {8, 16, 32}) {
      const std::vector<unsigned char> expected = Expected(floats, c.rect, c.sx, c.sy, depth);
      for (const SimLayer* layer : {&floats, &held}) {
        SCOPED_TRACE(std::string(c.what) + " at depth " + std::to_string(depth) +
                     (layer == &held ? ", from the layer's world" : ""));
        ASSERT_EQ(ClipRect(c.rect, ScaledExtent(*layer, c.sx, c.sy)).right, c.rect.right);
        // Only the float world of the whole layer at full resolution is the layer's own.
        const bool own = IsLayersOwnWorld(*layer, c.rect, c.sx, c.sy, depth);
        EXPECT_EQ(own, layer == &held && depth == 32 && c.rect.right == 301 && c.rect.bottom == 700 &&
                           c.rect.left == 0 && c.rect.top == 0);
        if (own) {
          ASSERT_EQ(layer->world->size, static_cast<int64_t>(expected.size()));
          EXPECT_EQ(std::memcmp(layer->world->bytes.get(), expected.data(), expected.size()), 0);
        }
        SimWorld plain;
        MakeLayerWorld(*layer, c.rect, c.sx, c.sy, depth, plain);
        EXPECT_TRUE(std::equal(plain.bytes.begin(), plain.bytes.end(), expected.begin(), expected.end()));
        EXPECT_TRUE(RowPaddingIntact(plain));
        for (RowPool* on : {static_cast<RowPool*>(nullptr), pool.get()}) {
          SimLayerWorld shared;
          MakeLayerWorld(*layer, c.rect, c.sx, c.sy, depth, shared, on);
          ASSERT_EQ(shared.size, static_cast<int64_t>(expected.size()));
          EXPECT_EQ(std::memcmp(shared.bytes.get(), expected.data(), expected.size()), 0)
              << (on ? "on the pool" : "on one thread");
          EXPECT_EQ(shared.world.data, shared.bytes.get());
          EXPECT_EQ(shared.world.rowbytes, plain.world.rowbytes);
          EXPECT_EQ(shared.world.width, c.rect.right - c.rect.left);
          EXPECT_EQ(shared.world.origin_x, c.rect.left);
          EXPECT_EQ(shared.world.origin_y, c.rect.top);
          EXPECT_EQ(shared.depth, depth);
        }
      }
    }
  }
}

TEST(LayerWorld, EmptyRectangleGivesAWorldWithoutData) {
  const SimLayer layer = TestLayer(4, 4);
  SimLayerWorld world;
  MakeLayerWorld(layer, PF_LRect{2, 2, 2, 4}, {1, 1}, {1, 1}, 32, world);
  EXPECT_EQ(world.world.data, nullptr);
  EXPECT_EQ(world.world.width, 0);
  EXPECT_EQ(world.size, 0);
}

// The host converts on its row threads only outside an iteration: inside one,
// RunRows on the same pool would wait for itself.
TEST(LayerWorld, RowsKnowTheyAreInsideAnIteration) {
  RowPoolPtr pool = CreateRowPool(3);
  EXPECT_FALSE(InsideRowIteration());
  std::atomic<int> inside{0};
  auto row = [](void* refcon, A_long, A_long, A_long) -> PF_Err {
    if (InsideRowIteration()) ++*static_cast<std::atomic<int>*>(refcon);
    return PF_Err_NONE;
  };
  ASSERT_EQ(RunRows(*pool, 40, &inside, row), PF_Err_NONE);
  EXPECT_EQ(inside.load(), 40);
  EXPECT_FALSE(InsideRowIteration());
}

}  // namespace

// Output worlds filled on the pool's threads hold the same bytes as those
// filled on one thread: every pixel the unwritten pattern, the padding intact.
TEST(OutputWorld, PatternIsTheSameOnThePool) {
  RowPoolPtr pool = CreateRowPool(3);
  const PF_LRect rects[] = {{0, 0, 301, 700}, {5, 3, 9, 4}, {0, 0, 70000, 2}};
  for (const PF_LRect& rect : rects) {
    for (const int depth : {8, 16, 32}) {
      SCOPED_TRACE(std::to_string(rect.right - rect.left) + " x " + std::to_string(rect.bottom - rect.top) +
                   " at depth " + std::to_string(depth));
      SimWorld plain, shared;
      MakeOutputWorld(rect, depth, plain);
      MakeOutputWorld(rect, depth, shared, pool.get());
      EXPECT_TRUE(shared.bytes == plain.bytes);
      EXPECT_TRUE(RowPaddingIntact(shared));
      // Written pixels scattered over the rows are counted out alike on one
      // thread and on the pool.
      const int64_t all = int64_t{rect.right - rect.left} * (rect.bottom - rect.top);
      const int64_t bpp = BytesPerPixel(depth);
      int64_t written = 0;
      for (int64_t i = 0; i < all; i += 7, ++written) {
        const int64_t width = rect.right - rect.left;
        std::memset(shared.bytes.data() + (i / width) * shared.world.rowbytes + (i % width) * bpp, 0,
                    static_cast<size_t>(bpp));
      }
      for (RowPool* on : {static_cast<RowPool*>(nullptr), pool.get()}) EXPECT_EQ(UnwrittenPixels(shared, on), all - written);
    }
  }
}
