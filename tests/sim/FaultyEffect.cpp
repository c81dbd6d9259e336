// A small effect module that makes one chosen mistake, for the simulated
// host's own tests: every rule the host enforces is shown reporting or
// refusing the mistake it is there for. Without a mistake chosen it is a
// plain, well-behaved smart-render effect that fills its output with one
// colour. Built for these tests only; it is never installed.
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "api/AeApi.h"

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so FaultyModule can find them by plain strings
// such as "VelundFaultyChoose".
#define FAULTY_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps these symbols in the dynamic table even when the module is built with
// hidden visibility.
#define FAULTY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Stays set across commands until VelundFaultyChoose replaces it, so one choice covers setup and
// rendering alike.
std::string gFault;  // the one mistake to make; "" for none
long gCommands[PF_Cmd_NUM_CMDS] = {};

// The match is exact: a misspelt name matches nothing and leaves the effect behaving well, without
// any error.
bool Makes(const char* fault) { return gFault == fault; }

const A_u_char* Text(const char* s) { return reinterpret_cast<const A_u_char*>(s); }

// The flags set first equal kFaultyFlags and kFaultyFlags2 in FaultyModule.h, the defaults for the
// PiPL. Change both together, or a module with no mistake chosen would disagree with its PiPL.
PF_Err GlobalSetup(PF_OutData* out) {
  out->my_version = PF_VERSION(1, 0, 0, PF_Stage_DEVELOP, 1);
  out->out_flags = PF_OutFlag_DEEP_COLOR_AWARE;
  out->out_flags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;
  if (Makes("flags-disagree-with-pipl")) out->out_flags2 |= PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
  if (Makes("declares-nothing")) out->out_flags = out->out_flags2 = 0;
  if (Makes("declares-8-bit-only")) {
    out->out_flags = 0;
    out->out_flags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER;
  }
  return PF_Err_NONE;
}

// Adds four parameters with disk ids 1 to 4. Each mistake spoils a single field, so a report from
// the host can be traced to one cause.
PF_Err ParamsSetup(PF_InData* in, PF_OutData* out) {
  PF_ParamDef popup{}, slider{}, level{}, box{};
  popup.param_type = PF_Param_POPUP;
  std::strcpy(popup.name, "Mode");
  popup.uu.id = 1;
  // The names string holds two choices, so a count of 3 promises one that has no name.
  popup.u.pd.num_choices = Makes("popup-count") ? 3 : 2;
  popup.u.pd.dephault = popup.u.pd.value = 1;
  popup.u.pd.u.namesptr = "Plain|Fancy";

  slider.param_type = PF_Param_SLIDER;
  std::strcpy(slider.name, "Amount");
  // Id 1 already belongs to the popup.
  slider.uu.id = Makes("duplicate-disk-id") ? 1 : 2;
  slider.u.sd.valid_min = 0;
  slider.u.sd.valid_max = 100;
  slider.u.sd.slider_min = 0;
  slider.u.sd.slider_max = 100;
  // 150 lies above the valid maximum of 100; 50 is within it.
  slider.u.sd.dephault = slider.u.sd.value = Makes("slider-default-above-range") ? 150 : 50;

  level.param_type = PF_Param_FLOAT_SLIDER;
  std::strcpy(level.name, "Level");
  level.uu.id = 3;
  level.u.fs_d.valid_min = 0.0f;
  level.u.fs_d.valid_max = 10.0f;
  // The slider would start at -1 while the valid range starts at 0.
  level.u.fs_d.slider_min = Makes("float-slider-below-valid") ? -1.0f : 0.0f;
  level.u.fs_d.slider_max = 1.0f;
  level.u.fs_d.dephault = 0.5f;
  level.u.fs_d.value = 0.5;

  box.param_type = PF_Param_CHECKBOX;
  if (Makes("name-fills-its-field"))
    std::memset(box.name, 'n', sizeof box.name);  // no room left for the terminating zero
  else
    std::strcpy(box.name, "Enabled");
  box.uu.id = 4;
  box.u.bd.u.nameptr = "On";

  // Index -1 appends, so the order of this list is the parameter order. The first refusal ends the
  // setup and is returned.
  for (PF_ParamDef* def : {&popup, &slider, &level, &box}) {
    if (const PF_Err err = in->inter.add_param(in->effect_ref, -1, def)) return err;
  }
  // The four added here plus the input layer, which is parameter 0.
  out->num_params = 5;
  return PF_Err_NONE;
}

