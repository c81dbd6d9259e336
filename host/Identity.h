// Who the effect is: the values the registration call, the About text and
// global setup report. The PiPL description under resources/ repeats them and
// a test holds the two together.
#pragma once

#include "api/AeApi.h"

inline constexpr const char* kEffectName = "Quiro Velund";
inline constexpr const char* kEffectMatchName = "QUIRO Velund";
inline constexpr const char* kEffectCategory = "Quiro";
inline constexpr const char* kEffectEntryPointName = "EffectMain";
inline constexpr const char* kEffectDescription =
    "Maps a texture layer onto a render through its Quiro-UVPass UV pass.";
inline constexpr const char* kEffectSupportUrl = "";

inline constexpr int kEffectMajorVersion = 0;
inline constexpr int kEffectMinorVersion = 5;
inline constexpr int kEffectFixVersion = 0;
inline constexpr int kEffectStage = PF_Stage_DEVELOP;
inline constexpr int kEffectBuild = 1;
inline constexpr A_u_long kEffectVersion = PF_VERSION(
    kEffectMajorVersion, kEffectMinorVersion, kEffectFixVersion, kEffectStage, kEffectBuild);
static_assert(kEffectVersion == 0x28001, "the packed version is part of saved projects");

inline constexpr A_long kEffectApiMajor = 13;
inline constexpr A_long kEffectApiMinor = 29;
inline constexpr A_long kEffectKind = 0x65464B54;  // 'eFKT': an effect
inline constexpr A_long kRegistrationReservedInfo = 8;

inline constexpr PF_OutFlags kGlobalOutFlags = PF_OutFlag_DEEP_COLOR_AWARE;
inline constexpr PF_OutFlags2 kGlobalOutFlags2 =
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG | PF_OutFlag2_SUPPORTS_SMART_RENDER |
    PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kGlobalOutFlags == 0x02000000 && kGlobalOutFlags2 == 0x08001408,
              "the global flags are repeated in the PiPL");
