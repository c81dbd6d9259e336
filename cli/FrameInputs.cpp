#include "cli/FrameInputs.h"

#include <exception>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cli/EffectRun.h"
#include "cli/ProcessMemory.h"
#include "cli/Text.h"
#include "cli/UvPassByName.h"

namespace {

bool Still(const FramePath& path) { return !path.hasPattern; }

// The file's colour space and its conversion into the working space, once
// the file's description is known.
void ChooseColour(ColourFile& file, const ColourSetup* colour, InputRole role) {
  if (colour == nullptr) return;
  file.space = ColourSpaceOfInput(*colour, file.image, role);
  file.conversion = InputColourConversion(*colour, file.space);
}

// `depth` set: the texture's layer is made here, its colour converted.
ColourFile ReadColour(const std::string& path, const ChannelChoice& choice, InputRole role,
                      std::optional<RenderDepth> depth, const ColourSetup* colour) {
  ColourFile file;
  if (depth == RenderDepth::Float32) {
    // Read straight into the layer's float world: the pixels are held once.
    file.image = LoadInput(path, choice, role, ReadPixels::No);
    file.image.aux.clear();
    ChooseColour(file, colour, role);
    file.layer = ReadFloatHostLayer(file.image, LayerRole::Colour, file.counts, kReadBandPixels, &file.conversion);
    return file;
  }
  file.image = LoadInput(path, choice, role);
  file.counts = CountColourPixels(file.image);
  // The effect reads auxiliary channels of its input layer only: a texture's
  // would be a second copy of its pixels that nothing reads.
  file.image.aux.clear();
  ChooseColour(file, colour, role);
  if (depth) file.layer = MakeHostLayer(std::move(file.image), *depth, LayerRole::Colour, &file.conversion);
  return file;
}

// The user's UV choice; without one, the layer or part named as a UV pass
// (several such: the frame fails naming them).
ChannelChoice UvChoiceOf(const std::string& file, const ChannelChoice& given, std::string& foundByName,
                         bool& foundAlone) {
  if (given.Chosen()) return given;
  const std::vector<ImagePart> parts = ReadImageParts(file);
  const UvPassFound found = FindUvPassByName(parts);
  if (!found.several.empty()) throw std::runtime_error(DescribeSeveralUvPasses(file, found, parts.size() > 1));
  foundByName = found.what;
  foundAlone = found.alone;
  return found.choice;
}

}  // namespace

FrameSources SourcesOf(const FrameInputs& inputs) {
  FrameSources s;
  s.uv = inputs.uv;
  s.texture = inputs.texture;
  s.glare = inputs.glare;
  s.needTexture = !(Still(inputs.texture) && inputs.textureLoaded);
  s.needGlare = inputs.hasGlare && !(Still(inputs.glare) && inputs.glareLoaded);
  s.choices = inputs.choices;
  s.depth = inputs.depth;
  s.colour = inputs.colour;
  return s;
}

FrameFiles ReadFrameFiles(const FrameSources& sources, int frame) {
  FrameFiles files;
  try {
    // A missing file of the frame is reported before the others are read.
    for (const auto& [path, needed] : {std::pair{&sources.uv, true}, std::pair{&sources.texture, sources.needTexture},
                                       std::pair{&sources.glare, sources.needGlare}}) {
      if (!needed) continue;
      const std::string file = FrameFilePath(*path, frame);
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) throw std::runtime_error(Concat("cannot read '", file, "': no such file"));
    }
    // The texture (then the glare) is decoded on a thread of its own while
    // the UV pass is: two files whose decoders and conversions fill the cores
    // better together than in turn. What the frame gets is what reading them
    // in turn gives: when the UV pass fails, what was read besides it is
    // dropped, as it would not have been read.
    // A texture or glare is the largest read, and a still one is read once:
    // what reading freed goes back before them and after.
    if (sources.needTexture || sources.needGlare) ReturnFreedMemory();
    struct Colours {
      std::optional<ColourFile> texture, glare;
      std::exception_ptr error;
    };
    const auto readColours = [&sources, frame] {
      Colours c;
      try {
        if (sources.needTexture) {
          c.texture = ReadColour(FrameFilePath(sources.texture, frame), sources.choices.texture, InputRole::Texture,
                                 sources.depth, sources.colour.get());
        }
        if (sources.needGlare) {
          c.glare = ReadColour(FrameFilePath(sources.glare, frame), sources.choices.glare, InputRole::Glare,
                               std::nullopt, sources.colour.get());
        }
      } catch (...) {
        c.error = std::current_exception();
      }
      return c;
    };
    std::future<Colours> colours;
    if (sources.needTexture || sources.needGlare) {
      try {
        colours = std::async(std::launch::async, readColours);
      } catch (const std::system_error&) {
        colours = std::async(std::launch::deferred, readColours);  // no thread to be had: after the UV pass
      }
    }
    // A float render's UV pass is read straight into its layer.
    const bool floatLayers = sources.depth == RenderDepth::Float32;
    // A failing UV pass leaves with its error; `colours` joins the read
    // beside it as it goes, and what it read is dropped.
    const std::string uvFile = FrameFilePath(sources.uv, frame);
    const ChannelChoice uvChoice = UvChoiceOf(uvFile, sources.choices.uv, files.uvFoundByName, files.uvFoundAlone);
    files.uv = LoadInput(uvFile, uvChoice, InputRole::Uv, floatLayers ? ReadPixels::No : ReadPixels::Yes);
    if (floatLayers) {
      ColourPixelCounts unused;  // the UV pass's own checks look at its values
      files.uvLayer = ReadFloatHostLayer(files.uv, LayerRole::Data, unused);
    }
    if (colours.valid()) {
      Colours c = colours.get();
      files.texture = std::move(c.texture);
      files.glare = std::move(c.glare);
      if (c.error) std::rethrow_exception(c.error);
    }
    if (!floatLayers) files.uvLayer = MakeHostLayerTakingAux(files.uv, sources.depth, LayerRole::Data);
  } catch (...) {
    files.error = std::current_exception();
  }
  if (sources.needTexture || sources.needGlare) ReturnFreedMemory();
  return files;
}

