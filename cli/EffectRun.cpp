/*
 * Carries pictures through a simulated host: the module is opened and set up, images become host
 * layers, a frame is rendered, and its pixels are encoded and written. A float render keeps a
 * layer's pixels in one alpha-first world. Auxiliary channels point into that world where the bits
 * agree and hold their own values otherwise, and WithLayerChannels reads both kinds back into an
 * image. Row work is spread over threads in chunks, and results are gathered once the chunks are
 * done. OpenEffect comes first, then the layer setters, then the render. Failures are thrown,
 * while a cancel is a return value.
 */
#include "cli/EffectRun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/EffectOptions.h"
#include "cli/ParallelRows.h"
#include "cli/Text.h"
#include "sim/SimWorld.h"

namespace {

// Index 0 is the input, which SetInputLayer chooses directly, so a lookup that yields 0 or less
// counts as not found. The callers add the layer to the host before they choose it here by name.
void ChooseFor(SimHost& host, const char* paramName, const char* layerName) {
  const PF_ParamIndex index = FindParam(host, paramName);
  if (index <= 0 || !ChooseLayer(host, index, layerName)) {
    throw std::runtime_error(Concat("the module has no layer parameter \"", paramName, "\""));
  }
}

}  // namespace

std::string DescribeEffectError(PF_Err err) {
  const char* name = nullptr;
  switch (err) {
    case PF_Err_OUT_OF_MEMORY:
      name = "out of memory";
      break;
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
      name = "internal structure damaged";
      break;
    case PF_Interrupt_CANCEL:
      name = "cancelled";
      break;
    case 13:
      name = "missing host suite";
      break;
    default:
      break;
  }
  // A code without a name still gives its number: 7 becomes "error 7".
  return Concat("error ", std::to_string(err), name ? Concat(" (", name, ")") : std::string());
}

std::unique_ptr<SimHost> OpenEffect(const std::string& modulePath, int threads) {
  std::string error;
  // Zero or a negative count passes 65536, more than a machine's cores, so the argument itself
  // sets no practical limit.
  std::unique_ptr<SimHost> host = OpenHost(modulePath, error, threads > 0 ? threads : 1 << 16);
  if (!host) throw std::runtime_error(error);
  // Global setup has to come before parameter setup. The output block is zeroed for each command,
  // so nothing the first one left in it is taken for an answer of the second.
  for (const PF_Cmd cmd : {PF_Cmd_GLOBAL_SETUP, PF_Cmd_PARAMS_SETUP}) {
    PF_OutData out;
    std::memset(&out, 0, sizeof out);
    const PF_Err err = SendCommand(*host, cmd, out);
    if (err != PF_Err_NONE) {
      throw std::runtime_error(Concat("module ", modulePath, ": ", cmd == PF_Cmd_GLOBAL_SETUP ? "global" : "parameter",
                                      " setup failed with ", DescribeEffectError(err)));
    }
  }
  // The check reads the parameter definitions, so it can only run after parameter setup.
  // EffectOptionValue relies on it having passed.
  CheckModuleParams(*host);
  // A still texture is converted for the first frame only; layers change through AddLayer alone.
  KeepLayerWorlds(*host);
  return host;
}

