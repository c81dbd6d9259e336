// The host's effect API as this effect uses it: every host type, code and
// callback lives here and nowhere else. Names follow the host's conventions;
// numeric values the host documentation we work from does not fix are our own.
// The same header serves both sides: the effect module and our simulated host.
#pragma once

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------- basic types
typedef int32_t A_long;
// Exactly 32 bits on each platform, where C++ long may be 64, so the structs below keep their
// layout. Mixing it with A_long converts the signed side to unsigned: -1 becomes 4294967295.
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef unsigned char A_u_char;
typedef intptr_t A_intptr_t;
typedef int32_t A_Err;
// The same underlying type as A_Err, so the compiler accepts either where the other is meant. The
// two enums below share only the value 0.
typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
// 1.0 is stored as 65536 and 90.0 as 5898240. The whole part runs from -32768 to 32767, so scale
// up only after checking the range.
typedef A_long PF_Fixed;  // 16.16 fixed point
typedef double PF_FpLong;
typedef float PF_FpShort;
// One byte that can hold any value from 0 to 255. Test it against zero rather than comparing it
// with 1.
typedef unsigned char PF_Boolean;
typedef A_long PF_ChannelMask;
typedef A_long PF_Field;
typedef A_long PF_PixelFormat;
typedef A_long PF_DataType;
typedef A_long PF_ChannelType;
typedef A_long PF_WorldFlags;
typedef void* PF_PixelPtr;
typedef void* PF_Handle;
// The struct is never completed here, so code can hand the pointer back to callbacks but cannot
// look inside it.
typedef struct _PF_LayerAudio* PF_ProgPtr;  // opaque effect reference
typedef struct _PF_PluginData* PF_PluginDataPtr;  // opaque registration pointer

// ---------------------------------------------------------------- error codes
enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  // Shares the number space of the errors, so a plain test against PF_Err_NONE also stops on a
  // cancel. Code that shows messages has to tell the two apart.
  PF_Interrupt_CANCEL = 517,  // what the host's abort check reports for a user cancel
  PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518
};
enum { A_Err_NONE = 0, A_Err_MISSING_SUITE = 13 };

// ---------------------------------------------------------------- commands
enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  // One more than the last command, 24. The values are written out, so a command added at the end
  // needs this raised by hand.
  PF_Cmd_NUM_CMDS = 25
};

// ---------------------------------------------------------------- flags
enum {
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000
};
enum {
  // These bits belong in out_flags2 and those above in out_flags. Both fields are plain A_long, so
  // the compiler does not notice a bit placed in the wrong one.
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x8,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000
};
enum { PF_ParamFlag_START_COLLAPSED = 32 };
enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1 };
enum { PF_LayerDefault_NONE = 0, PF_LayerDefault_MYSELF = -1 };
enum {
  PF_ChannelMask_ALPHA = 1,
  PF_ChannelMask_RED = 2,
  PF_ChannelMask_GREEN = 4,
  PF_ChannelMask_BLUE = 8,
  // The four bits above joined: 1 + 2 + 4 + 8.
  PF_ChannelMask_ARGB = 15
};
enum { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };
// Each value fits the two bits PF_VERSION keeps for the stage; larger ones would be masked off.
// Version 1.0, release, build 1 packs to 524288 + 1536 + 1 = 525825.
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

// Packs an effect version the way the host reads `my_version` and the PiPL.
#define PF_VERSION(vers, subvers, bugvers, stage, build)                              \
  ((A_u_long)((((vers)&0x7FF) << 19) | (((subvers)&0xF) << 15) | (((bugvers)&0xF) << 11) | \
              (((stage)&0x3) << 9) | ((build)&0x1FF)))

// ---------------------------------------------------------------- parameter types
enum {
  // The code in param_type tells which member of PF_ParamDefUnion holds the data. The values have
  // gaps (8, 9, 11, 12), so they cannot index a dense table.
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14
};

// Lengths without the terminating NUL; the arrays add one, giving 32, 256 and 64 bytes.
enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_EFFECT_MSG_LEN = 255, PF_MAX_CHANNEL_NAME_LEN = 63 };

// ---------------------------------------------------------------- pixel formats and data types
// Four-character codes stored little-endian: the bytes in memory read "ae32" etc.
enum {
  // The lowest byte, 0x61, is 'a' and comes first in little-endian memory, followed by 0x65 'e'
  // and two 0x38 '8'.
  PF_PixelFormat_ARGB32 = 0x38386561,   // "ae88"
  PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16"
  PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32"
  PF_PixelFormat_INVALID = 0x66646162   // "badf"
};
// Unlike the pixel formats, this code has its first letter in the highest byte, so little-endian
// memory reads "4TLF". Compare it as a number, not as bytes.
enum { PF_DataType_FLOAT = 0x464C5434 };  // 'FLT4'
enum { PF_ChannelType_UNKNOWN = 0 };