// Checks out the input under id 0, the same id Render passes to fetch its pixels, and hands the
// input's rectangles on as the output's own.
PF_Err PreRender(PF_InData* in, PF_PreRenderExtra* extra) {
  const PF_RenderRequest request = extra->input->output_request;
  PF_CheckoutResult result{};
  PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &request, in->current_time, in->time_step,
                                         in->time_scale, &result);
  if (err != PF_Err_NONE) return err;
  // The second checkout differs in nothing, id included. A host that refuses it has its error
  // passed on; otherwise its result is dropped.
  if (Makes("reuses-checkout-id")) {
    PF_CheckoutResult again{};
    err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &request, in->current_time, in->time_step,
                                    in->time_scale, &again);
    if (err != PF_Err_NONE) return err;
  }
  extra->output->result_rect = result.result_rect;
  extra->output->max_result_rect = result.max_result_rect;
  return PF_Err_NONE;
}

// Reads or writes the first auxiliary channel of the input, as the chosen
// mistake says; the value read lands in `read`.
PF_Err TouchChannel(PF_InData* in, float& read) {
  const void* acquired = nullptr;
  if (in->pica_basicP->AcquireSuite(kPFChannelSuite1, kPFChannelSuiteVersion1, &acquired) != A_Err_NONE)
    return A_Err_MISSING_SUITE;
  const auto* suite = static_cast<const PF_ChannelSuite1*>(acquired);
  PF_Boolean found = 0;
  PF_ChannelRef ref{};
  PF_ChannelDesc desc{};
  PF_ChannelChunk chunk{};
  PF_Err err = suite->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, 0, &found, &ref, &desc);
  if (err == PF_Err_NONE && found) {
    // The next frame's channel instead of this one's.
    const A_long time = Makes("checks-out-a-channel-at-another-time") ? in->current_time + in->time_step
                                                                       : in->current_time;
    err = suite->PF_CheckoutLayerChannel(in->effect_ref, &ref, time, in->time_step, in->time_scale,
                                         PF_DataType_FLOAT, &chunk);
    if (err == PF_Err_NONE) {
      auto* data = static_cast<unsigned char*>(chunk.dataPV);
      if (Makes("writes-into-a-chunk")) {
        const float v = 42.0f;
        std::memcpy(data, &v, sizeof v);
      }
      // Row 1 taken as starting right after row 0's samples: wrong where rows are padded.
      if (Makes("reads-chunk-rows-by-width"))
        std::memcpy(&read, data + static_cast<size_t>(chunk.widthL) * 4, sizeof read);
      err = suite->PF_CheckinLayerChannel(in->effect_ref, &ref, &chunk);
    }
  }
  in->pica_basicP->ReleaseSuite(kPFChannelSuite1, kPFChannelSuiteVersion1);
  return err;
}

// Expects v in 0 to 1, as nothing clamps it. 0.5 becomes 16384 at two bytes, where 1.0 is 32768,
// and 128 at one byte; four bytes keep the float.
void StoreChannel(float v, int bytes, unsigned char* p) {
  if (bytes == 4) {
    std::memcpy(p, &v, sizeof v);
  } else if (bytes == 2) {
    const auto h = static_cast<unsigned short>(v * 32768.0f + 0.5f);
    std::memcpy(p, &h, sizeof h);
  } else {
    *p = static_cast<unsigned char>(v * 255.0f + 0.5f);
  }
}

// The rows of the output, filled through the host's iterate_generic.
struct Fill {
  PF_EffectWorld* output;
  int bytes;
  float argb[4];
};

// The colour as the calling thread holds it: right only on that thread.
thread_local const float* tCallerColour = nullptr;

PF_Err FillRow(void* refcon, A_long threadIndex, A_long i, A_long count) {
  const Fill& f = *static_cast<const Fill*>(refcon);
  if (Makes("skips-the-last-row") && i == count - 1) return PF_Err_NONE;
  if (Makes("throws-from-a-row") && i == count / 2) throw std::runtime_error("a row failed");
  const float* argb = f.argb;
  // Takes thread index 0 for the calling thread, whose colour it then uses.
  if (Makes("thread-zero-is-the-caller") && threadIndex == 0) {
    if (!tCallerColour) return PF_Err_NONE;
    argb = tCallerColour;
  }
  const PF_EffectWorld& o = *f.output;
  auto* row = static_cast<unsigned char*>(o.data) + static_cast<ptrdiff_t>(i) * o.rowbytes;
  // Copies the row above, as if it were always done before this one.
  if (Makes("rows-in-order") && i > 0) {
    std::memcpy(row, row - o.rowbytes, static_cast<size_t>(o.width) * 4 * static_cast<size_t>(f.bytes));
    return PF_Err_NONE;
  }
  for (A_long x = 0; x < o.width; ++x)
    for (int c = 0; c < 4; ++c) StoreChannel(argb[c], f.bytes, row + (static_cast<size_t>(x) * 4 + c) * f.bytes);
  return PF_Err_NONE;
}