namespace {

// A float world for a layer, its rows padded on the run's threads: the
// first touch of its fresh pages (the system zeroing them) is spread over
// the cores instead of taking hundreds of milliseconds on one.
std::shared_ptr<SimLayerWorld> FreshFloatWorld(int width, int height) {
  std::shared_ptr<SimLayerWorld> world = MakeFloatLayerWorld(width, height, nullptr, false);
  // A chunk is as many whole rows as fit in kPixelsPerChunk. A row wider than that makes the
  // division 0, which the outer max raises to one row; the inner max keeps a zero width out of the
  // divisor.
  ForEachChunk(height, std::max<std::int64_t>(kPixelsPerChunk / std::max(width, 1), 1),
               [&](std::int64_t first, std::int64_t end) {
                 PadFloatWorldRows(*world, static_cast<int32_t>(first), static_cast<int32_t>(end));
               });
  return world;
}

// Each layer maker calls this before it allocates or converts anything. A side equal to
// kMaxLayerSide still passes.
void CheckLayerSides(const ImageData& image) {
  if (image.width > kMaxLayerSide || image.height > kMaxLayerSide) {
    throw std::runtime_error(Concat("'", image.path, "': ", std::to_string(image.width), " x ",
                                    std::to_string(image.height), " is larger than the host's layers (sides up to ",
                                    std::to_string(kMaxLayerSide), ")"));
  }
}

// For a float render the layer is built as its float world, which the host
// then hands to the effect as it is: the pixels are held once.
SimLayer LayerWithPixels(const ImageData& image, RenderDepth depth, LayerRole role, const ColourConversion* colour) {
  // An empty image takes the path below even for a float render, so its layer has no world. Later
  // code therefore tests layer.world, not the depth.
  if (depth == RenderDepth::Float32 && image.width > 0 && image.height > 0) {
    std::shared_ptr<SimLayerWorld> world = FreshFloatWorld(image.width, image.height);
    // The stride is passed in floats while rowbytes counts bytes, hence the division by 4. It may
    // exceed width * 4 because rows can be padded.
    ToFloatWorldRows(image, role, FloatWorldRow(*world, 0), world->world.rowbytes / 4);
    // The world's pixels are alpha first: colour at floats 1..3.
    if (colour) ConvertPixelRows(*colour, FloatWorldRow(*world, 0), image.width, image.height, world->world.rowbytes / 4, 4, 1);
    SimLayer layer;
    SetLayerWorld(layer, std::move(world));
    return layer;
  }
  LayerPixels pixels = ToLayerPixels(image, depth, role);
  // These pixels are packed without row padding and have alpha last, so the stride is width * 4
  // and colour starts at sample 0, not 1 as in the float world.
  if (colour) ConvertPixelRows(*colour, pixels.rgba.data(), pixels.width, pixels.height, std::ptrdiff_t{pixels.width} * 4, 4, 0);
  SimLayer layer;
  layer.width = pixels.width;
  layer.height = pixels.height;
  layer.rgba = std::move(pixels.rgba);
  return layer;
}

// The channel of the float world (0 alpha, 1 red, 2 green, 3 blue) that
// holds exactly the plane's bits, or -1: a UV pass's U, V and mask are
// usually both auxiliary channels and the layer's pixels.
int WorldChannelHolding(const std::vector<float>& plane, const SimLayerWorld& world) {
  const std::int64_t width = world.world.width, height = world.world.height;
  // A plane of another size cannot be served from the world, and comparing it would read past its
  // end.
  if (plane.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return -1;
  // Colour channels are tried before alpha. If several hold the same bits, the first match serves
  // as well as the others.
  for (const int k : {1, 2, 3, 0}) {
    // One flag for all chunks: a mismatch found by one stops the others at their next row. Relaxed
    // order is enough inside the loop, since a late look only costs some extra comparing.
    std::atomic<bool> same{true};
    ForEachChunk(height, std::max<std::int64_t>(kPixelsPerChunk / std::max<std::int64_t>(width, 1), 1),
                 [&](std::int64_t firstRow, std::int64_t endRow) {
                   for (std::int64_t y = firstRow; y < endRow && same.load(std::memory_order_relaxed); ++y) {
                     const auto* row = static_cast<const unsigned char*>(world.world.data) + y * world.world.rowbytes;
                     const float* values = plane.data() + y * width;
                     for (std::int64_t x = 0; x < width; ++x) {
                       // Bits are compared, not values: with == a NaN would never match itself,
                       // and -0 would pass for +0. The byte offset is (x * 4 + k) * 4, so red (k =
                       // 1) of pixel 2 is at byte 36.
                       if (std::memcmp(values + x, row + (x * 4 + k) * 4, sizeof(float)) != 0) {
                         same.store(false, std::memory_order_relaxed);
                         break;
                       }
                     }
                   }
                 });
    if (same.load()) return k;
  }
  return -1;
}

// Auxiliary planes as float channels of their own names; `values` gives each
// plane's samples (data as stored, half widened to float), moved out of the
// image when `taking`. A plane that a channel of the layer's float world
// holds bit for bit is served from there instead of held twice.
template <typename Values>
void AddAuxChannels(const ImageData& image, SimLayer& layer, bool taking, Values&& values) {
  for (std::size_t i = 0; i < image.aux.size(); ++i) {
    SimChannel channel;
    channel.name = image.aux[i].name;
    channel.width = image.width;
    channel.height = image.height;
    channel.dimension = 1;
    // This comparison must come before values(i), which may move the plane out of the image and
    // leave nothing to compare.
    const int k = layer.world ? WorldChannelHolding(image.aux[i].values, *layer.world) : -1;
    if (k >= 0) {
      channel.world = layer.world;
      channel.worldChannel = k;
      // The channel does not need the plane, so it is moved into a local that dies at once and its
      // memory is released.
      if (taking) std::vector<float> freed = values(i);
    } else {
      channel.values = values(i);
    }
    // Channels are added in the order of image.aux; WithLayerChannels pairs the two lists by
    // index.
    layer.channels.push_back(std::move(channel));
  }
}

}  // namespace

SimLayer MakeHostLayer(const ImageData& image, RenderDepth depth, LayerRole role) {
  CheckLayerSides(image);
  SimLayer layer = LayerWithPixels(image, depth, role, nullptr);
  AddAuxChannels(image, layer, false, [&image](std::size_t i) { return image.aux[i].values; });
  return layer;
}

SimLayer MakeHostLayer(ImageData&& image, RenderDepth depth, LayerRole role, const ColourConversion* colour) {
  CheckLayerSides(image);
  SimLayer layer = LayerWithPixels(image, depth, role, colour);
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // The pixels are already converted, and the auxiliary planes are compared with the layer's
  // world, not with these.
  for (std::vector<float>& plane : image.rgba) std::vector<float>().swap(plane);
  AddAuxChannels(image, layer, true, [&image](std::size_t i) { return std::move(image.aux[i].values); });
  return layer;
}

SimLayer MakeHostLayerTakingAux(ImageData& image, RenderDepth depth, LayerRole role) {
  CheckLayerSides(image);
  SimLayer layer = LayerWithPixels(image, depth, role, nullptr);
  AddAuxChannels(image, layer, true, [&image](std::size_t i) { return std::move(image.aux[i].values); });
  // Only a float world lets WithLayerChannels fetch the pixels again, so at other depths the image
  // keeps its planes.
  if (layer.world) {
    for (std::vector<float>& plane : image.rgba) std::vector<float>().swap(plane);
  }
  return layer;
}

namespace {

// An auxiliary plane on its way into the layer: served from a channel of the
// world (0 alpha, 1 red, 2 green, 3 blue) while every sample so far is the
// world's bit for bit, else in values of its own.
struct AuxOnTheWay {
  // -1 means the plane lives in `values`; otherwise `values` stays empty.
  int worldChannel = -1;
  std::vector<float> values;
  // Set by the chunks, but acted on only after a band's chunks are done, because `values` must not
  // be resized while they run. The atomic also makes the struct immovable, so the vector of these
  // is built at its final size.
  std::atomic<bool> differs{false};
};

}  // namespace

SimLayer ReadFloatHostLayer(const ImageData& image, LayerRole role, ColourPixelCounts& counts,
                            std::int64_t bandPixels, const ColourConversion* colour) {
  CheckLayerSides(image);
  std::shared_ptr<SimLayerWorld> world = FreshFloatWorld(image.width, image.height);
  const bool unpremultiply = role == LayerRole::Colour && image.alphaAssociated;
  const auto width = static_cast<std::int64_t>(image.width);
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const std::size_t auxCount = image.aux.size();
  std::vector<AuxOnTheWay> aux(auxCount);
  // The pixel samples are in the order R, G, B, A and the world's in A, R, G, B, so sample k lands
  // in channel (k + 1) % 4: red 0 in 1, alpha 3 in 0. A shared file channel only makes a
  // candidate, since conversion may change the pixel; each band's samples are still compared.
  for (std::size_t j = 0; j < auxCount; ++j) {
    // The world's channel of the pixel sample taken from the same file channel.
    for (std::size_t k = 0; k < 4 && aux[j].worldChannel < 0; ++k)
      if (image.rgbaSource[k] >= 0 && image.rgbaSource[k] == image.aux[j].channel)
        aux[j].worldChannel = static_cast<int>((k + 1) % 4);
    // Planes without a candidate get their full size now, so that the chunks can write their own
    // rows in parallel.
    if (aux[j].worldChannel < 0) aux[j].values.resize(count);
  }
  const auto worldSample = [&](std::int64_t y, std::int64_t x, int channel) {
    return FloatWorldRow(*world, static_cast<int32_t>(y)) + x * 4 + channel;
  };
  std::atomic<std::size_t> bad{0}, lost{0};
  // The bands must arrive from the top down without gaps: when a plane turns out to differ, all
  // rows above the current band are taken from the world. y0 and y1 are image rows, while both
  // sample pointers start at the band's first row.
  ReadImageRows(image, [&](int y0, int y1, const float* rgba, const float* auxRows) {
    const std::int64_t rowsPerChunk = std::max<std::int64_t>(kPixelsPerChunk / width, 1);
    ForEachChunk(y1 - y0, rowsPerChunk, [&](std::int64_t first, std::int64_t end) {
      // Counted locally and added once per chunk, so the threads do not contend for the shared
      // counters at each pixel.
      std::size_t chunkBad = 0, chunkLost = 0;
      for (std::int64_t r = first; r < end; ++r) {
        const std::int64_t y = y0 + r;
        const float* stored = rgba + r * width * 4;
        float* out = FloatWorldRow(*world, static_cast<int32_t>(y));
        for (std::int64_t x = 0; x < width; ++x, stored += 4, out += 4) {
          // Both counts look at the samples as stored, before conversion can change them. A pixel
          // counts once, however many of its four samples are not finite.
          bool finite = true;
          for (std::size_t k = 0; k < 4; ++k) finite = finite && std::isfinite(stored[k]);
          chunkBad += finite ? 0 : 1;
          chunkLost += unpremultiply && ColourLostUnpremultiplying(stored) ? 1 : 0;
          float pixel[4];
          StoredToLayerPixel(stored, image.rgbaFormat, RenderDepth::Float32, unpremultiply, pixel);
          StoreFloatPixel(pixel[0], pixel[1], pixel[2], pixel[3], out);
        }
        // Colour is converted before the auxiliary planes are compared. A plane may be served from
        // the world only if it matches what the layer finally holds.
        if (colour) ConvertPixelRun(*colour, FloatWorldRow(*world, static_cast<int32_t>(y)), width, 4, 1);
        for (std::size_t j = 0; j < auxCount; ++j) {
          AuxOnTheWay& a = aux[j];
          // Auxiliary samples are interleaved per pixel, and r counts from the band's first row.
          // With width 100 and 3 planes, plane 1 at r = 2, x = 5 is sample (2 * 100 + 5) * 3 + 1 =
          // 616.
          const float* samples = auxRows + static_cast<std::size_t>(r * width) * auxCount + j;
          if (a.worldChannel < 0) {
            float* into = a.values.data() + static_cast<std::size_t>(y * width);
            for (std::int64_t x = 0; x < width; ++x) into[x] = samples[static_cast<std::size_t>(x) * auxCount];
            continue;
          }
          // On a mismatch nothing is copied here, as `values` has no memory yet; the loop after
          // the chunks fills the whole band.
          for (std::int64_t x = 0; x < width && !a.differs.load(std::memory_order_relaxed); ++x) {
            if (std::memcmp(samples + static_cast<std::size_t>(x) * auxCount, worldSample(y, x, a.worldChannel),
                            sizeof(float)) != 0)
              a.differs.store(true, std::memory_order_relaxed);
          }
        }
      }
      bad.fetch_add(chunkBad);
      lost.fetch_add(chunkLost);
    });
    // A plane that turned out to differ keeps its own values from here: the
    // rows before this band are the world's, this band's are its own.
    for (std::size_t j = 0; j < auxCount; ++j) {
      AuxOnTheWay& a = aux[j];
      if (a.worldChannel < 0 || !a.differs.load()) continue;
      a.values.resize(count);
      // Every row above the band was compared and matched, so the world's copy is the file's bit
      // for bit. If bands are 32 rows and row 70 differs, rows 0 to 63 come from the world and 64
      // to 95 from the band's samples.
      for (std::int64_t y = 0; y < y0; ++y)
        for (std::int64_t x = 0; x < width; ++x)
          a.values[static_cast<std::size_t>(y * width + x)] = *worldSample(y, x, a.worldChannel);
      for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = 0; x < width; ++x)
          a.values[static_cast<std::size_t>(y * width + x)] =
              auxRows[static_cast<std::size_t>((y - y0) * width + x) * auxCount + j];
      // From the next band on, the plane takes the plain copying branch above.
      a.worldChannel = -1;
    }
  }, bandPixels);
  counts.nonFinite = bad.load();
  counts.colourLost = lost.load();
  SimLayer layer;
  // The local pointer is given up here, so worldSample must not be used after this, and the
  // channels below share layer.world.
  SetLayerWorld(layer, std::move(world));
  for (std::size_t j = 0; j < auxCount; ++j) {
    SimChannel channel;
    channel.name = image.aux[j].name;
    channel.width = image.width;
    channel.height = image.height;
    channel.dimension = 1;
    if (aux[j].worldChannel >= 0) {
      channel.world = layer.world;
      channel.worldChannel = aux[j].worldChannel;
    } else {
      channel.values = std::move(aux[j].values);
    }
    layer.channels.push_back(std::move(channel));
  }
  return layer;
}