// ---------------------------------------------------------------- geometry
typedef struct {
  A_long left, top, right, bottom;
} PF_LRect;
typedef PF_LRect PF_Rect;

// The value is num / den. Convert both to floating point before dividing: 1 / 2 in integers gives
// 0, and a negative num turns into a huge unsigned number because den is unsigned.
typedef struct {
  A_long num;
  A_u_long den;
} PF_RationalScale;

// ---------------------------------------------------------------- worlds
// One world layout serves layers, the output and the layer parameter's value.
typedef struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  PF_PixelPtr data;   // first byte of pixel (0, 0); ARGB, 4, 8 or 16 bytes a pixel
  // Rows may carry padding, so never derive this from width. In a 16-byte format pixel (x, y)
  // starts at data + y * rowbytes + x * 16, counted in bytes.
  A_long rowbytes;    // bytes from one row to the next
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  // Add it to a pixel column to get the layer column: with origin_x = -2, pixel 2 lies on layer
  // column 0.
  A_long origin_x;  // layer coordinates of pixel (0, 0)
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;  // for layer parameters: PF_LayerDefault_*
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

// ---------------------------------------------------------------- parameter definitions
typedef struct {
  A_long value;
  A_char value_str[32];
  A_char value_desc[32];
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  A_long dephault;
} PF_SliderDef;

typedef struct {
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min;
  PF_Fixed valid_max;
} PF_AngleDef;

typedef struct {
  A_long value;
  A_long dephault;
  A_long reserved;
  union {
    // Only the address is stored here, so the text must stay alive for as long as the definition
    // is read.
    const A_char* nameptr;
  } u;
} PF_CheckBoxDef;

typedef struct {
  A_long value;
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;
  } u;
} PF_PopupDef;

// The value is a double but the limits and dephault are floats. A dephault of 0.1 widens to about
// 0.1000000015, so an exact comparison with a double 0.1 fails, while 0.5 compares equal.
typedef struct {
  PF_FpLong value;
  PF_FpLong phase;
  A_long display_flags;
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  PF_FpShort dephault;
  A_short precision;
  A_short reserved;
  PF_FpShort curve_tolerance;
  A_long fs_flags;
} PF_FloatSliderDef;

