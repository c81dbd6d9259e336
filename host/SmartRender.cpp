// The render pass: parameters, layer worlds, pixel depth, UV and texture sources,
// pyramid, grain cleaning and the row render, then check-ins on every way out.
#include "host/SmartRender.h"

#include <exception>
#include <optional>
#include <vector>

#include "core/GrainCleaner.h"
#include "core/MapSettings.h"
#include "core/Sources.h"
#include "host/AlphaMask.h"
#include "host/CoreErrors.h"
#include "host/EffectSettings.h"
#include "host/ExrChannels.h"
#include "host/Params.h"
#include "host/PreRender.h"
#include "host/RowIteration.h"
#include "host/SuiteScope.h"

namespace {

// The parameters the render reads, in the order it checks them out.
constexpr ParamIndex kCheckoutOrder[] = {
    ParamUvSource,      ParamUvPremultiplied, ParamMaskFrom,     ParamMaskLevel,
    ParamVGoesUp,       ParamFlipU,           ParamUMin,         ParamUMax,
    ParamVMin,          ParamVMax,            ParamMoveX,        ParamMoveY,
    ParamScaleX,        ParamScaleY,          ParamRotation,     ParamOutsideTexture,
    ParamFilter,        ParamSamplesPerPixel, ParamCleanUvGrain, ParamGrainRadius,
    ParamOutput,        ParamMaskToAlpha,     ParamGlareAmount};

// marked[i] is true only while parameter i is checked out and still owed a check-in. defs is not
// cleared here; CheckoutParams clears the entries in kCheckoutOrder, so no other entry may be
// read.
struct CheckedOutParams {
  PF_ParamDef defs[ParamCount];
  bool marked[ParamCount] = {};
};

void CheckoutParams(PF_InData* inData, CheckedOutParams& params, PF_Err& renderError) {
  for (const ParamIndex index : kCheckoutOrder) {
    params.defs[index] = PF_ParamDef{};
    // After the first failure the loop goes on only to zero the remaining entries, and the
    // parameter that failed stays unmarked.
    if (renderError != PF_Err_NONE) continue;
    renderError = inData->inter.checkout_param(inData->effect_ref, index, inData->current_time,
                                               inData->time_step, inData->time_scale,
                                               &params.defs[index]);
    params.marked[index] = renderError == PF_Err_NONE;
  }
}

// Goes on past a failing check-in so that the rest still go back. Only the first error is kept,
// and an earlier render error wins over it.
void CheckinParams(PF_InData* inData, CheckedOutParams& params, PF_Err& renderError) {
  for (int index = 0; index < ParamCount; ++index) {
    if (!params.marked[index]) continue;
    params.marked[index] = false;
    const PF_Err err = inData->inter.checkin_param(inData->effect_ref, &params.defs[index]);
    if (err != PF_Err_NONE && renderError == PF_Err_NONE) renderError = err;
  }
}

// The settings, from the values checked out.
EffectSettings SettingsOf(const CheckedOutParams& params) {
  EffectParamValues values;
  for (const ParamIndex index : kCheckoutOrder) TakeParamValue(index, params.defs[index], values);
  return DeriveEffectSettings(values);
}

// Anything but the two deep formats falls to 8 bits, including PF_PixelFormat_INVALID, which
// r.format still holds when the format was never asked for.
PixelDepth DepthOfFormat(PF_PixelFormat format) {
  if (format == PF_PixelFormat_ARGB128) return PixelDepth::Float32;
  if (format == PF_PixelFormat_ARGB64) return PixelDepth::Bits16;
  return PixelDepth::Bits8;
}

// Half resolution, 1/2, gives 0.5. A zero denominator counts as full resolution.
double DownsampleFactor(const PF_RationalScale& scale) {
  if (scale.den == 0) return 1.0;
  return static_cast<double>(scale.num) / static_cast<double>(scale.den);
}

int BytesPerChannel(PixelDepth depth) {
  return depth == PixelDepth::Float32 ? 4 : depth == PixelDepth::Bits16 ? 2 : 1;
}

// A view on one channel (0 alpha, 1 red, 2 green, 3 blue) of an ARGB world.
// A world without data gives a view without pixels.
ChannelView WorldChannelView(const PF_EffectWorld& world, int channel, PixelDepth depth) {
  const int e = BytesPerChannel(depth);
  ChannelView view;
  // Channels lie side by side in a pixel: at 16 bits e is 2, so green starts at byte 4 and the
  // next pixel's green is 8 bytes on. Without the null test, a world without data would yield a
  // small non-null pointer.
  view.data = world.data ? static_cast<const unsigned char*>(world.data) + channel * e : nullptr;
  view.pixelStride = 4 * e;
  view.rowBytes = static_cast<int64_t>(world.rowbytes);
  view.width = world.width;
  view.height = world.height;
  view.originX = world.origin_x;
  view.originY = world.origin_y;
  view.depth = depth;
  return view;
}

// The view borrows the world's pixels and must not outlive them. Null data stays null, so callers
// test for it first.
PixelView WorldPixelView(const PF_EffectWorld& world, PixelDepth depth) {
  PixelView view;
  view.data = static_cast<const unsigned char*>(world.data);
  view.rowBytes = static_cast<int64_t>(world.rowbytes);
  view.width = world.width;
  view.height = world.height;
  view.originX = world.origin_x;
  view.originY = world.origin_y;
  view.depth = depth;
  return view;
}

struct LayerWorlds {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* texture = nullptr;
  PF_EffectWorld* glare = nullptr;
  PF_EffectWorld* output = nullptr;
};

void CheckoutWorlds(PF_InData* inData, PF_SmartRenderExtra* extra, const PreRenderData* preRender,
                    const EffectSettings& settings, LayerWorlds& worlds, PF_Err& renderError) {
  if (renderError != PF_Err_NONE) return;
  PF_SmartRenderCallbacks* cb = extra->cb;
  const bool mapped = settings.map.output == OutputMode::MappedTexture;
  renderError = cb->checkout_layer_pixels(inData->effect_ref, CheckoutInput, &worlds.input);
  if (renderError == PF_Err_NONE && mapped)
    renderError = cb->checkout_layer_pixels(inData->effect_ref, CheckoutTexture, &worlds.texture);
  if (renderError == PF_Err_NONE && preRender && preRender->glareActive && mapped)
    renderError = cb->checkout_layer_pixels(inData->effect_ref, CheckoutGlare, &worlds.glare);
  if (renderError == PF_Err_NONE) renderError = cb->checkout_output(inData->effect_ref, &worlds.output);
}

// Everything after the parameters and worlds are held: depth, UV and texture
// sources, pyramid, grain cleaning and the final row iteration.
struct RenderLocals {
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  PixelDepth depth = PixelDepth::Bits8;
  double downsampleX = 1.0;
  double downsampleY = 1.0;
  UvSource uv;
  ExrChannelSet channels;
  bool uvUnavailable = false;
  TextureSource texture;
  MipPyramid pyramid;
  GrainCleaner cleaner;
  PixelView glare;
  std::vector<float> alphaMask;  // the input's alpha on the channels' grid, when their scale is not 1
  // Optional because SuiteScope acquires in its constructor and may throw: it stays empty until
  // DrawFrame gets that far.
  std::optional<SuiteScope<PF_ChannelSuite1>> channelSuite;
};

void SetUvSource(PF_InData* inData, const PreRenderData* preRender, const EffectSettings& settings,
                 const LayerWorlds& worlds, RenderLocals& r, PF_Err& renderError) {
  if (settings.exrRoute) {
    const PF_ChannelSuite1* suite = r.channelSuite->Get();
    FindExrChannels(suite, inData->effect_ref, r.channels);
    const ExrCheckoutResult checkout = CheckoutExrChannels(suite, inData, r.channels);
    renderError = checkout.error;
    r.uvUnavailable = checkout.uvUnavailable;
    if (checkout.error == PF_Err_NONE && !checkout.uvUnavailable)
      BuildExrUvSource(r.channels, preRender, r.downsampleX, r.downsampleY, r.uv);
  } else if (!worlds.input) {
    r.uvUnavailable = true;
  } else {
    r.uvUnavailable = false;
    r.uv.u = WorldChannelView(*worlds.input, 1, r.depth);
    r.uv.v = WorldChannelView(*worlds.input, 2, r.depth);
    r.uv.mask = WorldChannelView(*worlds.input, 3, r.depth);
  }
  if (settings.map.maskSource == MaskSource::Alpha) {
    if (worlds.input) {
      // Read at the input-world pixel under each UV-source pixel, whatever
      // resolution the channels have.
      AlphaMaskReads reads;
      reads.outputX = worlds.output->origin_x;
      reads.outputY = worlds.output->origin_y;
      reads.outputWidth = worlds.output->width;
      reads.outputHeight = worlds.output->height;
      reads.cleanerReach = settings.cleanGrain ? GrainCleanerReach(settings.grainRadius) : 0;
      const PF_Err err = AlphaMaskOnUvGrid(WorldChannelView(*worlds.input, 0, r.depth), r.uv, reads,
                                           r.alphaMask, r.uv.mask);
      if (renderError == PF_Err_NONE) renderError = err;
    } else {
      r.uvUnavailable = true;
    }
  }
}

void SetTextureSource(const PreRenderData* preRender, const LayerWorlds& worlds, RenderLocals& r) {
  // A missing texture is not an error: r.texture is left as it was and the frame goes on.
  if (!worlds.texture || !worlds.texture->data) return;
  r.texture.pixels = WorldPixelView(*worlds.texture, r.depth);
  if (preRender) {
    // The reference size is scaled to the render's resolution: 4000 wide at half resolution gives
    // 2000. The world's own width may cover only part of the layer, so it serves just as the
    // fallback.
    r.texture.fullWidth = static_cast<double>(preRender->textureRefWidth) * r.downsampleX;
    r.texture.fullHeight = static_cast<double>(preRender->textureRefHeight) * r.downsampleY;
  } else {
    r.texture.fullWidth = static_cast<double>(worlds.texture->width);
    r.texture.fullHeight = static_cast<double>(worlds.texture->height);
  }
}

bool AnyChunkCheckedOut(const ExrChannelSet& set) {
  for (const ExrChannelSlot& slot : set.slots)
    if (slot.checkedOut) return true;
  return false;
}

bool AnyParamMarked(const CheckedOutParams& params) {
  for (const bool marked : params.marked)
    if (marked) return true;
  return false;
}

// Runs one clean-up call; the first exception it throws is kept in `pending`
// (unless one is already kept) so that the rest of the clean-up still runs.
template <typename Step>
void Shielded(std::exception_ptr& pending, Step&& step) {
  try {
    step();
  } catch (...) {
    // Keeps the exception alive past this block, so SmartRender can rethrow it once everything is
    // back.
    if (!pending) pending = std::current_exception();
  }
}

// Checks the chunks back in, frees the scratch memory, gives back the channel
// suite and checks the parameters in, on every way out. Each check-in clears
// its flag before calling the host, so the loops always progress.
void CleanUp(PF_InData* inData, CheckedOutParams& params, RenderLocals& r, PF_Err& renderError,
             std::exception_ptr& pending) {
  if (r.channelSuite) {
    // A throw from the host can cut the call short with chunks still out; the next turn takes up
    // those that are left.
    while (AnyChunkCheckedOut(r.channels)) {
      Shielded(pending, [&] {
        CheckinExrChannels(r.channelSuite->Get(), inData->effect_ref, r.channels, renderError);
      });
    }
  }
  r.cleaner = GrainCleaner{};
  r.pyramid = MipPyramid{};
  r.alphaMask = std::vector<float>{};
  r.texture.pyramid = nullptr;
  // Must follow the chunk check-ins, which call through this suite.
  Shielded(pending, [&] { r.channelSuite.reset(); });
  while (AnyParamMarked(params)) Shielded(pending, [&] { CheckinParams(inData, params, renderError); });
}

void DrawFrame(PF_InData* inData, PF_OutData* outData, const PreRenderData* preRender,
               const EffectSettings& settings, const LayerWorlds& worlds, RenderLocals& r,
               PF_Err& renderError) {
  if (renderError == PF_Err_NONE && worlds.output) {
    SuiteScope<PF_WorldSuite2> worldSuite(inData, kPFWorldSuite, kPFWorldSuiteVersion2, outData);
    renderError = worldSuite.Get()->PF_GetPixelFormat(worlds.output, &r.format);
  }
  r.depth = DepthOfFormat(r.format);
  r.downsampleX = DownsampleFactor(inData->downsample_x);
  r.downsampleY = DownsampleFactor(inData->downsample_y);
  if (renderError != PF_Err_NONE || !worlds.output) return;

  r.channelSuite.emplace(inData, kPFChannelSuite1, kPFChannelSuiteVersion1, outData);
  SetUvSource(inData, preRender, settings, worlds, r, renderError);
  SetTextureSource(preRender, worlds, r);

  if (renderError == PF_Err_NONE && r.texture.pixels.data && settings.map.filter == FilterMode::Mipmap &&
      settings.map.output == OutputMode::MappedTexture) {
    renderError = BuildMipPyramidOnRows(r.pyramid, r.texture, inData, outData);
    if (renderError == PF_Err_NONE) r.texture.pyramid = &r.pyramid;
  }

  if (renderError == PF_Err_NONE && !r.uvUnavailable && settings.cleanGrain &&
      settings.map.output != OutputMode::DiagnosticMask) {
    renderError = RunGrainCleaner(r.cleaner, r.uv, settings.map, settings.grainRadius,
                                  worlds.output->origin_x, worlds.output->origin_y,
                                  worlds.output->width, worlds.output->height, inData, outData);
  }

  if (renderError != PF_Err_NONE) return;
  if (worlds.glare && worlds.glare->data) r.glare = WorldPixelView(*worlds.glare, r.depth);
  RowRenderContext context;
  context.inData = inData;
  context.outputWorld = worlds.output;
  context.outputDepth = r.depth;
  context.uv = &r.uv;
  context.texture = &r.texture;
  context.settings = &settings.map;
  context.uvUnavailable = r.uvUnavailable;
  context.glareAmount = settings.glareAmount;
  context.glare = (r.glare.data && context.glareAmount > 0.0f) ? &r.glare : nullptr;
  // The sampler constants, the row kernel, the level table and each
  // thread's row buffers, made once for every row.
  const RowRenderSharedPtr shared = ShareRowRender(context);
  SuiteScope<PF_Iterate8Suite2> iterate(inData, kPFIterate8Suite, kPFIterate8SuiteVersion2, outData);
  renderError = iterate.Get()->iterate_generic(worlds.output->height, &context, RenderRow);
}

}  // namespace

