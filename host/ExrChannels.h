// The U, V and mask channels of the input layer's auxiliary channels (such as
// an OpenEXR file's), found by name, checked out as floats and checked back in.
#pragma once

#include "core/Sources.h"
#include "api/AeApi.h"
#include "host/PreRender.h"

struct ExrChannelSlot {
  PF_ChannelRef channelRef{};
  PF_ChannelDesc channelDesc{};
  PF_ChannelChunk chunk{};
  bool found = false;
  bool checkedOut = false;  // must be checked in
};

// Slot 0 carries U, slot 1 V, slot 2 the coverage mask.
struct ExrChannelSet {
  ExrChannelSlot slots[3];
};

struct ExrCheckoutResult {
  PF_Err error = PF_Err_NONE;
  bool uvUnavailable = false;
};

void FindExrChannels(const PF_ChannelSuite1* suite, PF_ProgPtr effectRef, ExrChannelSet& set);
ExrCheckoutResult CheckoutExrChannels(const PF_ChannelSuite1* suite, const PF_InData* inData,
                                      ExrChannelSet& set);
void BuildExrUvSource(const ExrChannelSet& set, const PreRenderData* preRender, double downsampleX,
                      double downsampleY, UvSource& uv);
void CheckinExrChannels(const PF_ChannelSuite1* suite, PF_ProgPtr effectRef, ExrChannelSet& set,
                        PF_Err& renderError);

// True when a channel name (read within its 64-byte field) matches a slot's
// exact name; exposed for tests.
bool ExrNameEquals(const PF_ChannelDesc& desc, const char* name);
bool ExrNameEndsWith(const PF_ChannelDesc& desc, const char* suffix);
