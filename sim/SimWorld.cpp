#include "sim/SimWorld.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Full-resolution pixel range [first, last) behind downsampled position x.
void SourceSpan(A_long x, const PF_RationalScale& scale, int32_t side, int64_t& first, int64_t& last) {
  // A scale with a zero denominator or a numerator below 1 counts as 1/1, as it does in
  // ScaledSide.
  int64_t num = 1, den = 1;
  if (scale.den != 0 && scale.num > 0) {
    num = scale.num;
    den = scale.den;
  }
  // At 1/2, position 3 covers [6, 8). At 2/3 the spans alternate in length, [0, 1) then [1, 3),
  // and still meet without gaps because each end is computed like the next start.
  first = static_cast<int64_t>(x) * den / num;
  last = (static_cast<int64_t>(x) + 1) * den / num;
  // When the scale enlarges, the division can give an empty span: at 2/1, position 0 gives [0, 0),
  // which becomes [0, 1), so source pixels are repeated.
  if (last <= first) last = first + 1;
  // Positions outside the layer end up with first equal to last. AverageRow turns such an empty
  // span into zeros.
  first = std::clamp<int64_t>(first, 0, side);
  last = std::clamp<int64_t>(last, 0, side);
}

// The header of a world over rect at the depth, rows one pixel longer than
// the width; data is left null. False for an empty rect.
bool SetHeader(const PF_LRect& rect, int depth, PF_EffectWorld& w) {
  // The origin is set even for an empty rect, while the sizes and the data pointer stay zero.
  w = PF_EffectWorld{};
  w.origin_x = rect.left;
  w.origin_y = rect.top;
  w.pix_aspect_ratio = PF_RationalScale{1, 1};
  if (EmptyRect(rect)) return false;
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  // At 16 bits a width of 100 gives 101 * 8 = 808 bytes per row.
  w.rowbytes = static_cast<A_long>((width + 1) * BytesPerPixel(depth));
  w.width = static_cast<A_long>(width);
  w.height = static_cast<A_long>(height);
  // The hint is in the world's own coordinates, so it starts at 0 whatever the origin is.
  w.extent_hint = PF_LRect{0, 0, w.width, w.height};
  return true;
}

// Padding is included, so this is the size to allocate.
int64_t WorldBytes(const PF_EffectWorld& w) { return int64_t{w.rowbytes} * w.height; }

// Fills the extra pixel behind each row with the byte that RowPaddingIntact looks for later. For a
// width of 100 at 16 bits these are bytes 800 to 807 of the row.
void PadRows(const PF_EffectWorld& w, int depth, unsigned char* data) {
  const int64_t bpp = BytesPerPixel(depth);
  for (int64_t y = 0; y < w.height; ++y)
    std::memset(data + y * w.rowbytes + int64_t{w.width} * bpp, kSimRowPadByte, static_cast<size_t>(bpp));
}

// For an empty rect the world keeps its depth and origin but has no bytes and a null data pointer,
// which callers use as the test for nothing to fill.
void SizeWorld(const PF_LRect& rect, int depth, SimWorld& out) {
  out = SimWorld{};
  out.depth = NormalDepth(depth);
  if (!SetHeader(rect, out.depth, out.world)) return;
  out.bytes.assign(static_cast<size_t>(WorldBytes(out.world)), 0);
  PadRows(out.world, out.depth, out.bytes.data());
  // The pointer goes into the vector's own storage, so bytes must not be resized after this.
  out.world.data = out.bytes.data();
}

// 8/16-bit storage of straight floats: trunc(clamp(v, 0, 1) * scale + 0.5)
// in float, NaN as 0 (the comparisons send NaN to 0).
template <typename T>
void QuantizeRow(const float* v, size_t n, float scale, T* out) {
  for (size_t i = 0; i < n; ++i) {
    // For example 0.5 at scale 255 gives 127.5 + 0.5, stored as 128.
    const float c = v[i] > 0.0f ? (v[i] < 1.0f ? v[i] : 1.0f) : 0.0f;
    out[i] = static_cast<T>(static_cast<int32_t>(c * scale + 0.5f));
  }
}

