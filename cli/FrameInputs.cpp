#include "cli/FrameInputs.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/EffectRun.h"
#include "cli/Text.h"

namespace {

bool Still(const FramePath& path) { return !path.hasPattern; }

}  // namespace

void LoadFrameInputs(SimHost& host, FrameInputs& inputs, int frame) {
  // A missing file of the frame is reported before the others are read.
  const bool needTexture = !(Still(inputs.texture) && inputs.textureLoaded);
  const bool needGlare = inputs.hasGlare && !(Still(inputs.glare) && inputs.glareLoaded);
  for (const auto& [path, needed] :
       {std::pair{&inputs.uv, true}, std::pair{&inputs.texture, needTexture}, std::pair{&inputs.glare, needGlare}}) {
    if (!needed) continue;
    const std::string file = FrameFilePath(*path, frame);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw std::runtime_error(Concat("cannot read '", file, "': no such file"));
  }
  inputs.uvImage = ImageData{};  // the previous frame's planes go before the next are read
  inputs.uvImage = LoadInput(FrameFilePath(inputs.uv, frame), inputs.choices.uv, InputRole::Uv);
  if (needTexture) {
    const ImageData texture =
        LoadInput(FrameFilePath(inputs.texture, frame), inputs.choices.texture, InputRole::Texture);
    WarnAboutTexture(texture, "texture", inputs.warnings);
    SetTextureLayer(host, MakeHostLayer(texture, inputs.depth, LayerRole::Colour));
    inputs.textureLoaded = true;
  }
  if (needGlare) {
    inputs.glareImage = ImageData{};
    inputs.glareImage = LoadInput(FrameFilePath(inputs.glare, frame), inputs.choices.glare, InputRole::Glare);
    WarnAboutTexture(inputs.glareImage, "glare", inputs.warnings);
    WarnAboutGlareSize(inputs.glareImage, inputs.uvImage, inputs.warnings);
    inputs.glareLoaded = true;
    inputs.glarePlaced = false;
  }
  if (inputs.hasGlare && !(inputs.glarePlaced && inputs.glarePlacedOver == inputs.uvImage.area)) {
    // A still is kept for the next frames; a frame's own glare is not needed again.
    ImageData placed = Still(inputs.glare) ? PlaceImage(inputs.glareImage, inputs.uvImage.area)
                                           : PlaceImage(std::move(inputs.glareImage), inputs.uvImage.area);
    SetGlareLayer(host, MakeHostLayer(placed, inputs.depth, LayerRole::Colour));
    inputs.glarePlacedOver = inputs.uvImage.area;
    inputs.glarePlaced = true;
  }
  SetInputLayer(host, MakeHostLayer(inputs.uvImage, inputs.depth, LayerRole::Data));
}