ImageData WithLayerChannels(const ImageData& image, const SimLayer& layer) {
  ImageData copy = image;
  const std::size_t count = static_cast<std::size_t>(copy.width) * static_cast<std::size_t>(copy.height);
  if (layer.world && LayerPixelsFit(layer) && layer.width == copy.width && layer.height == copy.height) {
    for (std::size_t k = 0; k < 4; ++k) {
      // Planes the image still has are kept as they are; only those it gave up are filled.
      if (!copy.rgba[k].empty()) continue;
      // The world's channels are alpha, red, green, blue.
      SimChannel plane;
      // A temporary channel that points into the world, so that ChannelRow can read pixel planes
      // just as it reads the auxiliary ones.
      plane.width = layer.width;
      plane.height = layer.height;
      plane.world = layer.world;
      plane.worldChannel = static_cast<int32_t>((k + 1) % 4);
      copy.rgba[k].resize(count);
      for (int32_t y = 0; y < layer.height; ++y)
        ChannelRow(plane, y, copy.rgba[k].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(layer.width));
    }
  }
  // Pairs by index and stops at the shorter list. A world channel that fails the fit test leaves
  // the copied plane unchanged.
  for (std::size_t i = 0; i < copy.aux.size() && i < layer.channels.size(); ++i) {
    const SimChannel& channel = layer.channels[i];
    if (!channel.world) {
      copy.aux[i].values = channel.values;
    } else if (ChannelValuesFit(channel)) {
      const std::size_t samples = static_cast<std::size_t>(channel.width) * static_cast<std::size_t>(channel.dimension);
      copy.aux[i].values.resize(samples * static_cast<std::size_t>(channel.height));
      for (int32_t y = 0; y < channel.height; ++y)
        ChannelRow(channel, y, copy.aux[i].values.data() + static_cast<std::size_t>(y) * samples);
    }
  }
  return copy;
}

