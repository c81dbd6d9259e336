// Finding, checking out and checking in the U, V and mask channels.
#include "host/ExrChannels.h"

#include <cmath>
#include <cstring>

namespace {

struct SlotNames {
  const char* exact;
  const char* suffixes[2];
};

// Indexed like ExrChannelSet::slots, so the row order makes red U, green V and blue the mask.
// Names are compared byte for byte: "r" or ".Red" does not match.
constexpr SlotNames kSlotNames[3] = {
    {"R", {".R", ".red"}},
    {"G", {".G", ".green"}},
    {"B", {".B", ".blue"}},
};

// The name's length within its field: a host that leaves no terminating zero
// must not make us read past the descriptor.
size_t NameLength(const PF_ChannelDesc& desc) {
  const void* end = std::memchr(desc.name, 0, sizeof desc.name);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - desc.name) : sizeof desc.name;
}

bool AllFound(const ExrChannelSet& set) {
  return set.slots[0].found && set.slots[1].found && set.slots[2].found;
}

}  // namespace

bool ExrNameEquals(const PF_ChannelDesc& desc, const char* name) {
  const size_t length = NameLength(desc);
  return length == std::strlen(name) && std::memcmp(desc.name, name, length) == 0;
}

// The suffix must be shorter than the name, so a bare ".R" is refused. For "beauty.R" the length
// is 8 and the two bytes from offset 6 are compared.
bool ExrNameEndsWith(const PF_ChannelDesc& desc, const char* suffix) {
  const size_t length = NameLength(desc);
  const size_t l = std::strlen(suffix);
  return l < length && std::memcmp(desc.name + (length - l), suffix, l) == 0;
}

// Reports no error: a failing call only leaves slots not found, which CheckoutExrChannels then
// turns into uvUnavailable.
void FindExrChannels(const PF_ChannelSuite1* suite, PF_ProgPtr effectRef, ExrChannelSet& set) {
  A_long count = 0;
  if (suite->PF_GetLayerChannelCount(effectRef, 0, &count) != PF_Err_NONE) return;

  // Two passes over all channels, so that an exact "R" listed after "diffuse.R" still takes the
  // slot.
  for (int pass = 1; pass <= 2; ++pass) {
    for (A_long c = 0; c < count; ++c) {
      PF_Boolean found = 0;
      PF_ChannelRef ref{};
      PF_ChannelDesc desc{};
      if (suite->PF_GetLayerChannelIndexedRefAndDesc(effectRef, 0, c, &found, &ref, &desc) !=
          PF_Err_NONE)
        continue;
      if (!found || desc.data_type == 0 || desc.dimension != 1) continue;
      for (int s = 0; s < 3; ++s) {
        ExrChannelSlot& slot = set.slots[s];
        // Within a pass the first match in the host's order wins, and the suffix pass cannot
        // replace an exact match.
        if (slot.found) continue;
        const bool match = pass == 1 ? ExrNameEquals(desc, kSlotNames[s].exact)
                                     : (ExrNameEndsWith(desc, kSlotNames[s].suffixes[0]) ||
                                        ExrNameEndsWith(desc, kSlotNames[s].suffixes[1]));
        if (match) {
          slot.channelRef = ref;
          slot.channelDesc = desc;
          slot.found = true;
        }
      }
    }
    if (AllFound(set)) return;
  }
}

// When this stops early, with an error or with uvUnavailable, the slots checked out so far stay
// marked, so CheckinExrChannels has to run whatever the result.
ExrCheckoutResult CheckoutExrChannels(const PF_ChannelSuite1* suite, const PF_InData* inData,
                                      ExrChannelSet& set) {
  if (!AllFound(set)) return {PF_Err_NONE, true};
  for (ExrChannelSlot& slot : set.slots) {
    slot.chunk = PF_ChannelChunk{};
    const PF_Err err = suite->PF_CheckoutLayerChannel(
        inData->effect_ref, &slot.channelRef, inData->current_time, inData->time_step,
        inData->time_scale, PF_DataType_FLOAT, &slot.chunk);
    slot.checkedOut = err == PF_Err_NONE;
    if (err != PF_Err_NONE) return {err, false};
    // The checkout itself succeeded here, so the slot keeps its mark and is still owed a check-in.
    if (!slot.chunk.dataPV || slot.chunk.data_type != PF_DataType_FLOAT) return {PF_Err_NONE, true};
  }
  return {PF_Err_NONE, false};
}

namespace {

ChannelView ChunkView(const PF_ChannelChunk& chunk) {
  ChannelView view;
  view.data = static_cast<const unsigned char*>(chunk.dataPV);
  // Stride in bytes: dimensionL values of 4 bytes each. The row step is the host's own, so padded
  // rows are followed correctly.
  view.pixelStride = static_cast<int64_t>(chunk.dimensionL) * 4;
  view.rowBytes = static_cast<int64_t>(chunk.row_bytesL);
  view.width = chunk.widthL;
  view.height = chunk.heightL;
  view.originX = 0;
  view.originY = 0;
  view.depth = PixelDepth::Float32;
  return view;
}

}  // namespace

// The views point into the chunks' memory and must not be read after CheckinExrChannels.
void BuildExrUvSource(const ExrChannelSet& set, const PreRenderData* preRender, double downsampleX,
                      double downsampleY, UvSource& uv) {
  uv.u = ChunkView(set.slots[0].chunk);
  uv.v = ChunkView(set.slots[1].chunk);
  uv.mask = ChunkView(set.slots[2].chunk);
  if (preRender && preRender->inputRefWidth > 0 && preRender->inputRefHeight > 0) {
    // Channel pixels per render pixel: a channel 1920 wide on a layer 1920 wide, rendered at a
    // downsample of 0.5, gives 1920 / (1920 * 0.5) = 2. The U channel's size stands for all three.
    uv.scaleX = static_cast<double>(set.slots[0].chunk.widthL) /
                (static_cast<double>(preRender->inputRefWidth) * downsampleX);
    uv.scaleY = static_cast<double>(set.slots[0].chunk.heightL) /
                (static_cast<double>(preRender->inputRefHeight) * downsampleY);
    // AlphaMaskOnUvGrid tests for exactly 1.0, so rounding residue is snapped away to let equal
    // grids share the alpha view.
    if (std::fabs(uv.scaleX - 1.0) < 1e-6) uv.scaleX = 1.0;
    if (std::fabs(uv.scaleY - 1.0) < 1e-6) uv.scaleY = 1.0;
  }
}

void CheckinExrChannels(const PF_ChannelSuite1* suite, PF_ProgPtr effectRef, ExrChannelSet& set,
                        PF_Err& renderError) {
  for (ExrChannelSlot& slot : set.slots) {
    if (!slot.checkedOut) continue;
    // Cleared first: a check-in that throws must not be repeated by the clean-up
    // that runs on the way out.
    slot.checkedOut = false;
    const PF_Err err = suite->PF_CheckinLayerChannel(effectRef, &slot.channelRef, &slot.chunk);
    // Keeps the first error, including one the render already had, while the remaining slots are
    // still checked in.
    if (err != PF_Err_NONE && renderError == PF_Err_NONE) renderError = err;
  }
}
