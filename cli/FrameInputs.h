// The inputs of each frame as the host gets them: the UV pass of the frame,
// the texture and the glare; a still file (a path without a frame pattern)
// is read once per sequence and stays in the host. Each input goes through
// the user's channel choice; the texture and glare warnings are said once.
// The host's UV layer is the UV pass's data window; the glare is a screen-space
// pass too, so its layer is the glare's pixels over that same area (the same
// pixel positions in both files), placed again when the area changes.
//
// Reading is split in two so that a sequence can read the next frame's files
// while this one renders: ReadFrameFiles touches no host and no shared state,
// UseFrameFiles puts what was read into the host and says the warnings.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>

#include "cli/ChannelChoice.h"
#include "cli/ColourChoice.h"
#include "cli/FrameRange.h"
#include "cli/InputWarnings.h"
#include "cli/PixelFormats.h"
#include "sim/SimHost.h"

struct FrameInputs {
  FramePath uv, texture, glare;
  bool hasGlare = false;
  InputChoices choices;
  RenderDepth depth = RenderDepth::Float32;
  // The colour spaces of the run; null: the texture and glare are taken as
  // they are stored (no conversion).
  std::shared_ptr<const ColourSetup> colour;
  InputWarnings warnings;

  // The UV pass of the last frame loaded, as the host got it; its auxiliary
  // samples are in the host's layer only (see WithLayerChannels).
  ImageData uvImage;
  bool uvFoundByName = false;  // its layer or part was taken for its name (no UV choice given)
  bool textureLoaded = false, glareLoaded = false;  // stills already read
  ImageData glareImage;                             // the glare as read (its data window)
  ColourConversion glareColour;                     // the glare's into the working space
  PixelArea glarePlacedOver;                        // the area of the glare layer in the host
  bool glarePlaced = false;
};

// What one frame needs read, taken from the inputs when its read starts.
struct FrameSources {
  FramePath uv, texture, glare;
  bool needTexture = false, needGlare = false;
  InputChoices choices;
  RenderDepth depth = RenderDepth::Float32;
  std::shared_ptr<const ColourSetup> colour;
};
FrameSources SourcesOf(const FrameInputs& inputs);

// A texture or glare as read, without auxiliary channels (the effect reads
// those of its input only). A texture comes as its layer, the image keeping
// its description only; a glare as the image, placed once the UV pass's area
// is known.
struct ColourFile {
  ImageData image;
  SimLayer layer;
  ColourPixelCounts counts;
  ChosenColourSpace space;      // the file's colour space (empty without a colour setup)
  ColourConversion conversion;  // from it into the working space; a texture's layer has it applied
};

// The files of one frame, read in the order they are checked: a missing
// file first, then the UV pass, the texture, the glare and the UV pass's
// layer (for a float render the UV pass is read into its layer at once, so
// the layer comes before the texture). `error` is the first failure; what
// was read before it is kept. For a float render the UV pass's image
// describes it only: its samples are in the layer (see WithLayerChannels).
struct FrameFiles {
  ImageData uv;
  std::string uvFoundByName;  // the layer or part taken for its name, as UvPassFound says it
  bool uvFoundAlone = false;  // and the file has nothing else that could be the UV pass
  SimLayer uvLayer;
  std::optional<ColourFile> texture, glare;
  std::exception_ptr error;
};

// Never throws: failures are in `error`. Safe on any thread.
FrameFiles ReadFrameFiles(const FrameSources& sources, int frame);

// Says the warnings and puts the layers into the host, then throws the read's
// error if it had one (a texture read before it still stays in the host).
void UseFrameFiles(SimHost& host, FrameInputs& inputs, FrameFiles files);

// Both on this thread. Throws std::runtime_error with one line naming the file.
void LoadFrameInputs(SimHost& host, FrameInputs& inputs, int frame);

// Frees the input layers in the host and the images the inputs keep, once no
// frame needs them again (after the last frame's render), so that the last
// file is written with little more than the output in memory.
void DropFrameInputs(SimHost& host, FrameInputs& inputs);