// The members overlap in memory, so writing one destroys the others. Read param_type before
// choosing a member.
typedef union {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
  // Both names cover the same four bytes: setting change_flags overwrites id.
  union {
    A_long id;  // disk ID kept in saved projects
    A_long change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamDefPtr;
// An array of pointers, not of structs, so entry i is reached as params[i]->u. It is the type that
// the params argument of PF_EffectMainFunc decays to.
typedef PF_ParamDef** PF_ParamList;

// ---------------------------------------------------------------- callbacks in in_data
typedef struct {
  // Fills a PF_ParamDef that the caller provides. Times are in units of 1 / time_scale seconds:
  // what_time 50 at scale 25 means 2 s. Balance each successful checkout with checkin_param on the
  // same struct, also on error paths.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  // A nonzero result means stop: release what is checked out and return that code unchanged, so
  // the host sees a cancel as a cancel.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
} PF_InteractCallbacks;

typedef struct {
  // Takes no buffer size, so the caller must bound the text; return_msg has room for 255
  // characters and the NUL.
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
} PF_ANSICallbacks;

typedef struct {
  PF_ANSICallbacks ansi;
} PF_UtilCallbacks;

// ---------------------------------------------------------------- the basic suite
typedef struct SPBasicSuite {
  // Name and version together select the function table, returned as an untyped pointer. The
  // caller casts it to the matching struct, which the compiler cannot check. Balance a successful
  // acquire with ReleaseSuite, using the same name and version.
  A_Err (*AcquireSuite)(const char* name, A_long version, const void** suite);
  A_Err (*ReleaseSuite)(const char* name, A_long version);
} SPBasicSuite;

// ---------------------------------------------------------------- in_data / out_data
typedef struct PF_InData {
  // Held by value, whereas utils is a pointer: calls read in_data->inter.abort but
  // in_data->utils->ansi.sprintf.
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long version_major;
  A_long version_minor;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_u_long time_scale;
  // Ratio of the rendered size to full size: 1/2 turns a full width of 1920 into 960. The two axes
  // can differ.
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  A_long width;
  A_long height;
  SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct PF_OutData {
  A_u_long my_version;
  // Includes the input layer at index 0, so an effect that adds five parameters reports six.
  A_long num_params;
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
} PF_OutData;

// ---------------------------------------------------------------- smart render protocol
typedef struct {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  // Fills up the single byte before it, so that reserved starts at offset 28, a multiple of four.
  char unused[3];
  A_long reserved[4];
} PF_RenderRequest;

typedef struct {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  A_long solid;
  A_long reserved_padding;
  A_long ref_width;   // the layer's size at full resolution
  A_long ref_height;
  A_long reserved[6];
} PF_CheckoutResult;

// Must undo exactly the allocation behind pre_render_data; it receives a void pointer and so has
// to cast back to the real type first.
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

typedef struct {
  PF_RenderRequest output_request;
  A_short bitdepth;
  A_short reserved;
} PF_PreRenderInput;

typedef struct {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  A_short flags;
  // Carries the effect's own data from pre-render to render, where it reappears in
  // PF_SmartRenderInput. The host disposes of it through the function below, so the render step
  // must not free it.
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

typedef struct {
  // Yields rectangles, not pixels. The effect picks checkout_id and later passes it to
  // checkout_layer_pixels, so one layer needed at two times takes two different ids.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* result);
} PF_PreRenderCallbacks;

typedef struct {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

typedef struct {
  PF_RenderRequest output_request;
  A_short bitdepth;
  A_short reserved;
  void* pre_render_data;
} PF_SmartRenderInput;

typedef struct {
  // Takes the id used in checkout_layer, not a parameter index. The world belongs to the host and
  // may be read only until checkin_layer_pixels is called with that id.
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
} PF_SmartRenderCallbacks;

typedef struct {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

// ---------------------------------------------------------------- suites
#define kPFWorldSuite "PF World Suite"
// Change this together with the struct it selects: a table of another version may have a different
// layout.
#define kPFWorldSuiteVersion2 2
typedef struct {
  // PF_LayerDef has no field for its format, so the bytes per pixel are learned here before data
  // is cast.
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
} PF_WorldSuite2;

#define kPFChannelSuite1 "PF AE Channel Suite"
#define kPFChannelSuiteVersion1 1

typedef struct {
  // Kept by value in the caller and passed back by address; its contents mean something only to
  // the host.
  A_intptr_t opaque[8];
} PF_ChannelRef;
typedef PF_ChannelRef* PF_ChannelRefPtr;

typedef struct {
  PF_ChannelType channel_type;
  A_char name[PF_MAX_CHANNEL_NAME_LEN + 1];  // 64-byte field, NUL-terminated by a good host
  PF_DataType data_type;
  A_long dimension;
} PF_ChannelDesc;

// For 4-byte floats, component c of sample (x, y) is at dataPV + y * row_bytesL + (x * dimensionL
// + c) * 4, in bytes. The data may be used only between checkout and checkin.
typedef struct {
  PF_ChannelRef channel_ref;
  A_long widthL;
  A_long heightL;
  A_long dimensionL;
  A_long row_bytesL;
  PF_DataType data_type;
  PF_Handle dataH;
  void* dataPV;
} PF_ChannelChunk;

typedef struct {
  PF_Err (*PF_GetLayerChannelCount)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                    A_long* num_channels);
  // Check both the returned error and found before using the reference or description.
  PF_Err (*PF_GetLayerChannelIndexedRefAndDesc)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                                PF_ParamIndex channel_index, PF_Boolean* found,
                                                PF_ChannelRef* channel_ref,
                                                PF_ChannelDesc* channel_desc);
  PF_Err (*PF_CheckoutLayerChannel)(PF_ProgPtr effect_ref, PF_ChannelRefPtr channel_ref,
                                    A_long what_time, A_long duration, A_u_long time_scale,
                                    PF_DataType data_type, PF_ChannelChunk* channel_chunk);
  PF_Err (*PF_CheckinLayerChannel)(PF_ProgPtr effect_ref, PF_ChannelRefPtr channel_ref,
                                   PF_ChannelChunk* channel_chunk);
} PF_ChannelSuite1;

#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion2 2
// Called once for each i from 0 to iterationsL - 1, possibly on several threads at once. What
// refconPV points to must therefore be read-only or divided by i or thread_indexL.
typedef PF_Err (*PF_IterateGenericFunc)(void* refconPV, A_long thread_indexL, A_long i,
                                        A_long iterationsL);
typedef struct {
  PF_Err (*iterate_generic)(A_long iterationsL, void* refconPV, PF_IterateGenericFunc fn_func);
} PF_Iterate8Suite2;

// ---------------------------------------------------------------- entry points
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const A_u_char* inNameZ,
                                   const A_u_char* inMatchNameZ, const A_u_char* inCategoryZ,
                                   const A_u_char* inEntryPointNameZ, A_long inType,
                                   A_long inApiVersionMajor, A_long inApiVersionMinor,
                                   A_long inReservedInfo, const A_u_char* inSupportURLZ);

typedef PF_Err (*PF_PluginDataEntryFunc2)(PF_PluginDataPtr inPtr,
                                          PF_PluginDataCB2 inPluginDataCallBackPtr,
                                          SPBasicSuite* inSPBasicSuitePtr,
                                          const char* inHostName, const char* inHostVersion);

// The type behind extra depends on cmd: PF_PreRenderExtra for PF_Cmd_SMART_PRE_RENDER and
// PF_SmartRenderExtra for PF_Cmd_SMART_RENDER. Cast it only after checking cmd.
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"