// Where a layer's straight pixels are read from: its rgba (R, G, B, A) or
// its float world (A, R, G, B, rows padded). The world holds 0 + v for each
// value v, which the sums below start from anyway, so both give the same bytes.
struct LayerSource {
  const float* base = nullptr;
  // Distance between rows counted in floats, padding included.
  int64_t rowFloats = 0;
  bool argb = false;
};

// A float world takes precedence over rgba. Its row distance is in bytes and is divided by the
// size of a float: a width of 100 gives 1616 / 4 = 404 floats, against 400 for the unpadded rgba.
LayerSource SourceOf(const SimLayer& layer) {
  if (layer.world) {
    return LayerSource{static_cast<const float*>(static_cast<const void*>(layer.world->world.data)),
                       int64_t{layer.world->world.rowbytes} / 4, true};
  }
  return LayerSource{layer.rgba.data(), int64_t{layer.width} * 4, false};
}

// What converting one layer into a sized world takes, shared by the threads
// that fill its rows.
struct Conversion {
  // The pointers are borrowed from ConvertLayer's arguments and hold only while that call runs.
  const SimLayer* layer = nullptr;
  LayerSource source;
  PF_LRect rect{};
  PF_RationalScale sy{1, 1};
  int depth = 8;
  const PF_EffectWorld* world = nullptr;
  unsigned char* data = nullptr;
  std::vector<int64_t> x0, x1;  // the source columns of each world column
  bool unitColumns = true;      // every column one source pixel, side by side
  A_long rowsPerBand = 1;
  // Row buffers by thread index: averaged ARGB floats, then 8/16-bit values.
  std::vector<std::vector<float>> argb;
  // Only the buffers for the depth in use have a size; the others stay empty.
  std::vector<std::vector<uint16_t>> halves;
  std::vector<std::vector<uint8_t>> bytes;
};

// Straight R, G, B, A of a source pixel, in that order, from its layout.
template <bool Argb>
float Channel(const float* px, int c) {
  // Red, channel 0, is read from position 1 of an ARGB pixel, and alpha, channel 3, from (3 + 1) &
  // 3 = 0.
  return Argb ? px[(c + 1) & 3] : px[c];
}

// One row of straight pixels into ARGB floats: each world column the box
// average of its source pixels.
template <bool Argb>
void AverageRow(const Conversion& cv, int64_t y0, int64_t y1, float* out) {
  // Rows [y0, y1) and the column spans in cv are already clamped to the layer, so no bounds are
  // checked here. Colours are averaged as stored, without weighting by alpha.
  const LayerSource& src = cv.source;
  const size_t width = static_cast<size_t>(cv.world->width);
  // The shortcut walks the source pointer one pixel per column, which is right only when the
  // columns are consecutive; unitColumns guarantees that.
  if (cv.unitColumns && y1 == y0 + 1) {
    // One source pixel each: the sum of one value, divided by a count of 1.
    const float* px = src.base + y0 * src.rowFloats + cv.x0[0] * 4;
    // Adding to 0.0f is not idle: it turns -0.0 into +0.0, just as the summing path does, so both
    // paths store the same bits.
    for (size_t i = 0; i < width; ++i, px += 4, out += 4) {
      out[0] = 0.0f + Channel<Argb>(px, 3);  // stored ARGB: alpha first
      out[1] = 0.0f + Channel<Argb>(px, 0);
      out[2] = 0.0f + Channel<Argb>(px, 1);
      out[3] = 0.0f + Channel<Argb>(px, 2);
    }
    return;
  }
  for (size_t col = 0; col < width; ++col, out += 4) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int64_t y = y0; y < y1; ++y) {
      const float* px = src.base + y * src.rowFloats + cv.x0[col] * 4;
      for (int64_t x = cv.x0[col]; x < cv.x1[col]; ++x, px += 4)
        for (int c = 0; c < 4; ++c) sum[c] += Channel<Argb>(px, c);
    }
    // An empty span gives a count of 0, and the test below then stores 0 instead of dividing by
    // zero.
    const float count = static_cast<float>((y1 - y0) * (cv.x1[col] - cv.x0[col]));
    // The sums are in R, G, B, A order and are put into A, R, G, B here. Four source pixels with
    // alphas 1, 1, 0 and 0 give an alpha of 0.5.
    const float sums[4] = {sum[3], sum[0], sum[1], sum[2]};
    for (int c = 0; c < 4; ++c) out[c] = count > 0.0f ? sums[c] / count : 0.0f;
  }
}

