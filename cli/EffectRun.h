// The effect through the simulated host: the module opened and set up, image
// files turned into host layers, one frame rendered into an output file.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cli/ColourConversion.h"
#include "cli/ImageFile.h"
#include "cli/PixelConversion.h"
#include "cli/PixelFormats.h"
#include "sim/SimFrame.h"
#include "sim/SimHost.h"

// Host layer names of the three inputs.
inline constexpr const char* UvLayerName = "uv";
inline constexpr const char* TextureLayerName = "texture";
inline constexpr const char* GlareLayerName = "glare";

// Loads and registers the module, runs global and parameter setup, and checks
// the parameters against the tool's option table. `threads` 0 means all cores.
// Throws std::runtime_error with one line.
std::unique_ptr<SimHost> OpenEffect(const std::string& modulePath, int threads);

// A layer at the render depth: R, G, B, A converted as PixelConversion says
// for the role, every auxiliary plane as a float channel under its own name.
// Throws std::runtime_error naming the image when a side is too large for the host.
SimLayer MakeHostLayer(const ImageData& image, RenderDepth depth, LayerRole role);
// The same, taking the image's planes: its auxiliary planes become the
// layer's channels without a copy, and its pixels are freed once converted
// (what is left describes the image only).
// With `colour`, the layer's colour is converted by it (after un-premultiplying).
SimLayer MakeHostLayer(ImageData&& image, RenderDepth depth, LayerRole role,
                       const ColourConversion* colour = nullptr);
// The same, but the image keeps its description and its auxiliary planes'
// names and formats; their samples move into the layer's channels. Its
// pixels stay too, unless the layer is a float world, which holds them.
SimLayer MakeHostLayerTakingAux(ImageData& image, RenderDepth depth, LayerRole role);
// A float render's layer of an image read without its pixels (ReadPixels::No),
// as MakeHostLayer makes it: its pixels read from the file straight into the
// layer's world, a band of rows at a time, and its auxiliary planes as
// channels, each served from the world where the world holds it bit for bit.
// The pixels with a NaN or infinite sample, and those whose colour
// un-premultiplying drops, are counted as CountColourPixels counts them.
// With `colour`, the layer's colour is converted by it (after un-premultiplying).
// Errors as MakeHostLayer's and ReadImageRows'.
SimLayer ReadFloatHostLayer(const ImageData& image, LayerRole role, ColourPixelCounts& counts,
                            std::int64_t bandPixels = kReadBandPixels, const ColourConversion* colour = nullptr);
// A copy of an image given to MakeHostLayerTakingAux with its samples back
// from the layer: the auxiliary planes from its channels, and the R, G, B, A
// planes it gave up from the layer's float world (the values the layer
// holds: for a float render the file's, -0 read as +0).
ImageData WithLayerChannels(const ImageData& image, const SimLayer& layer);

// Puts the layer into the host and chooses it for the input (UvLayerName),
// "Texture layer" or "Glare layer".
void SetInputLayer(SimHost& host, SimLayer layer);
void SetTextureLayer(SimHost& host, SimLayer layer);
void SetGlareLayer(SimHost& host, SimLayer layer);

struct FrameRender {
  int downsample = 1;  // 1/N in both directions
  int tileWidth = 0, tileHeight = 0;
  ExrAlpha exrAlpha = ExrAlpha::Premultiplied;
  // Looks at the rendered frame before it is written; throwing fails the frame.
  std::function<void(const SimFrameResult&)> check;
  OutputSettings output;  // EXR type and codec, the picture's place, carried attributes
};

enum class FrameOutcome { Written, Cancelled };

// Renders settings.frame at settings.bitDepth into `result` and checks it
// (the host's books, how.check) without writing it; errors as RenderFrameToFile.
FrameOutcome RenderCheckedFrame(SimHost& host, const FrameRender& how, SimFrameResult& result);

// Renders settings.frame at settings.bitDepth and writes it to `outPath`
// (whole or not at all, see WriteWholeFile). A render error or a problem in the
// host's books throws std::runtime_error; on a cancel nothing is written.
FrameOutcome RenderFrameToFile(SimHost& host, const FrameRender& how, const std::string& outPath,
                               SimFrameResult* keep = nullptr);

// Writes a rendered frame by the path's extension, whole or not at all.
void WriteFrame(const SimFrameResult& result, const std::string& outPath, ExrAlpha exrAlpha,
                const OutputSettings& settings = {});
// The same, freeing the rendered pixels once they are encoded.
void WriteFrame(SimFrameResult&& result, const std::string& outPath, ExrAlpha exrAlpha,
                const OutputSettings& settings = {});
// The first step of that: the file's bytes in memory, for WriteEncodedFile.
// With `spare`, the samples converted for the encoder use its memory and
// leave theirs in it afterwards, for the next frame (one encoding at a time).
EncodedFile EncodeFrame(SimFrameResult&& result, const std::string& outPath, ExrAlpha exrAlpha,
                        const OutputSettings& settings = {}, SampleBytes* spare = nullptr);

// The error code as the tool reports it: "error 4 (out of memory)".
std::string DescribeEffectError(PF_Err err);
