// The render's, the grain cleaner's and the pyramid's rows on the host's row
// iteration: the iterate_generic callbacks, their abort polls, and the
// acquisition of the iterate suite. The work on each row is the core's.
#pragma once

#include "api/AeApi.h"
#include "core/GrainCleaner.h"
#include "core/MapSettings.h"
#include "core/MipPyramid.h"
#include "core/RowWriter.h"
#include "core/Sources.h"

// The core's job with the host's output world; RenderRow points the job's
// output at the world for each row it is handed.
struct RowRenderContext : RowRenderJob {
  PF_InData* inData = nullptr;  // for the abort poll only
  PF_EffectWorld* outputWorld = nullptr;
  PixelDepth outputDepth = PixelDepth::Bits8;
};

// iterate_generic callback of the final render; refcon is a RowRenderContext.
// Writes the row (in thread threadIndex's buffers of context.shared), then
// (thread 0 only) polls the host's abort check.
PF_Err RenderRow(void* context, A_long threadIndex, A_long row, A_long rowCount);

// The render's shared record (MakeRowRenderShared) for the context's rows,
// set in context.shared, with row buffers for every thread index below the
// number of the machine's processors: the iterate suite does not say how
// many threads it runs, and hosts run one worker per processor at most (a
// row on a higher index makes its own buffers).
RowRenderSharedPtr ShareRowRender(RowRenderContext& context);

// The reference every row call of one grain pass receives.
struct GrainPassContext {
  PF_InData* inData = nullptr;  // for the abort check
  GrainCleaner* cleaner = nullptr;
  int32_t pass = 0;  // 0 fill, 1 median, 2 plane fit
};

// iterate_generic callback of all three grain passes; context is a GrainPassContext.
PF_Err GrainPassRow(void* context, A_long threadIndex, A_long row, A_long rowCount);

// Plans the region the output can reach, sizes and fills the arrays, runs the
// three passes on the host's row iteration and, on success, points uv.u and
// uv.v at cleanU and cleanV.
// Throws A_Err_MISSING_SUITE when the host's row iteration cannot be acquired,
// after setting the host's error flag and message in outData when it is given.
PF_Err RunGrainCleaner(GrainCleaner& cleaner, UvSource& uv, const MapSettings& settings,
                       int grainRadius, int outputOriginX, int outputOriginY, int outputWidth,
                       int outputHeight, PF_InData* inData, PF_OutData* outData = nullptr);

// Output texels of one band of pyramid rows handed out as one iteration, and
// the fewest texels a level needs to be handed out at all: smaller levels
// (the top of the pyramid) cost less on this thread than handing them out.
inline constexpr int kPyramidBandTexels = 4096;
inline constexpr int kPyramidHandOutTexels = 2 * kPyramidBandTexels;

// Rows of each band of a level `width` texels wide (at least 1).
int PyramidBandRows(int width);

// Allocates the pyramid of `texture`, then reduces it level by level, each
// level's bands of rows on the host's row iteration (the small levels on this
// thread). Thread 0 polls the abort check once per band. Out of memory is
// PF_Err_OUT_OF_MEMORY; a cancel or a host error ends the build and is
// returned. On any error the pyramid is left empty.
// Throws A_Err_MISSING_SUITE when the host's row iteration cannot be acquired,
// after setting the host's error flag and message in outData when it is given.
PF_Err BuildMipPyramidOnRows(MipPyramid& pyramid, const TextureSource& texture, PF_InData* inData,
                             PF_OutData* outData = nullptr);