// Fills the world rows of one band: each row is averaged into straight ARGB
// floats, then stored at the depth.
void ConvertBand(Conversion& cv, size_t thread, A_long band) {
  const SimLayer& layer = *cv.layer;
  const PF_EffectWorld& w = *cv.world;
  const size_t width = static_cast<size_t>(w.width);
  // Each thread has its own scratch row; two bands running at once with the same index would
  // overwrite each other's pixels.
  std::vector<float>& argb = cv.argb[thread];
  const A_long first = band * cv.rowsPerBand;
  // The last band may be shorter than the others. The sum is made in 64 bits so that it cannot
  // overflow before the cut to the height.
  const A_long last = static_cast<A_long>(std::min<int64_t>(int64_t{first} + cv.rowsPerBand, w.height));
  for (A_long row = first; row < last; ++row) {
    int64_t y0, y1;
    // The row counts from the top of the world, so rect.top is added to get the downsampled
    // position in the layer.
    SourceSpan(cv.rect.top + row, cv.sy, layer.height, y0, y1);
    if (cv.source.argb) {
      AverageRow<true>(cv, y0, y1, argb.data());
    } else {
      AverageRow<false>(cv, y0, y1, argb.data());
    }
    unsigned char* dst = cv.data + int64_t{row} * w.rowbytes;
    switch (cv.depth) {
      // Only width pixels are copied at each depth, 16, 8 or 4 bytes apiece, which leaves the
      // padding behind the row as PadRows set it.
      case 32: std::memcpy(dst, argb.data(), width * 16); break;
      case 16:
        // Full scale at 16 bits is 32768, not 65535.
        QuantizeRow(argb.data(), width * 4, 32768.0f, cv.halves[thread].data());
        std::memcpy(dst, cv.halves[thread].data(), width * 8);
        break;
      default:
        QuantizeRow(argb.data(), width * 4, 255.0f, cv.bytes[thread].data());
        std::memcpy(dst, cv.bytes[thread].data(), width * 4);
    }
  }
}

PF_Err ConvertBandOnPool(void* refcon, A_long thread, A_long band, A_long /*bands*/) {
  auto& cv = *static_cast<Conversion*>(refcon);
  // The thread index selects the scratch buffers, so one outside their number is refused before it
  // is used.
  if (thread < 0 || static_cast<size_t>(thread) >= cv.argb.size()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  ConvertBand(cv, static_cast<size_t>(thread), band);
  return PF_Err_NONE;
}

// Fills every pixel row of a sized world (padding aside) with the layer's
// pixels, in bands of rows on the pool's threads when there is one.
void ConvertLayer(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                  const PF_RationalScale& sy, int depth, const PF_EffectWorld& w, unsigned char* data,
                  RowPool* pool) {
  Conversion cv;
  cv.layer = &layer;
  cv.source = SourceOf(layer);
  cv.rect = rect;
  cv.sy = sy;
  cv.depth = depth;
  cv.world = &w;
  cv.data = data;
  const size_t width = static_cast<size_t>(w.width);
  cv.x0.resize(width);
  cv.x1.resize(width);
  for (size_t col = 0; col < width; ++col) {
    // The column spans are the same for every row and are therefore computed once, before the
    // threads start and only read them.
    SourceSpan(static_cast<A_long>(rect.left + static_cast<int64_t>(col)), sx, layer.width, cv.x0[col], cv.x1[col]);
    // Stays true only while each span is one pixel wide and lies right after the one before.
    // Columns 10, 11, 12 pass; at 2/1 the starts 0, 0, 1, 1 do not, and neither does a column
    // clamped at the layer's edge.
    cv.unitColumns = cv.unitColumns && cv.x1[col] == cv.x0[col] + 1 &&
                     cv.x0[col] == cv.x0[0] + static_cast<int64_t>(col);
  }
  // One set of scratch buffers for each pool thread, or a single set when the calling thread does
  // the work.
  const size_t threads = pool ? static_cast<size_t>(RowPoolThreadCount(*pool)) : 1;
  cv.argb.assign(threads, std::vector<float>(width * 4));
  cv.halves.assign(threads, std::vector<uint16_t>(depth == 16 ? width * 4 : 0));
  cv.bytes.assign(threads, std::vector<uint8_t>(depth == 8 ? width * 4 : 0));
  // Bands of about 64 K pixels: enough to share, few enough to hand out.
  cv.rowsPerBand = static_cast<A_long>(std::clamp<int64_t>((int64_t{1} << 16) / std::max<int64_t>(w.width, 1), 1, w.height));
  // Rounded up so that the remaining rows get a band. A world of 1920 by 1080 has 34 rows per band
  // and 32 bands, the last with 26 rows.
  const A_long bands = static_cast<A_long>((int64_t{w.height} + cv.rowsPerBand - 1) / cv.rowsPerBand);
  if (threads > 1 && bands > 1) {
    // A failed run leaves rows unfilled, so it is raised as an exception and the caller does not
    // go on with a half-made world.
    if (RunRows(*pool, bands, &cv, ConvertBandOnPool) != PF_Err_NONE) throw std::bad_alloc();
    return;
  }
  // Without a pool, or with a single band, the caller's thread does everything with buffer set 0.
  for (A_long band = 0; band < bands; ++band) ConvertBand(cv, 0, band);
}

}  // namespace