void UseFrameFiles(SimHost& host, FrameInputs& inputs, FrameFiles files) {
  inputs.uvImage = std::move(files.uv);
  inputs.uvFoundByName = !files.uvFoundByName.empty();
  if (files.texture) {
    WarnAboutNonFinite(files.texture->image, files.texture->counts.nonFinite, "texture", inputs.warnings);
    WarnAboutLostColour(files.texture->image, files.texture->counts.colourLost, "texture", inputs.warnings);
    if (inputs.depth == RenderDepth::Bits8 && files.texture->conversion.Converts()) {
      inputs.warnings.Say("8-bit linear",
                          Concat("'", files.texture->image.path, "' is converted from '", files.texture->space.space,
                                 "' to the working space '", files.texture->conversion.to,
                                 "', which 8-bit worlds hold in 256 steps, so dark tones band: render at --depth 16 "
                                 "or 32, or give --working-colorspace ", files.texture->space.space,
                                 " to filter the file's own values"));
    }
    SetTextureLayer(host, std::move(files.texture->layer));
    inputs.textureLoaded = true;
  }
  if (files.glare) {
    WarnAboutNonFinite(files.glare->image, files.glare->counts.nonFinite, "glare", inputs.warnings);
    WarnAboutLostColour(files.glare->image, files.glare->counts.colourLost, "glare", inputs.warnings);
    WarnAboutGlareSize(files.glare->image, inputs.uvImage, inputs.warnings);
    inputs.glareImage = std::move(files.glare->image);
    inputs.glareColour = files.glare->conversion;
    inputs.glareLoaded = true;
    inputs.glarePlaced = false;
  }
  if (files.error) std::rethrow_exception(files.error);
  // A file of nothing else leaves no doubt to mention.
  if (inputs.uvFoundByName && !files.uvFoundAlone) {
    inputs.warnings.Note("uv found", Concat("'", inputs.uvImage.path, "': taking ", files.uvFoundByName,
                                            " as the UV pass, by its name (--uv-channels or --uv-part takes another)"));
  }
  if (inputs.hasGlare && !(inputs.glarePlaced && inputs.glarePlacedOver == inputs.uvImage.area)) {
    // A still is kept for the next frames; a frame's own glare is not needed again.
    ImageData placed = Still(inputs.glare) ? PlaceImage(inputs.glareImage, inputs.uvImage.area)
                                           : PlaceImage(std::move(inputs.glareImage), inputs.uvImage.area);
    SetGlareLayer(host, MakeHostLayer(std::move(placed), inputs.depth, LayerRole::Colour, &inputs.glareColour));
    inputs.glarePlacedOver = inputs.uvImage.area;
    inputs.glarePlaced = true;
  }
  SetInputLayer(host, std::move(files.uvLayer));
}

void DropFrameInputs(SimHost& host, FrameInputs& inputs) {
  for (const char* name : {UvLayerName, TextureLayerName, GlareLayerName}) {
    if (host.layers.count(name)) AddLayer(host, name, SimLayer{});
  }
  inputs.uvImage = ImageData{};
  inputs.glareImage = ImageData{};
}

void LoadFrameInputs(SimHost& host, FrameInputs& inputs, int frame) {
  UseFrameFiles(host, inputs, ReadFrameFiles(SourcesOf(inputs), frame));
}