// Reads input pixel (1, 1)'s red, or writes it, as the chosen mistake says.
float TouchInput(const PF_EffectWorld* input, int bytes, float fallback) {
  if (!input || !input->data || input->height < 2 || input->width < 2) return fallback;
  auto* data = static_cast<unsigned char*>(input->data);
  const size_t pixel = 4 * static_cast<size_t>(bytes);
  if (Makes("writes-into-the-input")) {
    data[static_cast<ptrdiff_t>(input->rowbytes) + static_cast<ptrdiff_t>(pixel) + 1] = 0;
    return fallback;
  }
  float red = 0.0f;
  if (Makes("reads-input-rows-by-width")) {
    // Row 1 taken as starting right after row 0's pixels.
    const unsigned char* p = data + static_cast<size_t>(input->width) * pixel + pixel + bytes;
    if (bytes == 4) std::memcpy(&red, p, sizeof red);
    return red;
  }
  if (Makes("loads-input-rows-aligned")) {
#if defined(__SSE2__)
    // Pixels taken as four floats on a 16-byte boundary (volatile, so that
    // the whole aligned load is made).
    const __m128 argb = *reinterpret_cast<const volatile __m128*>(data + input->rowbytes + pixel);
    return _mm_cvtss_f32(_mm_shuffle_ps(argb, argb, 1));
#endif
  }
  return fallback;
}

PF_Err Render(PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
  if (err == PF_Err_NONE) err = extra->cb->checkout_output(in->effect_ref, &output);
  if (err != PF_Err_NONE || !output) return err;

  const void* acquired = nullptr;
  if (in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &acquired) != A_Err_NONE)
    return A_Err_MISSING_SUITE;
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  err = static_cast<const PF_WorldSuite2*>(acquired)->PF_GetPixelFormat(output, &format);
  if (Makes("releases-another-version"))
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, 1);
  else if (Makes("releases-another-suite"))
    in->pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFWorldSuiteVersion2);
  else
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  if (err != PF_Err_NONE) return err;
  const int bytes = format == PF_PixelFormat_ARGB128 ? 4 : format == PF_PixelFormat_ARGB64 ? 2 : 1;

  float read = 0.25f;
  if (Makes("writes-into-a-chunk") || Makes("reads-chunk-rows-by-width") ||
      Makes("checks-out-a-channel-at-another-time"))
    err = TouchChannel(in, read);
  if (err != PF_Err_NONE) return err;
  read = TouchInput(input, bytes, read);

  // A, R, G, B = 1, 0.5, 0.25 (or what was read from the channel or the input), 0.
  Fill fill{output, bytes, {1.0f, 0.5f, read, 0.0f}};
  tCallerColour = fill.argb;
  if (in->pica_basicP->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2, &acquired) != A_Err_NONE)
    return A_Err_MISSING_SUITE;
  err = static_cast<const PF_Iterate8Suite2*>(acquired)->iterate_generic(output->height, &fill, FillRow);
  in->pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  tCallerColour = nullptr;
  if (err != PF_Err_NONE) return err;
  if (Makes("message-longer-than-its-field")) {
    const std::string message(PF_MAX_EFFECT_MSG_LEN + 40, 'm');
    in->utils->ansi.sprintf(out->return_msg, "%s", message.c_str());
  }
  return PF_Err_NONE;
}

}  // namespace

// Null clears the mistake. The name is copied, so the caller's string needn't outlive the call.
FAULTY_EXPORT void VelundFaultyChoose(const char* fault) { gFault = fault ? fault : ""; }

// An out-of-range command gives 0 instead of reading outside the table.
FAULTY_EXPORT long VelundFaultyCommands(PF_Cmd cmd) {
  return cmd >= 0 && cmd < PF_Cmd_NUM_CMDS ? gCommands[cmd] : 0;
}

FAULTY_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback,
                                              SPBasicSuite* /*basic*/, const char* /*hostName*/,
                                              const char* /*hostVersion*/) {
  if (!callback) return PF_Err_INVALID_CALLBACK;
  // "EffectMain" must match the function exported below; FaultyModule writes that name and "QUIRO
  // Faulty" into its PiPL too.
  return callback(inPtr, Text("Faulty"), Text("QUIRO Faulty"), Text("Tests"), Text("EffectMain"), 0x65464B54,
                  13, 29, 0, Text(""));
}

FAULTY_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** /*params*/,
                                PF_LayerDef* /*output*/, void* extra) {
  // Counted before dispatch, so commands that fail or have no handler are included.
  if (cmd >= 0 && cmd < PF_Cmd_NUM_CMDS) ++gCommands[cmd];
  try {
    switch (cmd) {
      case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(out_data);
      case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data);
      case PF_Cmd_SMART_PRE_RENDER: return PreRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER: return Render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
      default: return PF_Err_NONE;
    }
  } catch (...) {
    // No exception may cross the C boundary into the host; building the long message in Render
    // could throw, for one.
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