void SetInputLayer(SimHost& host, SimLayer layer) {
  AddLayer(host, UvLayerName, std::move(layer));
  ChooseLayer(host, 0, UvLayerName);
}

void SetTextureLayer(SimHost& host, SimLayer layer) {
  AddLayer(host, TextureLayerName, std::move(layer));
  ChooseFor(host, "Texture layer", TextureLayerName);
}

void SetGlareLayer(SimHost& host, SimLayer layer) {
  AddLayer(host, GlareLayerName, std::move(layer));
  ChooseFor(host, "Glare layer", GlareLayerName);
}

FrameOutcome RenderCheckedFrame(SimHost& host, const FrameRender& how, SimFrameResult& result) {
  // Values below 1 count as 1. A downsample of 2 gives the scale 1/2 on both axes.
  const A_u_long den = static_cast<A_u_long>(how.downsample > 0 ? how.downsample : 1);
  host.settings.downsampleX = PF_RationalScale{1, den};
  host.settings.downsampleY = PF_RationalScale{1, den};
  SimFrameRequest request;
  request.tileWidth = how.tileWidth;
  request.tileHeight = how.tileHeight;
  result = RenderFrame(host, request);
  // Tested before the error check, because the cancel code is itself an error and would throw. The
  // host's flag also catches a cancel during a render that returned without an error.
  if (result.err == PF_Interrupt_CANCEL || host.cancel.load()) return FrameOutcome::Cancelled;
  if (result.err != PF_Err_NONE) throw std::runtime_error(Concat("the render failed with ", DescribeEffectError(result.err)));
  if (!result.bookProblems.empty()) {
    throw std::runtime_error(Concat("the host's books are not clean after the render (a bug): ", result.bookProblems[0]));
  }
  if (how.check) how.check(result);
  // Nothing is written here: Written tells the caller that the frame passed its checks and may be
  // used.
  return FrameOutcome::Written;
}

