#include "host/RowIteration.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "core/RowWriter.h"
#include "host/CoreErrors.h"
#include "host/ErrorBoundary.h"
#include "host/SuiteScope.h"

namespace {

// Only thread 0 polls, once per finished row; its answer ends the iteration.
PF_Err PollAbort(const PF_InData* inData, A_long threadIndex) {
  if (threadIndex != 0 || inData == nullptr || inData->inter.abort == nullptr) return PF_Err_NONE;
  return inData->inter.abort(inData->effect_ref);
}

OutputRows OutputRowsOf(const PF_EffectWorld& world, PixelDepth depth) {
  OutputRows out;
  out.data = static_cast<unsigned char*>(world.data);
  out.rowBytes = world.rowbytes;
  out.width = world.width;
  out.height = world.height;
  out.originX = world.origin_x;
  out.originY = world.origin_y;
  out.depth = depth;
  return out;
}

// The reference every band call of one pyramid level receives.
struct PyramidLevelContext {
  PF_InData* inData = nullptr;  // for the abort check
  MipPyramid* pyramid = nullptr;
  const PixelView* texture = nullptr;
  int level = 0;
  int bandRows = 1;
};

PF_Err PyramidBandGuarded(void* context, A_long threadIndex, A_long band, A_long /*bandCount*/) {
  const auto* ctx = static_cast<const PyramidLevelContext*>(context);
  if (!ctx || !ctx->pyramid || !ctx->texture || band < 0) return PF_Err_BAD_CALLBACK_PARAM;
  // Rows past the level's end are skipped by the core.
  const int64_t first = int64_t{band} * ctx->bandRows;
  if (first < INT32_MAX) {
    const int64_t end = std::min<int64_t>(first + ctx->bandRows, INT32_MAX);
    ReduceMipRows(*ctx->pyramid, *ctx->texture, ctx->level, static_cast<int>(first),
                  static_cast<int>(end));
  }
  return PollAbort(ctx->inData, threadIndex);
}

// Nothing may leave a row callback, since the host has no net under it: each
// runs guarded, and a throw (a host's abort callback that throws, memory that
// runs out) comes back as the row's error.
PF_Err PyramidBand(void* context, A_long threadIndex, A_long band, A_long bandCount) {
  return RunGuarded([&] { return PyramidBandGuarded(context, threadIndex, band, bandCount); });
}

PF_Err RenderRowGuarded(void* context, A_long threadIndex, A_long row) {
  const RowRenderContext* ctx = static_cast<const RowRenderContext*>(context);
  if (ctx == nullptr) return PF_Err_NONE;
  if (ctx->outputWorld != nullptr) {
    RowRenderJob job = *ctx;
    job.output = OutputRowsOf(*ctx->outputWorld, ctx->outputDepth);
    WriteOutputRow(job, row, threadIndex);
  }
  return PollAbort(ctx->inData, threadIndex);
}

PF_Err GrainPassRowGuarded(void* context, A_long threadIndex, A_long row) {
  const auto* ctx = static_cast<const GrainPassContext*>(context);
  if (!ctx || !ctx->cleaner) return PF_Err_BAD_CALLBACK_PARAM;
  RunGrainPassRow(*ctx->cleaner, ctx->pass, row);
  return PollAbort(ctx->inData, threadIndex);
}

}  // namespace

PF_Err RenderRow(void* context, A_long threadIndex, A_long row, A_long /*rowCount*/) {
  return RunGuarded([&] { return RenderRowGuarded(context, threadIndex, row); });
}

RowRenderSharedPtr ShareRowRender(RowRenderContext& context) {
  context.shared = nullptr;
  RowRenderJob job = context;
  if (context.outputWorld != nullptr)
    job.output = OutputRowsOf(*context.outputWorld, context.outputDepth);
  // Bounded, so that a machine that reports an absurd count is not asked
  // for that many sets of buffers.
  constexpr unsigned kMostThreads = 1024;
  const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
  RowRenderSharedPtr shared = MakeRowRenderShared(job, static_cast<int>(processors));
  context.shared = shared.get();
  return shared;
}