// Any depth other than 16 or 32 is treated as 8, so the switches on the result can use 8 as their
// default.
int NormalDepth(int bitDepth) { return bitDepth == 16 || bitDepth == 32 ? bitDepth : 8; }

int64_t BytesPerPixel(int depth) {
  return NormalDepth(depth) == 32 ? 16 : NormalDepth(depth) == 16 ? 8 : 4;
}

PF_PixelFormat PixelFormatOfDepth(int depth) {
  switch (NormalDepth(depth)) {
    case 32: return PF_PixelFormat_ARGB128;
    case 16: return PF_PixelFormat_ARGB64;
    default: return PF_PixelFormat_ARGB32;
  }
}

A_long ScaledSide(A_long side, const PF_RationalScale& scale) {
  if (scale.den == 0 || scale.num <= 0) return side;
  // Rounds up, so a partly covered last pixel still counts: a side of 101 at 1/2 gives 51, and
  // SourceSpan cuts the last one to source pixel 100 alone. The product is made in 64 bits, and
  // the result is capped at INT32_MAX.
  const int64_t scaled = (static_cast<int64_t>(side) * scale.num + scale.den - 1) / scale.den;
  return static_cast<A_long>(std::min<int64_t>(scaled, INT32_MAX));
}

PF_LRect ScaledExtent(const SimLayer& layer, const PF_RationalScale& sx, const PF_RationalScale& sy) {
  return PF_LRect{0, 0, ScaledSide(layer.width, sx), ScaledSide(layer.height, sy)};
}

// Clipping (-10, 0, 50, 40) to an extent of 30 by 100 gives (0, 0, 30, 40). Rectangles that do not
// overlap give all zeros, so every empty result looks the same.
PF_LRect ClipRect(const PF_LRect& r, const PF_LRect& extent) {
  PF_LRect c{std::max(r.left, extent.left), std::max(r.top, extent.top),
             std::min(r.right, extent.right), std::min(r.bottom, extent.bottom)};
  if (c.left >= c.right || c.top >= c.bottom) return PF_LRect{0, 0, 0, 0};
  return c;
}