FrameOutcome RenderFrameToFile(SimHost& host, const FrameRender& how, const std::string& outPath,
                               SimFrameResult* keep) {
  OutputKindForPath(outPath);  // before the work: an unknown extension is refused at once
  SimFrameResult result;
  if (RenderCheckedFrame(host, how, result) == FrameOutcome::Cancelled) return FrameOutcome::Cancelled;
  WriteFrame(result, outPath, how.exrAlpha, how.output);
  // Moved out only after the file is written, so `keep` is left alone on a cancel or an exception.
  if (keep) *keep = std::move(result);
  return FrameOutcome::Written;
}

namespace {

EncodedImage EncodePixels(const SimFrameResult& result, FileKind kind, ExrAlpha exrAlpha,
                          const ColourConversion* colour, SampleBytes storage = {}) {
  if (result.width <= 0 || result.height <= 0) throw std::runtime_error("the render produced no pixels");
  const std::optional<RenderDepth> depth = RenderDepthFromBits(result.depth);
  // The view only points at the result's pixels, so they have to stay in place until EncodeWorld
  // returns.
  const WorldView world{result.pixels.data(), static_cast<int>(result.width), static_cast<int>(result.height),
                        static_cast<std::ptrdiff_t>(result.rowBytes), depth.value_or(RenderDepth::Bits8)};
  return EncodeWorld(world, kind, exrAlpha, std::move(storage), colour);
}

}  // namespace

