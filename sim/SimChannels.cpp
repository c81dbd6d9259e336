// "PF AE Channel Suite": the named float channels of a layer, served at full
// resolution, with every chunk checkout and check-in in the books. A chunk's
// rows are longer than its samples (row bytes > width x sample size), and the
// chunk is the effect's to read only: check-in finds any byte it changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "sim/SimCall.h"
#include "sim/SimWorld.h"

namespace {

// Floats after every row of a chunk, holding the guard.
constexpr int64_t kChunkPadFloats = 4;
constexpr uint32_t kChunkGuardBits = 0x7FA5A5A5u;  // a signalling NaN

float ChunkGuard() {
  float f;
  std::memcpy(&f, &kChunkGuardBits, sizeof f);
  return f;
}

// A padded copy of the channel's values.
bool CopyIntoChunk(const SimChannel& channel, SimChunkMemory& memory) {
  const int64_t samples = int64_t{channel.width} * channel.dimension;
  memory.channel = &channel;
  memory.rowFloats = samples + kChunkPadFloats;
  try {
    memory.floats.assign(static_cast<size_t>(memory.rowFloats * channel.height), ChunkGuard());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t y = 0; y < channel.height; ++y) ChannelRow(channel, y, memory.floats.data() + y * memory.rowFloats);
  return true;
}

// Whether every byte of the chunk is as it was handed out.
bool ChunkUntouched(const SimChunkMemory& memory) {
  const SimChannel& channel = *memory.channel;
  const int64_t samples = int64_t{channel.width} * channel.dimension;
  for (int32_t y = 0; y < channel.height; ++y) {
    const float* row = memory.floats.data() + y * memory.rowFloats;
    if (!ChannelRowEquals(channel, y, row)) return false;
    for (int64_t i = samples; i < memory.rowFloats; ++i) {
      uint32_t bits;
      std::memcpy(&bits, row + i, sizeof bits);
      if (bits != kChunkGuardBits) return false;
    }
  }
  return true;
}

// What a channel reference holds: a tag, the layer parameter and the channel.
constexpr A_intptr_t kRefTag = 0x43484e4c;  // "CHNL"

const SimLayer* LayerOf(SimCall& call, PF_ParamIndex param, PF_Err& err) {
  return ChosenLayer(*call.host, param, err);
}

PF_Err GetLayerChannelCount(PF_ProgPtr effect_ref, PF_ParamIndex param_index, A_long* num_channels) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = HostGate(*call->host, "PF_GetLayerChannelCount")) return err;
  if (!num_channels) return PF_Err_BAD_CALLBACK_PARAM;
  *num_channels = 0;
  PF_Err err = PF_Err_NONE;
  const SimLayer* layer = LayerOf(*call, param_index, err);
  if (err != PF_Err_NONE) return err;
  if (layer) *num_channels = static_cast<A_long>(layer->channels.size());
  return PF_Err_NONE;
}

PF_Err GetLayerChannelIndexedRefAndDesc(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                        PF_ParamIndex channel_index, PF_Boolean* found,
                                        PF_ChannelRef* channel_ref, PF_ChannelDesc* channel_desc) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = HostGate(*call->host, "PF_GetLayerChannelIndexedRefAndDesc")) return err;
  if (!found || !channel_ref || !channel_desc) return PF_Err_BAD_CALLBACK_PARAM;
  *found = 0;
  PF_Err err = PF_Err_NONE;
  const SimLayer* layer = LayerOf(*call, param_index, err);
  if (err != PF_Err_NONE) return err;
  if (!layer || channel_index < 0 || static_cast<size_t>(channel_index) >= layer->channels.size())
    return PF_Err_NONE;
  const SimChannel& channel = layer->channels[static_cast<size_t>(channel_index)];
  std::memset(channel_ref, 0, sizeof *channel_ref);
  channel_ref->opaque[0] = kRefTag;
  channel_ref->opaque[1] = param_index;
  channel_ref->opaque[2] = channel_index;
  std::memset(channel_desc, 0, sizeof *channel_desc);
  channel_desc->channel_type = PF_ChannelType_UNKNOWN;
  // A name that fills the field is cut to it, with no terminating zero.
  std::memcpy(channel_desc->name, channel.name.data(),
              std::min(channel.name.size(), sizeof channel_desc->name));
  channel_desc->data_type = channel.descDataType;
  channel_desc->dimension = channel.dimension;
  *found = 1;
  return PF_Err_NONE;
}

// The channel a reference names, or null.
const SimChannel* ChannelOf(SimCall& call, const PF_ChannelRef* ref) {
  if (!ref || ref->opaque[0] != kRefTag) return nullptr;
  PF_Err err = PF_Err_NONE;
  const SimLayer* layer = LayerOf(call, static_cast<PF_ParamIndex>(ref->opaque[1]), err);
  const A_intptr_t index = ref->opaque[2];
  if (err != PF_Err_NONE || !layer || index < 0 || static_cast<size_t>(index) >= layer->channels.size())
    return nullptr;
  return &layer->channels[static_cast<size_t>(index)];
}

