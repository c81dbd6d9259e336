// Which channels of which part of an image file the tool hands to the host.
//
// The effect matches its UV channels by name inside the host (R, G, B or
// names ending in .R, .G, .B); a multi-layer file may hold several sets of
// such names, and the first one wins. The user therefore chooses, as with
// oiiotool's channel lists and subimages:
//   --uv-channels U,V,MASK[,ALPHA]   three (or four) channel names, or one
//                                    layer name ("ViewLayer.UV") or part name;
//   --uv-part N|NAME                 the subimage to read (default the first).
// The chosen UV channels reach the host as its only auxiliary channels, named
// R, G and B, and as the layer's pixels (alpha the fourth channel, else the
// mask), so both routes take them. Texture and glare take R,G,B[,A], a single
// grey channel (Y,[A]), or a layer or part name. Without a choice the UV pass
// goes to the host as the file has it (the render first looks for it by name,
// see UvPassByName.h); a part chosen alone whose one layer the effect would
// not find (U, V, A) is taken by name, as the part's name in --uv-channels; a texture or glare whose colour is not
// in R, G, B is a single channel (grey), a single layer (its colour), or an
// error naming the layers found.
//
// Channel names are case-sensitive, as OpenEXR stores them. A layer is the
// name before the last '.'; channels without a '.' form the unnamed layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/ImageFile.h"

struct ChannelChoice {
  std::string part;                   // index or name; empty: the first part
  std::vector<std::string> channels;  // as given; empty: no choice
  bool Chosen() const { return !part.empty() || !channels.empty(); }
};

// What the input is for: decides the choice's shape and the option names in messages.
enum class InputRole { Uv, Texture, Glare };

// "--uv-channels", "--texture-part" and so on.
std::string ChannelsOption(InputRole role);
std::string PartOption(InputRole role);

// The choices of the three inputs, as the render options set them.
struct InputChoices {
  ChannelChoice uv, texture, glare;
};

// --uv-channels, --uv-part, --texture-channels, ... (each takes a value).
bool IsChoiceOption(std::string_view option);
// Sets one; a malformed value (an empty name, a UV list of two names) is
// std::invalid_argument naming the option.
void SetChoiceOption(InputChoices& choices, std::string_view option, std::string_view value);

// Splits a comma-separated list; an empty name is a usage error naming the option.
std::vector<std::string> ParseChannelList(std::string_view option, std::string_view text);

// The layers of a channel list, in the order of their first channel.
struct ChannelLayer {
  std::string name;           // "" for channels without a layer
  std::vector<int> channels;  // indices into the list
};
std::vector<ChannelLayer> GroupLayers(const std::vector<ChannelInfo>& channels);
// Whether a layer named as the UV choice gives U, V and mask: by name (R, G,
// B or U, V, A) or as its only three channels.
bool UvLayerUsable(const std::vector<ChannelInfo>& channels, const ChannelLayer& layer);

// Loads the file and applies the choice (or, for texture and glare, the
// default colour rule). The UV pass and the glare cover their data window,
// a texture its display window. Errors are std::runtime_error with one line
// naming the file, the channels or layers it has and the option to use.
// ReadPixels::No leaves the pixels for ReadImageRows.
ImageData LoadInput(const std::string& path, const ChannelChoice& choice, InputRole role,
                    ReadPixels pixels = ReadPixels::Yes);

// How many files LoadInput has read since the program started (each read
// counts, whatever its outcome): sequences must read a still input once.
long InputFilesRead();

// What `velund info` says about a file's parts and layers: every part with
// its channels, the part read, the layers when there are several. "" for a
// single-part file of one layer.
std::string DescribeImageParts(const ImageData& image);

// For a UV pass the user made no choice for: one line saying which channels
// the route takes and which other layers and parts the file has, or "" when
// there is nothing else to take. `exrRoute` is "UV source" = EXR channels.
std::string DescribeOtherUvLayers(const ImageData& uv, bool exrRoute);