bool EmptyRect(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Only the pixels are zero; the padding still carries its own byte.
void MakeZeroWorld(const PF_LRect& rect, int depth, SimWorld& out) { SizeWorld(rect, depth, out); }

namespace {

// One channel of the unwritten pattern at the depth, as stored.
void UnwrittenChannel(int depth, unsigned char* out) {
  switch (NormalDepth(depth)) {
    case 32: {
      // As a float these bits are a NaN. They are copied as an integer's bytes, so no float
      // operation can alter them.
      const uint32_t bits = 0x7FA5A5A5u;
      std::memcpy(out, &bits, sizeof bits);
      break;
    }
    // Two equal bytes give 0xA5A5, or 42405, in either byte order, which is above the 16-bit full
    // scale of 32768.
    case 16: std::memset(out, 0xA5, 2); break;
    default: *out = 0xA5;
  }
}

}  // namespace

namespace {

// What filling an output world with the pattern takes, shared by the threads
// that fill its bands of rows.
struct PatternFill {
  unsigned char* data = nullptr;
  int64_t rowBytes = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t bpp = 4;
  A_long rowsPerBand = 1;
  // Large enough for one pixel at 32 bits per channel; only the first bpp bytes are used.
  unsigned char pixel[16] = {};
};

// The band's first row is filled pixel by pixel, doubling what is filled,
// and copied into the band's other rows; each row's padding is set too, so
// the fresh pages of a large world are first touched (and zeroed by the
// system) on the threads that fill them.
void FillPatternBand(const PatternFill& f, A_long band) {
  const int64_t y0 = int64_t{band} * f.rowsPerBand;
  const int64_t y1 = std::min(f.height, y0 + f.rowsPerBand);
  if (y0 >= y1 || f.width <= 0) return;
  unsigned char* first = f.data + y0 * f.rowBytes;
  const int64_t rowLength = f.width * f.bpp;
  std::memcpy(first, f.pixel, static_cast<size_t>(f.bpp));
  for (int64_t filled = f.bpp; filled < rowLength;) {
    const int64_t n = std::min(filled, rowLength - filled);
    std::memcpy(first + filled, first, static_cast<size_t>(n));
    filled += n;
  }
  for (int64_t y = y0 + 1; y < y1; ++y) std::memcpy(f.data + y * f.rowBytes, first, static_cast<size_t>(rowLength));
  for (int64_t y = y0; y < y1; ++y) std::memset(f.data + y * f.rowBytes + rowLength, kSimRowPadByte, static_cast<size_t>(f.bpp));
}

// The thread index is not needed, because filling uses no scratch buffers.
PF_Err FillPatternBandOnPool(void* refcon, A_long /*thread*/, A_long band, A_long /*bands*/) {
  FillPatternBand(*static_cast<const PatternFill*>(refcon), band);
  return PF_Err_NONE;
}

}  // namespace

void MakeOutputWorld(const PF_LRect& rect, int depth, SimWorld& out, RowPool* pool,
                     const std::shared_ptr<SimBlockPool>& blocks) {
  out = SimWorld{};
  out.depth = NormalDepth(depth);
  if (!SetHeader(rect, out.depth, out.world)) return;
  // Not zeroed: the pattern below and the padding cover every byte.
  out.bytes = PooledBytes(blocks);
  out.bytes.resize(static_cast<size_t>(WorldBytes(out.world)));
  out.world.data = out.bytes.data();
  PatternFill f;
  f.data = out.bytes.data();
  f.rowBytes = out.world.rowbytes;
  f.width = out.world.width;
  f.height = out.world.height;
  f.bpp = BytesPerPixel(out.depth);
  for (int c = 0; c < 4; ++c) UnwrittenChannel(out.depth, f.pixel + c * (f.bpp / 4));
  // Bands of about 64 K pixels, as for the layer worlds.
  f.rowsPerBand = static_cast<A_long>(std::clamp<int64_t>((int64_t{1} << 16) / std::max<int64_t>(f.width, 1), 1, f.height));
  const A_long bands = static_cast<A_long>((f.height + f.rowsPerBand - 1) / f.rowsPerBand);
  if (pool && RowPoolThreadCount(*pool) > 1 && bands > 1) {
    RunRows(*pool, bands, &f, FillPatternBandOnPool);  // the band function never fails
    return;
  }
  for (A_long band = 0; band < bands; ++band) FillPatternBand(f, band);
}

// All four channels must still hold the pattern; a single changed channel makes the pixel count as
// written.
bool PixelUnwritten(const unsigned char* pixel, int depth) {
  const int64_t bpp = BytesPerPixel(depth);
  unsigned char channel[4];
  UnwrittenChannel(depth, channel);
  for (int64_t c = 0; c < 4; ++c)
    if (std::memcmp(pixel + c * (bpp / 4), channel, static_cast<size_t>(bpp / 4)) != 0) return false;
  return true;
}

namespace {

// What counting a world's unwritten pixels takes, shared by the threads that
// count its bands of rows.
struct UnwrittenCount {
  const SimWorld* world = nullptr;
  unsigned char pixel[16] = {};  // the pattern of one pixel at the world's depth
  A_long rowsPerBand = 1;
  // The bands of all threads add their totals here.
  std::atomic<int64_t> count{0};
};

// The pixel size is a template argument so that each memcmp has a length fixed at compile time.
template <int64_t Bpp>
int64_t CountUnwrittenRows(const UnwrittenCount& c, int64_t y0, int64_t y1) {
  const SimWorld& w = *c.world;
  int64_t count = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const unsigned char* row = w.bytes.data() + y * w.world.rowbytes;
    for (int64_t x = 0; x < w.world.width; ++x) count += std::memcmp(row + x * Bpp, c.pixel, Bpp) == 0 ? 1 : 0;
  }
  return count;
}

void CountUnwrittenBand(UnwrittenCount& c, A_long band) {
  const int64_t y0 = int64_t{band} * c.rowsPerBand;
  const int64_t y1 = std::min<int64_t>(c.world->world.height, y0 + c.rowsPerBand);
  int64_t n = 0;
  switch (BytesPerPixel(c.world->depth)) {
    case 16: n = CountUnwrittenRows<16>(c, y0, y1); break;
    case 8: n = CountUnwrittenRows<8>(c, y0, y1); break;
    default: n = CountUnwrittenRows<4>(c, y0, y1);
  }
  // One addition per band rather than per pixel keeps the threads from contending. Relaxed order
  // is enough, since only the sum matters and it is read after RunRows returns.
  c.count.fetch_add(n, std::memory_order_relaxed);
}

PF_Err CountUnwrittenBandOnPool(void* refcon, A_long /*thread*/, A_long band, A_long /*bands*/) {
  CountUnwrittenBand(*static_cast<UnwrittenCount*>(refcon), band);
  return PF_Err_NONE;
}

}  // namespace