PF_Err GrainPassRow(void* context, A_long threadIndex, A_long row, A_long /*rowCount*/) {
  return RunGuarded([&] { return GrainPassRowGuarded(context, threadIndex, row); });
}

PF_Err RunGrainCleaner(GrainCleaner& cleaner, UvSource& uv, const MapSettings& settings,
                       int grainRadius, int outputOriginX, int outputOriginY, int outputWidth,
                       int outputHeight, PF_InData* inData, PF_OutData* outData) {
  const GrainPlan plan = PlanGrainCleaner(cleaner, uv, settings, grainRadius, outputOriginX,
                                          outputOriginY, outputWidth, outputHeight);
  if (plan == GrainPlan::NothingToClean) return PF_Err_NONE;
  PF_Err err = plan == GrainPlan::Ready ? PF_Err_NONE : HostError(CoreStatus::OutOfMemory);

  // Acquired even when the arrays could not be had, as every render does;
  // a missing suite throws, and the cleaner's owner frees the arrays.
  SuiteScope<PF_Iterate8Suite2> iterate(inData, kPFIterate8Suite, kPFIterate8SuiteVersion2,
                                        outData);
  // An out-of-memory plan arrives here with err already set, so no pass touches the arrays.
  for (int32_t pass = 0; pass < kGrainPassCount && err == PF_Err_NONE; ++pass) {
    if (!iterate.Get()->iterate_generic) {
      err = PF_Err_INVALID_CALLBACK;
      break;
    }
    GrainPassContext context{inData, &cleaner, pass};
    err = iterate.Get()->iterate_generic(GrainPassRowCount(cleaner, pass), &context, GrainPassRow);
  }
  // After a cancel the clean arrays may be half written, so uv must not be switched to them.
  if (err != PF_Err_NONE) return err;

  UseCleanedUv(cleaner, uv);
  return PF_Err_NONE;
}

int PyramidBandRows(int width) {
  if (width < 1) return kPyramidBandTexels;
  // Rounds up, so a band holds at least kPyramidBandTexels texels: width 1000 gives (4096 + 999) /
  // 1000 = 5 rows, width 5000 gives 1.
  return static_cast<int>(std::max<int64_t>(1, (int64_t{kPyramidBandTexels} + width - 1) / width));
}

PF_Err BuildMipPyramidOnRows(MipPyramid& pyramid, const TextureSource& texture, PF_InData* inData,
                             PF_OutData* outData) {
  PF_Err err = HostError(AllocateMipPyramid(pyramid, texture));
  if (err != PF_Err_NONE) return err;
  try {
    SuiteScope<PF_Iterate8Suite2> iterate(inData, kPFIterate8Suite, kPFIterate8SuiteVersion2,
                                          outData);
    if (!iterate.Get()->iterate_generic) err = PF_Err_INVALID_CALLBACK;
    // Each level reads the one below it, so the levels run one after another.
    for (size_t k = 0; k < pyramid.levels.size() && err == PF_Err_NONE; ++k) {
      const MipLevel& level = pyramid.levels[k];
      const int number = static_cast<int>(k) + 1;
      // A 64 by 64 level has 4096 texels, under 8192, and is reduced here without an abort poll;
      // 128 by 64 is just enough to be handed out.
      if (int64_t{level.width} * level.height < kPyramidHandOutTexels) {
        ReduceMipRows(pyramid, texture.pixels, number, 0, level.height);
        continue;
      }
      PyramidLevelContext context{inData, &pyramid, &texture.pixels, number,
                                  PyramidBandRows(level.width)};
      // Rounds up to keep a short last band: 512 rows in bands of 5 give (512 + 4) / 5 = 103
      // bands, the last starting at row 510 with 2 rows left.
      const A_long bands =
          static_cast<A_long>((int64_t{level.height} + context.bandRows - 1) / context.bandRows);
      err = iterate.Get()->iterate_generic(bands, &context, PyramidBand);
    }
  } catch (...) {
    // The caller owns the pyramid and would otherwise be left holding levels that were never
    // reduced.
    pyramid = MipPyramid{};
    throw;
  }
  if (err != PF_Err_NONE) pyramid = MipPyramid{};
  return err;
}
