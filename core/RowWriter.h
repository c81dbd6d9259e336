// One row of the final render: shade, add glare, store in the output depth.
#pragma once

#include <cstdint>
#include <memory>

#include "core/MapSettings.h"
#include "core/Sources.h"

// The output world as the core writes it: rows of ARGB pixels in `depth`.
struct OutputRows {
  unsigned char* data = nullptr;
  int64_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;  // layer coordinate of pixel (0, 0)
  int32_t originY = 0;
  PixelDepth depth = PixelDepth::Bits8;
};

// What every row of one render reads alike, made once per render by
// MakeRowRenderShared: the sampler constants, the row kernel chosen for the
// render's shading path and lanes, and the pyramid's level table; and the
// buffers each of the host's threads shades its rows in.
struct RowRenderShared;

struct RowRenderJob {
  OutputRows output;
  const UvSource* uv = nullptr;
  const TextureSource* texture = nullptr;
  const MapSettings* settings = nullptr;
  bool uvUnavailable = false;
  const PixelView* glare = nullptr;  // null when no glare is added
  float glareAmount = 0.0f;
  // Made from this job's settings, texture and pyramid; null: each row makes
  // its own (the same values).
  const RowRenderShared* shared = nullptr;
};

struct RowRenderSharedDeleter {
  void operator()(RowRenderShared* shared) const;
};
using RowRenderSharedPtr = std::unique_ptr<RowRenderShared, RowRenderSharedDeleter>;

// The job's shared record, or null when it has nothing to shade (no views,
// no settings, or the UV pass unavailable) or the record cannot be had.
// The job's settings, texture and pyramid must outlive it. It holds row
// buffers, sized for rows of job.output.width pixels, for each thread index
// 0 .. threadCount - 1 (none when they cannot be had: then each row makes
// its own).
RowRenderSharedPtr MakeRowRenderShared(const RowRenderJob& job, int threadCount = 1);

// Writes output row `row`; a row outside the output is not touched, whatever
// index the caller hands in. `thread`: the index of the host's thread the
// row runs on, whose buffers in job.shared it uses; no two rows may run on
// one index at once. A row on an index the record has no buffers for
// (-1: none given) makes its own.
void WriteOutputRow(const RowRenderJob& job, int64_t row, int thread = -1);
