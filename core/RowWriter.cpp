#include "core/RowWriter.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "core/MipTaps.h"
#include "core/RowScratch.h"
#include "core/RowShading.h"
#include "core/SamplerConstants.h"
#include "core/lanes/Lanes.h"
#include "core/lanes/WideLanes.h"

namespace {

// 0..1, with a channel that is not a number stored as 0.
float ClampUnit(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

void StoreFloat32(unsigned char* p, const Rgba& c) {
  const float argb[4] = {c.a, c.r, c.g, c.b};
  std::memcpy(p, argb, sizeof argb);
}

void StoreBits16(unsigned char* p, const Rgba& c) {
  const float argb[4] = {c.a, c.r, c.g, c.b};
  uint16_t out[4];
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint16_t>(ClampUnit(argb[k]) * 32768.0f + 0.5f);
  std::memcpy(p, out, sizeof out);
}

void StoreBits8(unsigned char* p, const Rgba& c) {
  const float argb[4] = {c.a, c.r, c.g, c.b};
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(ClampUnit(argb[k]) * 255.0f + 0.5f);
}

// The shaded pixels stored one after another, the depth's store chosen once.
template <void (*kStore)(unsigned char*, const Rgba&)>
void StoreRow(unsigned char* dst, const Rgba* pixels, int32_t count, int64_t pixelBytes) {
  for (int32_t column = 0; column < count; ++column)
    kStore(dst + column * pixelBytes, pixels[column]);
}

// StoreFloatRow for pixels 16 bytes apart on the wide lanes, four pixels to
// a step; with `streamed`, dst 16-byte aligned and its pairs of pixels from
// the first 32-byte boundary on go past the caches.
VELUND_WIDE int32_t StoreFloatRowWide(unsigned char* dst, const Rgba* pixels, int32_t count,
                                      bool streamed) {
  int32_t column = 0;
  if (streamed) {
    if ((reinterpret_cast<uintptr_t>(dst) & 31) != 0 && count > 0) {
      LanesStore(reinterpret_cast<float*>(dst), ArgbLanesOf(pixels[0]));
      column = 1;
    }
    for (; column + 4 <= count; column += 4) {
      float* out = reinterpret_cast<float*>(dst + int64_t{column} * 16);
      WideStream(out, ArgbFloats8Of(pixels + column));
      WideStream(out + 8, ArgbFloats8Of(pixels + column + 2));
    }
    return column;
  }
  for (; column + 4 <= count; column += 4) {
    float* out = reinterpret_cast<float*>(dst + int64_t{column} * 16);
    WideStore(out, ArgbFloats8Of(pixels + column));
    WideStore(out + 8, ArgbFloats8Of(pixels + column + 2));
  }
  return column;
}

// A float output at least this large is written row by row with streaming
// stores, which skip the read of each line before it is written: an output
// several times what a core's caches hold is not in them when the host reads
// it back anyway. A smaller one stays cached for the host.
constexpr int64_t kStreamedOutputBytes = int64_t{16} << 20;

bool StreamedOutput(const OutputRows& out, int64_t pixelBytes) {
  if (pixelBytes != 16 || out.width <= 0 || out.height <= 0) return false;
  const int64_t rowPixels = int64_t{out.width} * pixelBytes;
  return int64_t{out.height} >= (kStreamedOutputBytes + rowPixels - 1) / rowPixels;
}

// StoreRow<StoreFloat32>'s bytes: each pixel's channels moved from (r, g,
// b, a) to (a, r, g, b) in a register; `streamed` rows (16-byte pixels at a
// 16-byte aligned address) past the caches; `wide`: on the wide lanes (the
// render's choice).
void StoreFloatRow(unsigned char* dst, const Rgba* pixels, int32_t count, int64_t pixelBytes,
                   bool streamed, bool wide) {
  streamed = streamed && pixelBytes == 16 && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
  int32_t column = 0;
  if (pixelBytes == 16 && wide)
    column = StoreFloatRowWide(dst, pixels, count, streamed);
  if (streamed) {
    for (; column < count; ++column)
      LanesStream(reinterpret_cast<float*>(dst + column * pixelBytes), ArgbLanesOf(pixels[column]));
    // The streamed lines reach memory before the row is reported done.
    LanesStreamFence();
    return;
  }
  for (; column < count; ++column)
    LanesStore(reinterpret_cast<float*>(dst + column * pixelBytes), ArgbLanesOf(pixels[column]));
}

// Layer coordinate of an output pixel; clamped so an extreme origin cannot overflow.
int LayerCoord(int64_t index, int32_t origin) {
  const int64_t v = index + origin;
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

struct RowRenderShared {
  SamplerConstants constants;
  RowKernel kernel = nullptr;
  MipLevelRef levels[kMaxLevelRefs];
  // The row buffers of thread index t < scratchCount, ready for the render's rows.
  std::unique_ptr<RowScratch[]> scratch;
  int scratchCount = 0;

  RowScratch* ScratchOf(int thread) const {
    return thread >= 0 && thread < scratchCount ? &scratch[static_cast<size_t>(thread)] : nullptr;
  }
};

void RowRenderSharedDeleter::operator()(RowRenderShared* shared) const { delete shared; }

RowRenderSharedPtr MakeRowRenderShared(const RowRenderJob& job, int threadCount) {
  if (job.uvUnavailable || job.uv == nullptr || job.texture == nullptr || job.settings == nullptr)
    return nullptr;
  RowRenderSharedPtr shared(new (std::nothrow) RowRenderShared);
  if (!shared) return nullptr;
  shared->constants = MakeSamplerConstants(*job.texture, *job.settings);
  shared->kernel = ChooseRowKernel(shared->constants);
  if (MakeLevelRefs(shared->constants, shared->levels)) shared->constants.levelRefs = shared->levels;
  if (threadCount > 0) {
    try {
      shared->scratch.reset(new RowScratch[static_cast<size_t>(threadCount)]);
      const int width = job.output.width > 0 ? job.output.width : 0;
      for (int t = 0; t < threadCount; ++t)
        ReserveRowScratch(shared->scratch[static_cast<size_t>(t)], *job.uv, shared->constants, width);
      shared->scratchCount = threadCount;
    } catch (const std::bad_alloc&) {
      // The rows make their own buffers, as without a record.
      shared->scratch.reset();
    }
  }
  return shared;
}

void WriteOutputRow(const RowRenderJob& job, int64_t row, int thread) {
  const OutputRows& out = job.output;
  if (out.data == nullptr || job.settings == nullptr) return;
  if (row < 0 || row >= out.height) return;

  const MapSettings& settings = *job.settings;
  const bool diagnostic = settings.output == OutputMode::DiagnosticUv ||
                          settings.output == OutputMode::DiagnosticMask;
  // Without the views there is nothing to shade: same as an unavailable UV pass.
  const bool fallback = job.uvUnavailable || job.uv == nullptr || job.texture == nullptr;
  const Rgba fallbackColour = diagnostic ? Rgba{1.0f, 0.0f, 1.0f, 1.0f} : Rgba{};

  const int64_t pixelBytes = out.depth == PixelDepth::Float32  ? 16
                             : out.depth == PixelDepth::Bits16 ? 8
                                                                  : 4;
  unsigned char* base =
      out.data + row * out.rowBytes;
  const int y = LayerCoord(row, out.originY);
  SamplerConstants constants;
  // The row is shaded in one pass (its pixels share decoded UV-source rows),
  // in the thread's buffers of the render's record, else in buffers of its
  // own; should those not be had, pixel by pixel, with the same values.
  RowScratch* const ready = job.shared ? job.shared->ScratchOf(thread) : nullptr;
  RowScratch own;
  RowScratch& scratch = ready ? *ready : own;
  int* xs = nullptr;
  Rgba* shaded = nullptr;
  bool wholeRow = false;
  bool wide = false;  // the render's lanes, for the store
  if (!fallback) {
    if (job.shared == nullptr) constants = MakeSamplerConstants(*job.texture, settings);
    const SamplerConstants& k = job.shared ? job.shared->constants : constants;
    wide = k.wideLanes;
    const size_t width = out.width > 0 ? static_cast<size_t>(out.width) : 0;
    try {
      xs = scratch.xs.Room(width);
      shaded = scratch.shaded.Room(width);
      // Every column's coordinate is an int unless the origin lies near the
      // int range's end; then they are clamped one by one.
      if (int64_t{out.originX} + int64_t{out.width} <= int64_t{std::numeric_limits<int>::max()} + 1)
        for (size_t column = 0; column < width; ++column)
          xs[column] = out.originX + static_cast<int>(column);
      else
        for (size_t column = 0; column < width; ++column)
          xs[column] = LayerCoord(static_cast<int64_t>(column), out.originX);
      if (job.shared)
        job.shared->kernel(*job.uv, k, y, xs, static_cast<int>(width), shaded, scratch);
      else
        ShadeRowWith(*job.uv, k, y, xs, static_cast<int>(width), shaded, scratch);
      wholeRow = true;
    } catch (const std::bad_alloc&) {
      wholeRow = false;
    }
  }

  if (wholeRow && !(job.glare != nullptr && job.glareAmount > 0.0f)) {
    switch (out.depth) {
      case PixelDepth::Float32:
        StoreFloatRow(base, shaded, out.width, pixelBytes, StreamedOutput(out, pixelBytes), wide);
        break;
      case PixelDepth::Bits16:
        StoreRow<StoreBits16>(base, shaded, out.width, pixelBytes);
        break;
      default:
        StoreRow<StoreBits8>(base, shaded, out.width, pixelBytes);
        break;
    }
    return;
  }
  for (int32_t column = 0; column < out.width; ++column) {
    Rgba p = fallbackColour;
    if (!fallback) {
      const int x = wholeRow ? xs[static_cast<size_t>(column)] : LayerCoord(column, out.originX);
      p = wholeRow ? shaded[static_cast<size_t>(column)]
                   : ShadePixelWith(*job.uv, job.shared ? job.shared->constants : constants, x, y);
      // Glare is never added over fully transparent pixels.
      if (job.glare != nullptr && job.glareAmount > 0.0f && p.a > 0.0f) {
        const Rgba g = ReadPixel(*job.glare, x, y);
        const float k = g.a * job.glareAmount;
        p.r = g.r * k + p.r;
        p.g = g.g * k + p.g;
        p.b = g.b * k + p.b;
      }
    }
    unsigned char* dst = base + static_cast<int64_t>(column) * pixelBytes;
    switch (out.depth) {
      case PixelDepth::Float32:
        StoreFloat32(dst, p);
        break;
      case PixelDepth::Bits16:
        StoreBits16(dst, p);
        break;
      default:
        StoreBits8(dst, p);
        break;
    }
  }
}