// A pixel the effect wrote with exactly the pattern's bytes is counted too. That matters at 8
// bits, where the pattern is an ordinary value.
int64_t UnwrittenPixels(const SimWorld& w, RowPool* pool) {
  // A world without pixels has nothing left unwritten and gives 0.
  if (!w.world.data || w.bytes.empty() || w.world.width <= 0 || w.world.height <= 0) return 0;
  UnwrittenCount c;
  c.world = &w;
  const int64_t bpp = BytesPerPixel(w.depth);
  for (int k = 0; k < 4; ++k) UnwrittenChannel(w.depth, c.pixel + k * (bpp / 4));
  // Bands of about 64 K pixels, as for the fill.
  c.rowsPerBand = static_cast<A_long>(
      std::clamp<int64_t>((int64_t{1} << 16) / std::max<int64_t>(w.world.width, 1), 1, w.world.height));
  const A_long bands = static_cast<A_long>((int64_t{w.world.height} + c.rowsPerBand - 1) / c.rowsPerBand);
  if (pool && RowPoolThreadCount(*pool) > 1 && bands > 1) {
    RunRows(*pool, bands, &c, CountUnwrittenBandOnPool);  // the band function never fails
  } else {
    for (A_long band = 0; band < bands; ++band) CountUnwrittenBand(c, band);
  }
  return c.count.load();
}

// Clamps and rounds a single value as QuantizeRow does for a row, so both give the same stored
// values. At 32 bits the float is stored unchanged, even if it is out of range or NaN.
void StoreChannel(float v, int depth, unsigned char* p) {
  switch (NormalDepth(depth)) {
    case 32: std::memcpy(p, &v, sizeof v); break;
    case 16: {
      // NaN is tested first because std::clamp would let it through, and converting NaN to an
      // integer is undefined.
      const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
      const auto h = static_cast<uint16_t>(std::trunc(c * 32768.0f + 0.5f));
      std::memcpy(p, &h, sizeof h);
      break;
    }
    default: {
      const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
      *p = static_cast<unsigned char>(std::trunc(c * 255.0f + 0.5f));
    }
  }
}

// Goes back from the stored value to a float: 32768 at 16 bits and 255 at 8 bits both give 1.0.
// Larger 16-bit values come out above 1.0, as nothing is clamped here. The copies through memcpy
// allow p to have any alignment.
float LoadChannel(const unsigned char* p, int depth) {
  switch (NormalDepth(depth)) {
    case 32: {
      float f;
      std::memcpy(&f, p, sizeof f);
      return f;
    }
    case 16: {
      uint16_t h;
      std::memcpy(&h, p, sizeof h);
      return static_cast<float>(h) / 32768.0f;
    }
    default: return static_cast<float>(*p) / 255.0f;
  }
}

void MakeLayerWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                    const PF_RationalScale& sy, int depth, SimWorld& out) {
  SizeWorld(rect, depth, out);
  // An empty rect left data null and is skipped. The null pool keeps the conversion on the calling
  // thread.
  if (out.world.data) ConvertLayer(layer, rect, sx, sy, out.depth, out.world, out.bytes.data(), nullptr);
}

void MakeLayerWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                    const PF_RationalScale& sy, int depth, SimLayerWorld& out, RowPool* pool,
                    const std::shared_ptr<SimBlockPool>& blocks) {
  out = SimLayerWorld{};
  out.depth = NormalDepth(depth);
  if (!SetHeader(rect, out.depth, out.world)) return;
  out.size = WorldBytes(out.world);
  out.bytes = TakeBlock(blocks, out.size);
  // The block is not assumed to be zeroed: the padding here and the pixels from ConvertLayer
  // together cover every byte.
  PadRows(out.world, out.depth, out.bytes.get());
  ConvertLayer(layer, rect, sx, sy, out.depth, out.world, out.bytes.get(), pool);
  // Set last, so if the conversion throws, the world does not point at unfinished pixels.
  out.world.data = out.bytes.get();
}

std::shared_ptr<SimLayerWorld> MakeFloatLayerWorld(int32_t width, int32_t height,
                                                   const std::shared_ptr<SimBlockPool>& blocks, bool padRows) {
  if (width < 1 || height < 1 || width > kMaxLayerSide || height > kMaxLayerSide) throw std::bad_alloc();
  auto out = std::make_shared<SimLayerWorld>();
  out->depth = 32;
  SetHeader(PF_LRect{0, 0, width, height}, out->depth, out->world);
  out->size = WorldBytes(out->world);
  out->bytes = TakeBlock(blocks, out->size);
  if (padRows) PadRows(out->world, out->depth, out->bytes.get());
  out->world.data = out->bytes.get();
  return out;
}

void PadFloatWorldRows(SimLayerWorld& world, int32_t firstRow, int32_t endRow) {
  const int64_t bpp = BytesPerPixel(world.depth);
  for (int64_t y = std::max<int32_t>(firstRow, 0); y < std::min(endRow, world.world.height); ++y) {
    std::memset(world.bytes.get() + y * world.world.rowbytes + int64_t{world.world.width} * bpp, kSimRowPadByte,
                static_cast<size_t>(bpp));
  }
}

// Steps by rowbytes, so the padding is skipped. y must lie within the height; it is not checked.
float* FloatWorldRow(SimLayerWorld& world, int32_t y) {
  return static_cast<float*>(static_cast<void*>(world.bytes.get() + int64_t{y} * world.world.rowbytes));
}

void SetLayerWorld(SimLayer& layer, std::shared_ptr<const SimLayerWorld> world) {
  // Swapping with an empty vector gives the memory back, which clear() would not do. It also
  // leaves the layer with one pixel source, as LayerPixelsFit demands.
  std::vector<float>().swap(layer.rgba);
  layer.width = world ? world->world.width : 0;
  layer.height = world ? world->world.height : 0;
  // Moved only after the width and height were read from it. A null world leaves an empty layer of
  // size 0 by 0.
  layer.world = std::move(world);
}

bool LayerPixelsFit(const SimLayer& layer) {
  // Must come first: a negative side cast to size_t below would become a huge number.
  if (layer.width < 0 || layer.height < 0) return false;
  if (!layer.world) {
    return layer.rgba.size() == static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height) * 4;
  }
  const SimLayerWorld& w = *layer.world;
  // A world-backed layer must have no rgba, match the layer's size and keep the padding pixel: a
  // width of 100 needs at least 1616 bytes per row. Row lengths in whole pixels keep the division
  // in SourceOf exact.
  return layer.rgba.empty() && w.depth == 32 && w.world.data != nullptr && w.world.width == layer.width &&
         w.world.height == layer.height && int64_t{w.world.rowbytes} >= (int64_t{layer.width} + 1) * 16 &&
         w.world.rowbytes % 16 == 0 && w.size == int64_t{w.world.rowbytes} * w.world.height;
}

