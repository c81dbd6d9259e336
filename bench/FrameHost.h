// The simulated host on the built module, set up with the warped-plane scene
// at a size (the UV pass in the input layer's pixels, a square texture layer),
// plus a count of the heap bytes in use for peak-memory figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchScene.h"
#include "core/MapSettings.h"
#include "host/Params.h"  // the parameter indices only
#include "sim/SimFrame.h"
#include "sim/SimHost.h"

// Heap bytes in use and their peak since the last ResetHeapPeak (counted by
// the program's operator new, which the loaded module's allocations reach too).
int64_t HeapInUse();
int64_t HeapPeak();
void ResetHeapPeak();

inline bool SetNamed(SimHost& host, const char* name, double value) {
  const PF_ParamIndex index = FindParam(host, name);
  return index > 0 && SetParamValue(host, index, value);
}

// The popup item of "Samples per pixel" for N x N samples: the first whose
// side is at least N, the last beyond them.
inline int SamplesItem(int n) {
  for (int32_t item = 1; item <= kSamplesPerSideItemCount; ++item)
    if (kSamplesPerSideItems[item - 1] >= n) return item;
  return kSamplesPerSideItemCount;
}

// Null, with a reason, when the module cannot be loaded.
inline std::unique_ptr<SimHost> OpenFrameHost(const std::string& modulePath, int w, int h,
                                              int texSide, std::string& error) {
  std::unique_ptr<SimHost> host = OpenHost(modulePath, error, 1);
  if (!host) return host;
  PF_OutData out;
  std::memset(&out, 0, sizeof out);
  if (SendCommand(*host, PF_Cmd_PARAMS_SETUP, out) != PF_Err_NONE) {
    error = "parameter setup failed";
    return nullptr;
  }
  const WarpedPlane plane = MakeWarpedPlane(w, h);
  SimLayer input;
  input.width = w;
  input.height = h;
  input.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (size_t i = 0; i < plane.u.size(); ++i) {
    const float c = plane.coverage[i];
    input.rgba[i * 4 + 0] = plane.u[i] * c;
    input.rgba[i * 4 + 1] = plane.v[i] * c;
    input.rgba[i * 4 + 2] = c;
    input.rgba[i * 4 + 3] = 1.0f;
  }
  SimLayer texture;
  texture.width = texSide;
  texture.height = texSide;
  texture.rgba = MakeTextureRgba(texSide, texSide);
  AddLayer(*host, "uv", std::move(input));
  AddLayer(*host, "texture", std::move(texture));
  const bool ok = ChooseLayer(*host, 0, "uv") && ChooseLayer(*host, ParamTextureLayer, "texture") &&
                  SetNamed(*host, "UV source", 2) && SetNamed(*host, "V goes up", 0) &&
                  SetNamed(*host, "U max", 0.5) && SetNamed(*host, "V max", 0.5) &&
                  SetNamed(*host, "Outside the texture", 2);
  if (!ok) {
    error = "scene setup failed";
    return nullptr;
  }
  return host;
}

// filter: 0 Nearest, 1 Bilinear, 2 Mipmap; grainRadius 0: no cleaning.
inline bool ConfigureFrame(SimHost& host, int depthBits, int filter, int samples, int grainRadius,
                           int threads) {
  host.settings.bitDepth = static_cast<A_short>(depthBits);
  SetThreadCount(host, threads);
  return SetNamed(host, "Filter", filter + 1) &&
         SetNamed(host, "Samples per pixel", SamplesItem(samples)) &&
         SetNamed(host, "Clean UV grain", grainRadius > 0 ? 1 : 0) &&
         SetNamed(host, "Grain radius", grainRadius > 0 ? grainRadius : 2);
}
