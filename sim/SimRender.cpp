// The smart-render callbacks and "PF World Suite": layer pixels as the
// pre-render asked for them, the output world and its pixel format.
#include "sim/SimRender.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <tuple>

#include "sim/SimCall.h"

namespace {

A_long Moved(A_long v, int64_t by) {
  return static_cast<A_long>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
}

// The last successful request of the pre-render under this checkout ID.
const SimLayerRequest* RequestOf(const SimPreRenderOutcome& preRender, A_long checkoutId) {
  const SimLayerRequest* found = nullptr;
  for (const SimLayerRequest& r : preRender.requests)
    if (r.checkoutId == checkoutId && r.err == PF_Err_NONE) found = &r;
  return found;
}

// The cache's world for these settings, made now if it has none.
std::shared_ptr<const SimLayerWorld> FindOrMakeWorld(SimHost& host, SimWorldCache& cache, const SimLayer& layer,
                                                     const PF_LRect& rect, const PF_RationalScale& sx,
                                                     const PF_RationalScale& sy, int depth) {
  // A float layer is its own world: nothing to make, nothing to keep.
  if (IsLayersOwnWorld(layer, rect, sx, sy, depth)) return layer.world;
  for (SimWorldCache::Entry& e : cache.entries) {
    if (e.layer == &layer && e.depth == depth && e.rect.left == rect.left && e.rect.top == rect.top &&
        e.rect.right == rect.right && e.rect.bottom == rect.bottom && e.sx.num == sx.num &&
        e.sx.den == sx.den && e.sy.num == sy.num && e.sy.den == sy.den) {
      e.lastRender = cache.renders;
      return e.world;
    }
  }
  auto world = std::make_shared<SimLayerWorld>();
  // Made on the host's row threads, unless the effect asks from inside a row.
  MakeLayerWorld(layer, rect, sx, sy, depth, *world, InsideRowIteration() ? nullptr : host.pool.get(),
                 host.blocks);
  SimWorldCache::Entry entry;
  entry.layer = &layer;
  entry.rect = rect;
  entry.depth = depth;
  entry.sx = sx;
  entry.sy = sy;
  entry.world = world;
  entry.lastRender = cache.renders;
  cache.entries.push_back(std::move(entry));
  ++cache.conversions;
  return world;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call || !call->render) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  SimRenderState& render = *call->render;
  SimPixelCheckout record;
  record.checkoutId = checkout_id;
  struct Recorder {  // every call is recorded, whichever way it ends
    std::vector<SimPixelCheckout>& list;
    SimPixelCheckout& record;
    ~Recorder() { list.push_back(record); }
  } recorder{render.checkouts, record};

  record.err = HostGate(host, "checkout_layer_pixels");
  if (record.err != PF_Err_NONE) return record.err;
  if (!pixels) return record.err = PF_Err_BAD_CALLBACK_PARAM;
  *pixels = nullptr;
  // Only what the pre-render asked for can be had.
  const SimLayerRequest* request = RequestOf(*render.preRender, checkout_id);
  if (!request) return record.err = PF_Err_BAD_CALLBACK_PARAM;
  const SimLayer* layer = ChosenLayer(host, request->index, record.err);
  if (record.err != PF_Err_NONE) return record.err;
  if (!layer || host.renderHooks.nullWorlds.count(checkout_id)) {
    record.nullWorld = true;
    return PF_Err_NONE;
  }
  // Pixels that do not cover the layer's size are never read.
  if (!LayerPixelsFit(*layer)) return record.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  const PF_InData& in = call->inData;
  // A shifted layer lies at (dx, dy): the request is taken back to the
  // layer's own coordinates, and the world handed out is moved there.
  A_long dx = 0, dy = 0;
  const auto shift = host.renderHooks.worldOriginShifts.find(checkout_id);
  if (shift != host.renderHooks.worldOriginShifts.end()) std::tie(dx, dy) = shift->second;
  const PF_LRect& asked = request->request.rect;
  const PF_LRect rect =
      ClipRect(PF_LRect{Moved(asked.left, -int64_t{dx}), Moved(asked.top, -int64_t{dy}),
                        Moved(asked.right, -int64_t{dx}), Moved(asked.bottom, -int64_t{dy})},
               ScaledExtent(*layer, in.downsample_x, in.downsample_y));
  // This host does not hand out worlds larger than its layers can be.
  if (int64_t{rect.right} - rect.left > kMaxLayerSide || int64_t{rect.bottom} - rect.top > kMaxLayerSide)
    return record.err = PF_Err_OUT_OF_MEMORY;
  auto checkout = std::make_unique<SimLayerCheckout>();
  try {
    checkout->pixels = FindOrMakeWorld(host, *render.cache, *layer, rect, in.downsample_x, in.downsample_y,
                                       render.depth);
    checkout->world = checkout->pixels->world;
    if (!host.renderHooks.layerLayout.Plain()) {
      checkout->laidOut = std::make_unique<SimLaidOutPages>();
      LayOutWorld(checkout->pixels->world, checkout->pixels->depth, host.renderHooks.layerLayout,
                  *checkout->laidOut, checkout->world);
    }
    render.layerWorlds.reserve(render.layerWorlds.size() + 1);
  } catch (const std::bad_alloc&) {
    return record.err = PF_Err_OUT_OF_MEMORY;
  }
  checkout->depth = checkout->pixels->depth;
  if (host.renderHooks.worldsWithoutData.count(checkout_id)) checkout->world.data = nullptr;
  checkout->world.origin_x = Moved(checkout->world.origin_x, dx);
  checkout->world.origin_y = Moved(checkout->world.origin_y, dy);
  *pixels = &checkout->world;
  render.layerWorlds.push_back(std::move(checkout));
  return PF_Err_NONE;
}

PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long /*checkout_id*/) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call || !call->render) return PF_Err_BAD_CALLBACK_PARAM;
  return HostGate(*call->host, "checkin_layer_pixels");
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call || !call->render) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  SimRenderState& render = *call->render;
  if (const PF_Err err = HostGate(host, "checkout_output")) return err;
  if (!output) return PF_Err_BAD_CALLBACK_PARAM;
  *output = nullptr;
  const PF_LRect& rect = render.preRender->output.result_rect;
  // This host does not hand out outputs larger than its layers.
  if (int64_t{rect.right} - rect.left > kMaxLayerSide || int64_t{rect.bottom} - rect.top > kMaxLayerSide)
    return PF_Err_OUT_OF_MEMORY;
  ++render.outputCheckouts;
  if (host.renderHooks.nullOutput) return PF_Err_NONE;
  if (!render.output) {  // the same world however often it is asked for
    try {
      auto world = std::make_unique<SimWorld>();
      MakeOutputWorld(render.preRender->output.result_rect, render.depth, *world,
                      InsideRowIteration() ? nullptr : host.pool.get(), host.blocks);
      render.output = std::move(world);
    } catch (const std::bad_alloc&) {
      return PF_Err_OUT_OF_MEMORY;
    }
  }
  *output = &render.output->world;
  return PF_Err_NONE;
}

// The world's depth, if the host handed it out in this render.
bool DepthOfWorld(const SimRenderState& render, const PF_EffectWorld* world, int& depth) {
  if (render.output && world == &render.output->world) {
    depth = render.output->depth;
    return true;
  }
  for (const auto& w : render.layerWorlds) {
    if (world == &w->world) {
      depth = w->depth;
      return true;
    }
  }
  return false;
}

PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* pixel_format) {
  SimCall* call = CurrentCall();
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "PF_GetPixelFormat")) return err;
  if (!world || !pixel_format || !call->render) return PF_Err_BAD_CALLBACK_PARAM;
  ++call->render->formatQueries;
  int depth = 8;
  if (!DepthOfWorld(*call->render, world, depth)) return PF_Err_BAD_CALLBACK_PARAM;
  *pixel_format = host.renderHooks.pixelFormat != 0 ? host.renderHooks.pixelFormat
                                                    : PixelFormatOfDepth(depth);
  return PF_Err_NONE;
}

}  // namespace

const PF_SmartRenderCallbacks kSimRenderCallbacks = {CheckoutLayerPixels, CheckinLayerPixels,
                                                     CheckoutOutput};
const PF_WorldSuite2 kSimWorldSuite = {GetPixelFormat};

SimRenderOutcome RunRender(SimHost& host, const SimPreRenderOutcome& preRender, SimWorldCache* cache) {
  SimRenderOutcome outcome;
  std::memset(&outcome.outData, 0, sizeof(outcome.outData));
  if (!CommandAllowed(host, PF_Cmd_SMART_RENDER)) {
    outcome.err = PF_Err_INVALID_CALLBACK;
    return outcome;
  }
  SimWorldCache ownCache;
  SimRenderState render;
  render.preRender = &preRender;
  render.depth = NormalDepth(host.settings.bitDepth);
  render.cache = cache ? cache : &ownCache;
  ++render.cache->renders;

  PF_SmartRenderInput input{};
  input.output_request = preRender.request;
  input.bitdepth = static_cast<A_short>(render.depth);
  input.pre_render_data = preRender.output.pre_render_data;
  PF_SmartRenderCallbacks callbacks = kSimRenderCallbacks;
  PF_SmartRenderExtra extra{&input, &callbacks};

  SimCall call;
  PrepareCall(host, call);
  call.render = &render;
  {
    CurrentCallScope scope(&call);
    try {
      outcome.err = host.effectMain(PF_Cmd_SMART_RENDER, &call.inData, &outcome.outData, nullptr,
                                    nullptr, &extra);
    } catch (...) {
      RecordBookFault(host, "an exception left EffectMain for the render");
      outcome.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
  }
  if (render.output && !RowPaddingIntact(*render.output))
    RecordBookFault(host, "the render wrote past the rows of the output world");
  // A render that succeeds has written every pixel of the world it was given.
  // Only at 16 bits is the pattern a value no effect may write (above 32768);
  // at the other depths it shows in the pixels themselves.
  if (outcome.err == PF_Err_NONE && render.output && render.output->depth == 16) {
    const int64_t unwritten = UnwrittenPixels(*render.output, InsideRowIteration() ? nullptr : host.pool.get());
    if (unwritten > 0) {
      RecordBookFault(host, "the render succeeded but left " + std::to_string(unwritten) + " of " +
                                std::to_string(int64_t{render.output->world.width} * render.output->world.height) +
                                " output pixels unwritten");
    }
  }
  // What this render did not ask for, the next one is not expected to either.
  const uint64_t current = render.cache->renders;
  auto& entries = render.cache->entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [current](const SimWorldCache::Entry& e) { return e.lastRender != current; }),
                entries.end());
  outcome.checkouts = std::move(render.checkouts);
  outcome.outputCheckouts = render.outputCheckouts;
  outcome.formatQueries = render.formatQueries;
  outcome.output = std::move(render.output);
  return outcome;
}