namespace {
// Equal parts such as 2/2 count as unit scale, and so do the invalid scales that SourceSpan reads
// as 1/1.
bool UnitScale(const PF_RationalScale& s) {
  return !(s.den != 0 && s.num > 0) || static_cast<int64_t>(s.num) == static_cast<int64_t>(s.den);
}
}  // namespace

// True only when a conversion would reproduce the layer's float world as it is: 32 bits, no
// scaling and the whole layer. Any smaller rectangle needs a world of its own.
bool IsLayersOwnWorld(const SimLayer& layer, const PF_LRect& rect, const PF_RationalScale& sx,
                      const PF_RationalScale& sy, int depth) {
  return layer.world && NormalDepth(depth) == 32 && UnitScale(sx) && UnitScale(sy) && rect.left == 0 &&
         rect.top == 0 && rect.right == layer.width && rect.bottom == layer.height;
}

bool ChannelValuesFit(const SimChannel& c) {
  if (c.width < 1 || c.height < 1 || c.width > kMaxLayerSide || c.height > kMaxLayerSide || c.dimension < 1 ||
      c.dimension > 4)
    return false;
  // Multiplied in 64 bits and compared with the number of floats, not bytes.
  const int64_t expected = int64_t{c.width} * c.height * c.dimension;
  if (!c.world) return static_cast<int64_t>(c.values.size()) == expected;
  const SimLayerWorld& w = *c.world;
  // A channel backed by a world is one component, 0 to 3, of its float pixels, so its dimension
  // must be 1. Unlike a layer's world, it may have rows without a padding pixel.
  return c.values.empty() && c.dimension == 1 && c.worldChannel >= 0 && c.worldChannel < 4 && w.depth == 32 &&
         w.world.data != nullptr && w.world.width == c.width && w.world.height == c.height &&
         int64_t{w.world.rowbytes} >= int64_t{c.width} * 16 && w.world.rowbytes % 4 == 0 &&
         w.size >= int64_t{w.world.rowbytes} * w.world.height;
}

namespace {
// Points at the wanted component of the row's first pixel; the next samples follow 4 floats apart.
const float* WorldChannelRow(const SimChannel& c, int32_t y) {
  const auto* row = static_cast<const unsigned char*>(c.world->world.data) + int64_t{y} * c.world->world.rowbytes;
  return static_cast<const float*>(static_cast<const void*>(row)) + c.worldChannel;
}
}  // namespace

// out must hold width * dimension floats. Both kinds of storage come out tightly packed, so
// callers need not know which one is behind the channel.
void ChannelRow(const SimChannel& c, int32_t y, float* out) {
  const int64_t samples = int64_t{c.width} * c.dimension;
  if (!c.world) {
    std::memcpy(out, c.values.data() + y * samples, static_cast<size_t>(samples) * sizeof(float));
    return;
  }
  const float* src = WorldChannelRow(c, y);
  for (int64_t x = 0; x < samples; ++x) out[x] = src[x * 4];
}

// Compares bits, not values: a NaN equals a NaN with the same bits, while 0.0 and -0.0 differ.
bool ChannelRowEquals(const SimChannel& c, int32_t y, const float* row) {
  const int64_t samples = int64_t{c.width} * c.dimension;
  if (!c.world)
    return std::memcmp(row, c.values.data() + y * samples, static_cast<size_t>(samples) * sizeof(float)) == 0;
  const float* src = WorldChannelRow(c, y);
  for (int64_t x = 0; x < samples; ++x)
    if (std::memcmp(row + x, src + x * 4, sizeof(float)) != 0) return false;
  return true;
}

// Looks only at the one pixel of padding behind each row. A write that happens to store the pad
// byte itself is not noticed.
bool RowPaddingIntact(const SimWorld& w) {
  // A world without pixels has no padding to damage and counts as intact.
  if (!w.world.data || w.bytes.empty()) return true;
  const int64_t bpp = BytesPerPixel(w.depth);
  for (A_long y = 0; y < w.world.height; ++y) {
    const unsigned char* pad = w.bytes.data() + int64_t{y} * w.world.rowbytes + int64_t{w.world.width} * bpp;
    for (int64_t i = 0; i < bpp; ++i)
      if (pad[i] != kSimRowPadByte) return false;
  }
  return true;
}