void WriteFrame(const SimFrameResult& result, const std::string& outPath, ExrAlpha exrAlpha,
                const OutputSettings& settings) {
  const FileKind kind = OutputKindForPath(outPath);
  WriteImageFile(outPath, EncodePixels(result, kind, exrAlpha, settings.colour.get()), settings);
}

EncodedFile EncodeFrame(SimFrameResult&& result, const std::string& outPath, ExrAlpha exrAlpha,
                        const OutputSettings& settings, SampleBytes* spare) {
  const FileKind kind = OutputKindForPath(outPath);
  EncodedImage image = EncodePixels(result, kind, exrAlpha, settings.colour.get(),
                                    spare ? std::move(*spare) : SampleBytes());
  // The encoded image has its own samples, so the pixels can go before the slower file encoding
  // starts.
  result.pixels = SimBytes();  // back to the host's pool for the next frame
  EncodedFile file = EncodeImageFile(outPath, image, settings);
  // Handed back only after EncodeImageFile has read the samples.
  if (spare) *spare = std::move(image.data);
  return file;
}

void WriteFrame(SimFrameResult&& result, const std::string& outPath, ExrAlpha exrAlpha,
                const OutputSettings& settings) {
  // The rendered pixels are already released when the write to disk begins.
  WriteEncodedFile(EncodeFrame(std::move(result), outPath, exrAlpha, settings));
}