PF_Err CheckoutLayerChannel(PF_ProgPtr effect_ref, PF_ChannelRefPtr channel_ref, A_long what_time,
                            A_long duration, A_u_long time_scale, PF_DataType data_type,
                            PF_ChannelChunk* channel_chunk) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  if (const PF_Err err = HostGate(host, "PF_CheckoutLayerChannel")) return err;
  if (!channel_chunk) return PF_Err_BAD_CALLBACK_PARAM;
  // The channels hold one frame, the one being rendered: a checkout at any
  // other time would get another frame's values from a real host.
  const PF_InData& in = call->inData;
  if (what_time != in.current_time || duration != in.time_step || time_scale != in.time_scale) {
    RecordBookFault(host, "channel checkout at time " + std::to_string(what_time) + " step " +
                              std::to_string(duration) + " scale " + std::to_string(time_scale) +
                              ", not the frame's " + std::to_string(in.current_time) + " step " +
                              std::to_string(in.time_step) + " scale " + std::to_string(in.time_scale));
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const SimChannel* channel = ChannelOf(*call, channel_ref);
  // Channels hold floats, and this host converts to nothing else.
  if (!channel || data_type != PF_DataType_FLOAT) return PF_Err_BAD_CALLBACK_PARAM;
  // A channel whose values do not fill its size is never handed out.
  if (!ChannelValuesFit(*channel)) return PF_Err_BAD_CALLBACK_PARAM;
  SimChunkMemory memory;
  if (!CopyIntoChunk(*channel, memory)) return PF_Err_OUT_OF_MEMORY;
  std::memset(channel_chunk, 0, sizeof *channel_chunk);
  channel_chunk->channel_ref = *channel_ref;
  channel_chunk->widthL = channel->reportedWidth != 0 ? channel->reportedWidth : channel->width;
  channel_chunk->heightL = channel->reportedHeight != 0 ? channel->reportedHeight : channel->height;
  channel_chunk->dimensionL = channel->dimension;
  // At most (32768 x 4 + 4) x 4 bytes: fits.
  channel_chunk->row_bytesL = static_cast<A_long>(memory.rowFloats * 4);
  channel_chunk->data_type = channel->chunkDataType;
  channel_chunk->dataPV = channel->chunkWithoutData ? nullptr : memory.floats.data();
  std::lock_guard<std::mutex> lock(host.mutex);
  const long number = ++host.books.lastChunkNumber;
  host.chunkMemory[number] = std::move(memory);  // the floats stay where they are
  ++host.books.chunkCheckouts[channel->name];
  host.books.chunkCheckoutOrder.push_back(static_cast<long>(channel_ref->opaque[2]));
  host.books.outstandingChunks[number] = channel->name;
  // The handle carries the host's chunk number back at check-in.
  channel_chunk->dataH = reinterpret_cast<PF_Handle>(static_cast<A_intptr_t>(number));
  return PF_Err_NONE;
}

PF_Err CheckinLayerChannel(PF_ProgPtr effect_ref, PF_ChannelRefPtr /*channel_ref*/,
                           PF_ChannelChunk* channel_chunk) {
  SimCall* call = CallFromRef(effect_ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  SimHost& host = *call->host;
  bool known = false;
  std::string name;
  SimChunkMemory memory;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    const long number =
        channel_chunk ? static_cast<long>(reinterpret_cast<A_intptr_t>(channel_chunk->dataH)) : 0;
    const auto found = host.books.outstandingChunks.find(number);
    if (found != host.books.outstandingChunks.end()) {
      known = true;
      name = found->second;
      ++host.books.chunkCheckins[found->second];
      host.books.outstandingChunks.erase(found);
      const auto held = host.chunkMemory.find(number);
      if (held != host.chunkMemory.end()) {
        memory = std::move(held->second);
        host.chunkMemory.erase(held);
      }
    } else {
      host.books.faults.push_back("check-in of a channel chunk not checked out (checked in twice?)");
    }
  }
  // Compared outside the lock: chunks can be large.
  if (memory.channel && !ChunkUntouched(memory))
    RecordBookFault(host, "the effect wrote into the channel chunk of \"" + name + "\"");
  // The check-in above stands even when the call is made to fail.
  if (const PF_Err err = HostGate(host, "PF_CheckinLayerChannel")) return err;
  return known ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

}  // namespace

const PF_ChannelSuite1 kSimChannelSuite = {GetLayerChannelCount, GetLayerChannelIndexedRefAndDesc,
                                           CheckoutLayerChannel, CheckinLayerChannel};
