// Auxiliary channel discovery against a host whose channel list, checkout
// results and check-in results are all fuzzed. Besides the sanitizers'
// checks it holds the module to its contract: the slots found are the ones
// the naming rules give, checked out only when all three are found, each
// checked-out chunk checked in exactly once, and the first error wins.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/PixelShader.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzWorlds.h"
#include "host/ExrChannels.h"

namespace {

struct FakeChannel {
  PF_Err error = PF_Err_NONE;
  PF_Boolean found = 1;
  PF_ChannelDesc desc{};
};

struct FakeChunk {
  PF_Err error = PF_Err_NONE;
  PF_ChannelChunk chunk{};
};

struct FakeChannelHost {
  PF_Err countError = PF_Err_NONE;
  A_long count = 0;
  std::vector<FakeChannel> channels;
  // Answers to the checkouts and check-ins, in call order.
  std::vector<FakeChunk> checkouts;
  std::vector<PF_Err> checkinErrors;
  size_t checkoutCalls = 0;
  size_t checkinCalls = 0;
  std::vector<int> checkedOut;  // per channel index: chunks out now
  std::vector<int> checkins;    // per channel index: check-ins made
  PF_ProgPtr effectRef = nullptr;
};

FakeChannelHost* g_host = nullptr;

// References carry the channel index in word 0 and a marker in word 1.
constexpr A_intptr_t kRefMarker = 0x5EF;

PF_ChannelRef RefFor(A_long index) {
  PF_ChannelRef ref{};
  ref.opaque[0] = index;
  ref.opaque[1] = kRefMarker;
  return ref;
}

// The channel a reference names; aborts on one the host never handed out.
size_t IndexOf(const PF_ChannelRef* ref) {
  FUZZ_CHECK(ref != nullptr && ref->opaque[1] == kRefMarker);
  FUZZ_CHECK(ref->opaque[0] >= 0 && static_cast<size_t>(ref->opaque[0]) < g_host->channels.size());
  return static_cast<size_t>(ref->opaque[0]);
}

PF_Err FakeCount(PF_ProgPtr effectRef, PF_ParamIndex param, A_long* count) {
  FUZZ_CHECK(effectRef == g_host->effectRef && param == 0);
  *count = g_host->count;
  return g_host->countError;
}

PF_Err FakeIndexed(PF_ProgPtr effectRef, PF_ParamIndex param, PF_ParamIndex index, PF_Boolean* found,
                   PF_ChannelRef* ref, PF_ChannelDesc* desc) {
  FUZZ_CHECK(effectRef == g_host->effectRef && param == 0);
  FUZZ_CHECK(index >= 0 && index < g_host->count);
  if (static_cast<size_t>(index) >= g_host->channels.size()) {
    *found = 0;
    return PF_Err_NONE;
  }
  const FakeChannel& c = g_host->channels[static_cast<size_t>(index)];
  *found = c.found;
  *ref = RefFor(index);
  *desc = c.desc;
  return c.error;
}

PF_Err FakeCheckout(PF_ProgPtr effectRef, PF_ChannelRefPtr ref, A_long, A_long, A_u_long,
                    PF_DataType dataType, PF_ChannelChunk* chunk) {
  FUZZ_CHECK(effectRef == g_host->effectRef && dataType == PF_DataType_FLOAT);
  const size_t index = IndexOf(ref);
  FUZZ_CHECK(g_host->checkoutCalls < g_host->checkouts.size());
  const FakeChunk& answer = g_host->checkouts[g_host->checkoutCalls++];
  if (answer.error != PF_Err_NONE) return answer.error;
  *chunk = answer.chunk;
  chunk->channel_ref = *ref;
  ++g_host->checkedOut[index];
  return PF_Err_NONE;
}

PF_Err FakeCheckin(PF_ProgPtr effectRef, PF_ChannelRefPtr ref, PF_ChannelChunk* chunk) {
  FUZZ_CHECK(effectRef == g_host->effectRef);
  const size_t index = IndexOf(ref);
  FUZZ_CHECK(g_host->checkedOut[index] > 0);
  FUZZ_CHECK(chunk != nullptr && IndexOf(&chunk->channel_ref) == index);
  --g_host->checkedOut[index];
  ++g_host->checkins[index];
  const size_t k = g_host->checkinCalls++;
  return k < g_host->checkinErrors.size() ? g_host->checkinErrors[k] : PF_Err_NONE;
}

PF_Err ReadError(FuzzInput& in) {
  switch (in.Byte() % 8) {
    case 0: return PF_Err_OUT_OF_MEMORY;
    case 1: return PF_Err_INTERNAL_STRUCT_DAMAGED;
    case 2: return in.I32();
    default: return PF_Err_NONE;
  }
}

// Names a host might give, and any 64 bytes with or without a terminating zero.
void ReadName(FuzzInput& in, char (&name)[PF_MAX_CHANNEL_NAME_LEN + 1]) {
  static const char* const kNames[] = {"R",      "G",      "B",       "uv.R",      "uv.G",
                                       "uv.B",   "uv.red", "uv.green", "uv.blue",  ".R",
                                       "x.R",    "r",      "uv.Red",  "beauty.R", "A"};
  std::memset(name, 0, sizeof name);
  const uint8_t b = in.Byte();
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  if (b < 2 * kCount) {
    std::strcpy(name, kNames[b % kCount]);
    // Sometimes with bytes after the terminating zero, which must not count.
    if (b >= kCount) in.Bytes(name + std::strlen(name) + 1, 4);
    return;
  }
  if (b < 200) {
    // A prefix of fuzzed bytes in front of a known suffix, filling the field
    // to the last byte when it is long, so no terminating zero is left.
    const size_t prefix = in.IntIn(0, PF_MAX_CHANNEL_NAME_LEN + 1);
    const char* suffix = kNames[in.Byte() % kCount];
    const size_t l = std::strlen(suffix);
    const size_t p = prefix + l > sizeof name ? sizeof name - l : prefix;
    in.Bytes(name, p);
    std::memcpy(name + p, suffix, l);
    return;
  }
  in.Bytes(name, sizeof name);
}

bool NameIs(const PF_ChannelDesc& d, const char* s) {
  size_t len = 0;
  while (len < sizeof d.name && d.name[len] != 0) ++len;
  return len == std::strlen(s) && std::memcmp(d.name, s, len) == 0;
}

bool NameEndsWith(const PF_ChannelDesc& d, const char* s) {
  size_t len = 0;
  while (len < sizeof d.name && d.name[len] != 0) ++len;
  const size_t l = std::strlen(s);
  return l < len && std::memcmp(d.name + len - l, s, l) == 0;
}

// The slot assignment the naming rules give, worked out independently:
// channel index per slot, -1 when none.
void ExpectedSlots(const FakeChannelHost& host, int (&slot)[3]) {
  static const char* const kExact[3] = {"R", "G", "B"};
  static const char* const kSuffix[3][2] = {{".R", ".red"}, {".G", ".green"}, {".B", ".blue"}};
  slot[0] = slot[1] = slot[2] = -1;
  if (host.countError != PF_Err_NONE) return;
  for (int pass = 1; pass <= 2; ++pass) {
    if (pass == 2 && slot[0] >= 0 && slot[1] >= 0 && slot[2] >= 0) return;
    for (A_long c = 0; c < host.count; ++c) {
      if (static_cast<size_t>(c) >= host.channels.size()) break;  // the rest are not found
      const FakeChannel& ch = host.channels[static_cast<size_t>(c)];
      if (ch.error != PF_Err_NONE || !ch.found || ch.desc.data_type == 0 || ch.desc.dimension != 1)
        continue;
      for (int s = 0; s < 3; ++s) {
        if (slot[s] >= 0) continue;
        const bool match = pass == 1 ? NameIs(ch.desc, kExact[s])
                                     : NameEndsWith(ch.desc, kSuffix[s][0]) ||
                                           NameEndsWith(ch.desc, kSuffix[s][1]);
        if (match) slot[s] = c;
      }
    }
  }
}

// A chunk as the host hands it: any geometry and type; when it has pixels,
// memory exactly as large as the geometry addresses.
FakeChunk ReadChunk(FuzzInput& in, FuzzMemory& memory, std::vector<PendingFill>& fills) {
  FakeChunk f;
  f.error = in.Byte() < 32 ? ReadError(in) : PF_Err_NONE;
  PF_ChannelChunk& c = f.chunk;
  const FuzzSize size = ReadViewSize(in, 16);
  c.widthL = size.width;
  c.heightL = size.height;
  const uint8_t dim = in.Byte();
  c.dimensionL = dim < 128 ? 1 : dim < 240 ? static_cast<int>(dim % 9) - 4 : in.I32();
  const int64_t stride = int64_t{c.dimensionL} * 4;
  // Rows packed from the pixel stride, unless that is too large to make rows of.
  const int64_t unit = stride > -1024 && stride < 1024 ? stride : 4;
  const int64_t columns = c.widthL > 0 && c.widthL <= 16 ? c.widthL : 1;
  switch (in.Byte() % 4) {
    case 0: c.row_bytesL = static_cast<A_long>(unit * columns); break;
    case 1: c.row_bytesL = static_cast<A_long>(-unit * columns); break;
    case 2: c.row_bytesL = static_cast<int16_t>(in.I32() & 0xffff); break;
    default: c.row_bytesL = c.heightL == 1 ? in.I32() : static_cast<int8_t>(in.Byte()); break;
  }
  c.data_type = in.Byte() < 224 ? PF_DataType_FLOAT : in.I32();
  // A single column or row whose other stride is outside this range is still fine;
  // a huge dimension with more than one column is not addressable here.
  const bool addressable = c.widthL > 0 && c.heightL > 0 && (c.widthL == 1 || (stride > -1024 && stride < 1024));
  if (addressable && in.Byte() != 255) {
    const ByteSpan span = AddressedSpan(c.widthL, c.heightL, stride, c.row_bytesL, 4);
    unsigned char* base = AllocateSpan(memory, span);
    c.dataPV = base;
    fills.push_back(PendingFill{base, span});
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FakeChannelHost host;
  g_host = &host;
  FuzzMemory memory;
  std::vector<PendingFill> fills;
  host.effectRef = reinterpret_cast<PF_ProgPtr>(static_cast<uintptr_t>(0x1000));

  host.countError = in.Byte() < 16 ? ReadError(in) : PF_Err_NONE;
  const size_t listed = in.IntIn(0, 12);
  host.channels.resize(listed);
  for (FakeChannel& c : host.channels) {
    c.error = in.Byte() < 24 ? ReadError(in) : PF_Err_NONE;
    c.found = in.Byte() < 16 ? 0 : 1;
    c.desc.channel_type = in.Byte() < 200 ? 0 : in.I32();
    ReadName(in, c.desc.name);
    c.desc.data_type = in.Byte() < 200 ? PF_DataType_FLOAT : in.Bool() ? 0 : in.I32();
    const uint8_t d = in.Byte();
    c.desc.dimension = d < 200 ? 1 : d < 240 ? static_cast<int>(d % 5) - 1 : in.I32();
  }
  // The count may say more channels than the host can describe, or fewer, or be negative.
  const uint8_t countKind = in.Byte();
  host.count = countKind < 200   ? static_cast<A_long>(listed)
               : countKind < 230 ? static_cast<A_long>(listed) + in.IntIn(-3, 20)
                                 : -(in.I32() & 0x7fffffff);
  host.checkedOut.assign(listed, 0);
  host.checkins.assign(listed, 0);
  for (int k = 0; k < 3; ++k) host.checkouts.push_back(ReadChunk(in, memory, fills));
  for (int k = 0; k < 3; ++k) host.checkinErrors.push_back(in.Byte() < 32 ? ReadError(in) : PF_Err_NONE);
  const PF_Err earlierError = in.Byte() < 32 ? ReadError(in) : PF_Err_NONE;

  const bool withPreRender = in.Bool();
  PreRenderData preRender{};
  preRender.inputRefWidth = in.Byte() < 200 ? in.IntIn(0, 20) : in.I32();
  preRender.inputRefHeight = in.Byte() < 200 ? in.IntIn(0, 20) : in.I32();
  const double downsampleX = in.Double(1.0);
  const double downsampleY = in.Double(1.0);
  MapSettings settings;
  settings.maskSource = static_cast<MaskSource>(in.EnumCode(3));
  settings.uvPremultiplied = in.Bool();
  settings.output = static_cast<OutputMode>(in.EnumCode(4));
  settings.samplesPerSide = in.IntIn(0, 3);
  struct Point {
    int x, y;
  };
  std::vector<Point> points(static_cast<size_t>(in.IntIn(0, 4)));
  for (Point& p : points) {
    p.x = in.Coord();
    p.y = in.Coord();
  }
  FillPending(in, fills);

  PF_ChannelSuite1 suite{FakeCount, FakeIndexed, FakeCheckout, FakeCheckin};
  PF_InData inData{};
  inData.effect_ref = host.effectRef;

  ExrChannelSet set;
  FindExrChannels(&suite, host.effectRef, set);
  int expected[3];
  ExpectedSlots(host, expected);
  for (int s = 0; s < 3; ++s) {
    const ExrChannelSlot& slot = set.slots[s];
    FUZZ_CHECK(slot.found == (expected[s] >= 0));
    FUZZ_CHECK(!slot.checkedOut);
    if (slot.found) {
      FUZZ_CHECK(IndexOf(&slot.channelRef) == static_cast<size_t>(expected[s]));
      FUZZ_CHECK(std::memcmp(&slot.channelDesc, &host.channels[static_cast<size_t>(expected[s])].desc,
                             sizeof slot.channelDesc) == 0);
    }
  }
  const bool allFound = expected[0] >= 0 && expected[1] >= 0 && expected[2] >= 0;

  const ExrCheckoutResult result = CheckoutExrChannels(&suite, &inData, set);
  // What the checkout should report: the first error, or an unusable chunk.
  PF_Err wantError = PF_Err_NONE;
  bool wantUnavailable = !allFound;
  size_t wantCalls = 0;
  if (allFound) {
    for (const FakeChunk& answer : host.checkouts) {
      ++wantCalls;
      if (answer.error != PF_Err_NONE) {
        wantError = answer.error;
        break;
      }
      if (answer.chunk.dataPV == nullptr || answer.chunk.data_type != PF_DataType_FLOAT) {
        wantUnavailable = true;
        break;
      }
    }
  }
  FUZZ_CHECK(result.error == wantError);
  FUZZ_CHECK(result.uvUnavailable == (wantError == PF_Err_NONE && wantUnavailable));
  FUZZ_CHECK(host.checkoutCalls == wantCalls);
  for (int s = 0; s < 3; ++s) {
    const ExrChannelSlot& slot = set.slots[s];
    FUZZ_CHECK(!slot.checkedOut || slot.found);
    if (slot.checkedOut) FUZZ_CHECK(host.checkedOut[IndexOf(&slot.channelRef)] > 0);
  }

  if (result.error == PF_Err_NONE && !result.uvUnavailable) {
    UvSource uv;
    BuildExrUvSource(set, withPreRender ? &preRender : nullptr, downsampleX, downsampleY, uv);
    const ChannelView* views[3] = {&uv.u, &uv.v, &uv.mask};
    for (int s = 0; s < 3; ++s) {
      const PF_ChannelChunk& c = set.slots[s].chunk;
      FUZZ_CHECK(views[s]->data == c.dataPV && views[s]->width == c.widthL && views[s]->height == c.heightL);
      FUZZ_CHECK(views[s]->pixelStride == int64_t{c.dimensionL} * 4 && views[s]->rowBytes == c.row_bytesL);
    }
    if (!withPreRender || preRender.inputRefWidth <= 0 || preRender.inputRefHeight <= 0)
      FUZZ_CHECK(uv.scaleX == 1.0 && uv.scaleY == 1.0);
    // Read the views the way the render does; every read stays inside the chunks.
    TextureSource texture;
    for (const Point& p : points) {
      const UvSample d = DecodeUvAt(uv, settings, p.x, p.y);
      FUZZ_CHECK(std::isfinite(d.uPremul) && std::isfinite(d.vPremul) && d.coverage >= 0.0f);
      (void)ShadePixel(uv, texture, settings, p.x, p.y);
    }
    for (int y = -1; y <= 2; ++y)
      for (int x = -1; x <= 2; ++x) (void)ShadePixel(uv, texture, settings, x, y);
  }

  // Every chunk out is checked in exactly once, and the first error wins.
  PF_Err renderError = earlierError != PF_Err_NONE ? earlierError : result.error;
  const PF_Err before = renderError;
  size_t out = 0;
  for (const ExrChannelSlot& slot : set.slots) out += slot.checkedOut ? 1 : 0;
  CheckinExrChannels(&suite, host.effectRef, set, renderError);
  FUZZ_CHECK(host.checkinCalls == out);
  for (size_t c = 0; c < listed; ++c) FUZZ_CHECK(host.checkedOut[c] == 0);
  for (const ExrChannelSlot& slot : set.slots) FUZZ_CHECK(!slot.checkedOut);
  PF_Err wantRender = before;
  for (size_t k = 0; k < out && wantRender == PF_Err_NONE; ++k) wantRender = host.checkinErrors[k];
  FUZZ_CHECK(renderError == wantRender);
  g_host = nullptr;
  return 0;
}