PF_Err SmartRender(PF_InData* inData, PF_OutData* outData, PF_SmartRenderExtra* extra) {
  // Without its callbacks nothing can be checked out or back in: refused, as
  // the pre-render refuses.
  if (!inData || !extra || !extra->cb || !extra->cb->checkout_layer_pixels ||
      !extra->cb->checkout_output || !inData->inter.checkout_param || !inData->inter.checkin_param) {
    return PF_Err_INVALID_CALLBACK;
  }
  const PreRenderData* preRender =
      extra->input ? static_cast<const PreRenderData*>(extra->input->pre_render_data) : nullptr;
  PF_Err renderError = PF_Err_NONE;
  CheckedOutParams params;
  LayerWorlds worlds;
  RenderLocals locals;
  std::exception_ptr pending;
  try {
    CheckoutParams(inData, params, renderError);
    // Without every parameter the settings keep their initial values (and
    // nothing is drawn).
    EffectSettings settings;
    if (renderError == PF_Err_NONE) settings = SettingsOf(params);
    CheckoutWorlds(inData, extra, preRender, settings, worlds, renderError);
    DrawFrame(inData, outData, preRender, settings, worlds, locals, renderError);
  } catch (...) {
    // A refused suite (or a host callback that throws) still leaves the host
    // with nothing checked out: chunks and parameters go back before it leaves.
    pending = std::current_exception();
  }
  CleanUp(inData, params, locals, renderError, pending);
  if (pending) std::rethrow_exception(pending);
  return renderError;
}
