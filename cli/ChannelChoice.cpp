/*
 * Turns the channels, layer or part named for an input into four indices, R, G, B, A, and fills
 * the image's pixels from them. The option text is checked first for its shape alone, in
 * SetChoiceOption; whether the names exist shows once LoadInput has the file's channel list.
 * LoadInput settles the part, loads it and hands the image to the UV or the colour rules, whose
 * result goes through SetPixels. The indices count in image.channels, and image.aux has to match
 * that list entry for entry until ApplyUvChoice replaces it. A malformed option throws
 * std::invalid_argument, a file that does not fit the choice std::runtime_error.
 */
#include "cli/ChannelChoice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

#include "cli/ExrRoute.h"
#include "cli/MessageLine.h"
#include "cli/Text.h"

namespace {

// There is no default case, so a compiler that checks enum switches can point out a role added
// later. Glare leaves by the break, which gives the function a return on its last line.
const char* RoleWord(InputRole role) {
  switch (role) {
    case InputRole::Uv:
      return "uv";
    case InputRole::Texture:
      return "texture";
    case InputRole::Glare:
      break;
  }
  return "glare";
}

// The last dot divides layer and channel, so nested layers keep their full path: "a.b.R" lies in
// layer "a.b", and a plain "R" in the unnamed layer "".
std::string LayerOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string ShortName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string LayerLabel(const std::string& name) { return name.empty() ? std::string("(no layer)") : name; }

// "diffuse (R, G, B, A), specular (R, G, B)", shortened with a count.
std::string DescribeLayers(const std::vector<ChannelInfo>& channels, const std::vector<ChannelLayer>& layers) {
  ShortList text;
  for (const ChannelLayer& layer : layers) {
    ShortList names;
    // The layer holds indices, not names, so it must come from GroupLayers over this same channel
    // list.
    for (const int c : layer.channels) names.Add(ShortName(channels[static_cast<std::size_t>(c)].name));
    text.Add(Concat(PrintableText(LayerLabel(layer.name)), " (", names.Text(), ")"));
  }
  return text.Text();
}

std::string ChannelNames(const std::vector<ChannelInfo>& channels) {
  ShortList text;
  for (const ChannelInfo& c : channels) text.Add(c.name);
  return text.Text();
}

// Being [[noreturn]], it lets callers go on after a failed check without a dummy return value. The
// part number is added where the file has more than one part.
[[noreturn]] void InputFailure(const ImageData& image, const std::string& reason) {
  throw std::runtime_error(Concat(
      "'", image.path, "'", image.parts.size() > 1 ? Concat(" part ", std::to_string(image.part)) : "", ": ", reason));
}

// Compares the full name, layer prefix and case included; of two channels with the same name the
// first is taken.
int FindChannel(const ImageData& image, const std::string& name) {
  for (std::size_t c = 0; c < image.channels.size(); ++c) {
    if (image.channels[c].name == name) return static_cast<int>(c);
  }
  return -1;
}

// The pointer leads into `layers`, so that vector must outlive it and stay unchanged.
const ChannelLayer* FindLayer(const std::vector<ChannelLayer>& layers, const std::string& name) {
  for (const ChannelLayer& layer : layers) {
    if (layer.name == name) return &layer;
  }
  return nullptr;
}

// The first channel of the layer whose short name is one of `names`, not yet taken.
int PickInLayer(const ImageData& image, const ChannelLayer& layer, const std::vector<const char*>& names,
                const std::vector<int>& taken) {
  // The wanted names form the outer loop, so their order decides and not the file's: for {"B",
  // "blue", "A"} and a layer listing A before B, B is picked.
  for (const char* wanted : names) {
    for (const int c : layer.channels) {
      if (std::find(taken.begin(), taken.end(), c) != taken.end()) continue;
      if (ShortName(image.channels[static_cast<std::size_t>(c)].name) == wanted) return c;
    }
  }
  return -1;
}

// The image's pixels from chosen channels: R, G, B, A as indices, -1 for a
// missing alpha (1 where the data window covers the image).
void SetPixels(ImageData& image, const std::array<int, 4>& source) {
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // source[0] must be a real channel, because a missing one borrows its format from there.
  for (std::size_t k = 0; k < 4; ++k) {
    const int c = source[k];
    if (!image.pixelsRead) {
      // Read later by ReadImageRows, by the same rule.
      image.rgbaFormat[k] = image.channels[static_cast<std::size_t>(c >= 0 ? c : source[0])].format;
    } else if (c >= 0) {
      // Copied, not moved: one channel can feed several slots (grey into R, G and B, a mask into
      // alpha), and ApplyUvChoice reads aux again afterwards.
      image.rgba[k] = image.aux[static_cast<std::size_t>(c)].values;
      image.rgbaFormat[k] = image.channels[static_cast<std::size_t>(c)].format;
    } else {
      std::vector<float> plane(count, 0.0f);
      // The cover bounds are half open. With width 4, coverLeft 1 and coverRight 3, a covered row
      // becomes 0 1 1 0, so pixels outside the data window stay transparent.
      for (int y = image.coverTop; y < image.coverBottom; ++y) {
        for (int x = image.coverLeft; x < image.coverRight; ++x) {
          plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] =
              1.0f;
        }
      }
      image.rgba[k] = std::move(plane);
      image.rgbaFormat[k] = image.channels[static_cast<std::size_t>(source[0])].format;
    }
  }
  // Kept for later users of the choice: the delayed pixel read and DescribeOtherUvLayers both need
  // to know which channels were taken.
  image.rgbaSource = source;
  image.alphaAssociated = source[3] >= 0;  // OpenEXR colour is premultiplied
}

// Each list is in order of preference. A stands behind B in the mask's list so that a layer of R,
// G, B, A gives B as the mask and leaves A for the alpha, while U, V, A still finds a mask.
// UvLayerUsable goes by the same table.
const std::vector<const char*> kUvRoleNames[3] = {
    {"R", "U", "u", "red"}, {"G", "V", "v", "green"}, {"B", "blue", "A", "a", "alpha"}};

// U, V, mask and an optional alpha from a layer's channels: R, G, B (or U,
// V, A) by name, else a layer of exactly three channels in file order.
std::array<int, 4> UvFromLayer(const ImageData& image, const ChannelLayer& layer, const std::string& option) {
  std::vector<int> taken;
  std::array<int, 4> source{-1, -1, -1, -1};
  for (std::size_t k = 0; k < 3; ++k) {
    source[k] = PickInLayer(image, layer, kUvRoleNames[k], taken);
    // A role not found is pushed as -1, which matches no channel index in PickInLayer and lets the
    // single search below tell whether any role is missing.
    taken.push_back(source[k]);
  }
  if (std::find(taken.begin(), taken.end(), -1) != taken.end()) {
    if (layer.channels.size() != 3) {
      InputFailure(image, Concat("layer ", DescribeLayers(image.channels, {layer}),
                                 " has no U, V and mask by name; give them as ", option, " U,V,MASK"));
    }
    // Partial matches by name are dropped here. A layer U, V, W has no mask by name, so its three
    // channels are taken in listed order as U, V and mask.
    source = {layer.channels[0], layer.channels[1], layer.channels[2], -1};
    return source;
  }
  // Where A already serves as the mask it is in `taken`, so this gives -1 and ApplyUvChoice puts
  // the mask in its place.
  source[3] = PickInLayer(image, layer, {"A", "alpha"}, taken);
  return source;
}

// R, G, B, A from a layer: by name; a Y (or a single channel) is grey.
bool ColourFromLayer(const ImageData& image, const ChannelLayer& layer, std::array<int, 4>& source) {
  std::vector<int> taken;
  const std::vector<const char*> roles[4] = {{"R", "red"}, {"G", "green"}, {"B", "blue"}, {"A", "alpha"}};
  for (std::size_t k = 0; k < 4; ++k) {
    source[k] = PickInLayer(image, layer, roles[k], taken);
    if (source[k] >= 0) taken.push_back(source[k]);
  }
  if (source[0] >= 0 && source[1] >= 0 && source[2] >= 0) return true;
  const int alpha = source[3];
  int grey = PickInLayer(image, layer, {"Y"}, taken);
  // Apart from an alpha, exactly one channel must be left for it to count as grey. A layer of Z
  // and A has 2 and gives Z as grey in either order; a layer of A alone would need 2, has 1, and
  // is refused.
  if (grey < 0 && layer.channels.size() == (alpha >= 0 ? 2u : 1u)) {
    grey = layer.channels[0] == alpha ? layer.channels[1] : layer.channels[0];
  }
  if (grey < 0) return false;
  source = {grey, grey, grey, alpha};
  return true;
}

// The result follows the order of `names`, not the file's, and a name given twice yields its index
// twice. A missing name throws, so callers can use the indices without testing for -1.
std::vector<int> NamedChannels(const ImageData& image, const std::vector<std::string>& names,
                               const std::string& option) {
  std::vector<int> indices;
  for (const std::string& name : names) {
    const int c = FindChannel(image, name);
    if (c < 0) {
      InputFailure(image,
                   Concat("no channel '", name, "' for ", option, " (channels: ", ChannelNames(image.channels), ")"));
    }
    indices.push_back(c);
  }
  return indices;
}

[[noreturn]] void NoSuchLayer(const ImageData& image, const std::string& name, const std::string& option) {
  InputFailure(image, Concat("no channel, layer or part '", name, "' for ", option,
                             " (layers: ", DescribeLayers(image.channels, GroupLayers(image.channels)),
                             image.parts.size() > 1 ? Concat("; parts: ", DescribeParts(image.parts)) : "", ")"));
}

// The layer a single name means: the named layer, or, for a whole part, its only layer.
const ChannelLayer& SingleLayer(const ImageData& image, const std::vector<ChannelLayer>& layers,
                                const std::string& name, bool wholePart, const std::string& option) {
  // For a whole part `name` is the part's name and serves the message alone; looking it up as a
  // layer would fail. The returned reference points into `layers`, which the caller has to keep
  // alive.
  if (wholePart) {
    if (layers.size() != 1) {
      InputFailure(image, Concat("part \"", name, "\" has several layers (", DescribeLayers(image.channels, layers),
                                 "); choose one with ", option, " LAYER"));
    }
    return layers[0];
  }
  const ChannelLayer* layer = FindLayer(layers, name);
  if (!layer) NoSuchLayer(image, name, option);
  return *layer;
}

void ApplyUvChoice(ImageData& image, const std::vector<std::string>& names, bool wholePart, const std::string& option) {
  std::array<int, 4> source{-1, -1, -1, -1};
  // SetChoiceOption lets 1, 3 or 4 names through for UV, so the other branch deals with a single
  // name.
  if (names.size() >= 3) {
    const std::vector<int> c = NamedChannels(image, names, option);
    source = {c[0], c[1], c[2], c.size() > 3 ? c[3] : -1};
  } else {
    // A name that is both a channel and a layer, such as "uv" beside "uv.R", passes this test and
    // is taken as the layer.
    if (!wholePart && FindChannel(image, names[0]) >= 0 && !FindLayer(GroupLayers(image.channels), names[0])) {
      InputFailure(image, Concat("'", names[0], "' is a single channel; ", option,
                                 " takes U,V,MASK[,ALPHA] or a layer or part name"));
    }
    const std::vector<ChannelLayer> layers = GroupLayers(image.channels);
    source = UvFromLayer(image, SingleLayer(image, layers, names[0], wholePart, option), option);
  }
  // Set before SetPixels, which would otherwise fill the alpha with a plane of ones.
  if (source[3] < 0) source[3] = source[2];  // the mask is the alpha too, for "Mask from" "Alpha"
  // Has to come before aux is replaced below: SetPixels looks planes up by their index in
  // image.channels, and the new aux has just three entries.
  SetPixels(image, source);
  // The host sees only the chosen channels, under the names its matching takes first.
  static const char* const hostNames[3] = {"R", "G", "B"};
  std::vector<ImagePlane> offered;
  for (std::size_t k = 0; k < 3; ++k) {
    const ChannelInfo& info = image.channels[static_cast<std::size_t>(source[k])];
    // The last field keeps the index in image.channels, since the plane's new name no longer tells
    // where it came from. The values are copied because U,V,MASK may name one channel twice.
    offered.push_back(
        ImagePlane{hostNames[k], info.format, image.aux[static_cast<std::size_t>(source[k])].values, source[k]});
  }
  // image.channels keeps the file's full list, so the indices in rgbaSource stay valid.
  image.aux = std::move(offered);
}

void ApplyColourChoice(ImageData& image, const std::vector<std::string>& names, bool wholePart,
                       const std::string& option) {
  std::array<int, 4> source{-1, -1, -1, -1};
  // Here a single name that is both a channel and a layer means the channel, the reverse of the UV
  // rule, because one channel is a valid grey picture. A whole part's name is kept out of the
  // channel lookup.
  if (names.size() >= 2 || (!wholePart && names.size() == 1 && FindChannel(image, names[0]) >= 0)) {
    const std::vector<int> c = NamedChannels(image, names, option);
    // One name is grey and two are grey with alpha: "Y,A" becomes Y, Y, Y, A. From three names on
    // they are R, G, B and an optional alpha.
    if (c.size() <= 2) {
      source = {c[0], c[0], c[0], c.size() == 2 ? c[1] : -1};
    } else {
      source = {c[0], c[1], c[2], c.size() > 3 ? c[3] : -1};
    }
  } else {
    const std::vector<ChannelLayer> layers = GroupLayers(image.channels);
    const ChannelLayer& layer = SingleLayer(image, layers, names[0], wholePart, option);
    if (!ColourFromLayer(image, layer, source)) {
      InputFailure(image, Concat("layer ", LayerLabel(layer.name), " has no R, G, B or Y channels; give them as ",
                                 option, " R,G,B[,A]"));
    }
  }
  SetPixels(image, source);
}

// Without a choice: R, G, B as the file names them, else one grey channel,
// else the file's only layer.
void ApplyDefaultColour(ImageData& image, const std::string& option) {
  if (image.kind != FileKind::Exr) return;
  // One of the three found at loading is enough to leave the loaded pixels as they are.
  if (image.rgbaSource[0] >= 0 || image.rgbaSource[1] >= 0 || image.rgbaSource[2] >= 0) return;
  const std::vector<ChannelLayer> layers = GroupLayers(image.channels);
  const ChannelLayer* root = FindLayer(layers, "");
  std::array<int, 4> source{-1, -1, -1, -1};
  // The test for Y matters because ColourFromLayer would also accept a lone unnamed channel of
  // another name. With Z beside a diffuse layer that would quietly make Z the picture; as it is,
  // the two count as two layers and the user is asked to choose.
  if (root && PickInLayer(image, *root, {"Y"}, {}) >= 0 && ColourFromLayer(image, *root, source)) {
    SetPixels(image, source);
    return;
  }
  // A layer besides an unnamed alpha alone still counts as the only layer;
  // a file of one channel is such a layer.
  std::vector<const ChannelLayer*> colour;
  for (const ChannelLayer& layer : layers) {
    const bool aloneAlpha = layer.name.empty() && layer.channels.size() == 1 &&
                            image.channels[static_cast<std::size_t>(layer.channels[0])].name == "A";
    if (!aloneAlpha) colour.push_back(&layer);
  }
  if (colour.size() == 1 && ColourFromLayer(image, *colour[0], source)) {
    // With one layer in `colour` and root not being it, root was left out above and so holds
    // nothing but "A". A file with A, diffuse.R, diffuse.G and diffuse.B thus gets A as its alpha.
    if (source[3] < 0 && root && root != colour[0]) source[3] = root->channels[0];  // the unnamed alpha
    SetPixels(image, source);
    return;
  }
  InputFailure(image, Concat("no R, G, B channels; layers found: ", DescribeLayers(image.channels, layers),
                             "; choose one with ", option, " LAYER"));
}

// Whether a part chosen alone is a single layer in which the effect's EXR
// route finds no U, V and mask.
bool TakesPartByName(const ImageData& image) {
  if (image.kind != FileKind::Exr || GroupLayers(image.channels).size() != 1) return false;
  std::vector<std::string> names;
  for (const ChannelInfo& c : image.channels) names.push_back(c.name);
  return !MatchExrRoute(names).Complete();
}

// A single name that is no channel or layer of the first part but the name of a part.
bool NamesAPart(const std::vector<ImagePart>& parts, const std::string& name) {
  // Channels and layers of the first part win over part names: with "uv.R" in the first part, "uv"
  // stays a layer even if another part is called "uv".
  if (parts.size() < 2) return false;
  for (const ChannelInfo& c : parts[0].channels) {
    if (c.name == name || LayerOf(c.name) == name) return false;
  }
  for (const ImagePart& part : parts) {
    if (part.name == name) return true;
  }
  return false;
}

}  // namespace

std::string ChannelsOption(InputRole role) { return Concat("--", RoleWord(role), "-channels"); }
std::string PartOption(InputRole role) { return Concat("--", RoleWord(role), "-part"); }

// Compares with the same built strings as SetChoiceOption, so an option accepted here does not end
// in its "unknown option" error.
bool IsChoiceOption(std::string_view option) {
  for (const InputRole role : {InputRole::Uv, InputRole::Texture, InputRole::Glare}) {
    if (option == ChannelsOption(role) || option == PartOption(role)) return true;
  }
  return false;
}

void SetChoiceOption(InputChoices& choices, std::string_view option, std::string_view value) {
  for (const InputRole role : {InputRole::Uv, InputRole::Texture, InputRole::Glare}) {
    ChannelChoice& choice = role == InputRole::Uv        ? choices.uv
                            : role == InputRole::Texture ? choices.texture
                                                         : choices.glare;
    if (option == PartOption(role)) {
      if (value.empty()) throw std::invalid_argument(Concat(option, ": expected a part number or name"));
      choice.part = std::string(value);
      return;
    }
    if (option != ChannelsOption(role)) continue;
    std::vector<std::string> names = ParseChannelList(option, value);
    // The list has at least one name by now. Two are refused for UV, as they would leave out the
    // mask, but are a grey and its alpha for the colour inputs.
    const bool fits =
        role == InputRole::Uv ? names.size() == 1 || names.size() == 3 || names.size() == 4 : names.size() <= 4;
    if (!fits) {
      throw std::invalid_argument(Concat(option, " '", value, "': expected ",
                                         role == InputRole::Uv ? "U,V,MASK[,ALPHA] or a layer or part name"
                                                               : "R,G,B[,A], Y[,A] or a layer or part name"));
    }
    // Stored after the checks, so a refused value leaves the earlier choice in place; a repeated
    // option replaces it.
    choice.channels = std::move(names);
    return;
  }
  throw std::invalid_argument(Concat("unknown option '", option, "'"));
}

std::vector<std::string> ParseChannelList(std::string_view option, std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view name =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // This also catches an empty text and a trailing comma: for "R,G," the last start equals the
    // length, where substr still gives an empty view. Spaces are not trimmed and count as part of
    // a name.
    if (name.empty()) throw std::invalid_argument(Concat(option, " '", text, "': empty channel name"));
    names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

// Answers without throwing whether UvFromLayer would accept the layer, so the two must change
// together. `channels` has to be the list the layer was grouped from.
bool UvLayerUsable(const std::vector<ChannelInfo>& channels, const ChannelLayer& layer) {
  if (layer.channels.size() == 3) return true;
  std::vector<bool> taken(channels.size(), false);
  for (const std::vector<const char*>& names : kUvRoleNames) {
    bool found = false;
    for (const char* wanted : names) {
      for (const int c : layer.channels) {
        const auto at = static_cast<std::size_t>(c);
        // The loops run on after a match, so `found` keeps a role from taking a second channel
        // that a later role may need.
        if (found || taken[at] || ShortName(channels[at].name) != wanted) continue;
        taken[at] = found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Layers come in order of first appearance, and their channels need not be adjacent: R, diffuse.B,
// A gives "" with 0 and 2, and "diffuse" with 1.
std::vector<ChannelLayer> GroupLayers(const std::vector<ChannelInfo>& channels) {
  std::vector<ChannelLayer> layers;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const std::string layer = LayerOf(channels[c].name);
    auto it = std::find_if(layers.begin(), layers.end(), [&](const ChannelLayer& l) { return l.name == layer; });
    if (it == layers.end()) {
      layers.push_back(ChannelLayer{layer, {}});
      // push_back may move the elements and in any case invalidates the old end iterator, so `it`
      // is taken anew.
      it = layers.end() - 1;
    }
    it->channels.push_back(static_cast<int>(c));
  }
  return layers;
}

namespace {
// Atomic, so loads on several threads can be counted without a lock.
std::atomic<long> filesRead{0};
}  // namespace

ImageData LoadInput(const std::string& path, const ChannelChoice& choice, InputRole role, ReadPixels pixels) {
  // Counted before anything is read, so a load that fails counts too.
  filesRead.fetch_add(1);
  const std::string option = ChannelsOption(role);
  std::string part = choice.part;
  bool wholePart = false;
  // The tests stand in this order so that the extra read of the part list happens just for a
  // single name given without a part option.
  if (part.empty() && choice.channels.size() == 1 && NamesAPart(ReadImageParts(path), choice.channels[0])) {
    part = choice.channels[0];
    wholePart = true;
  }
  // Screen-space passes are taken over their data window (overscan included,
  // a crop render as it is); a texture's picture is its display window.
  const ReadArea area = role == InputRole::Texture ? ReadArea::DisplayWindow : ReadArea::DataWindow;
  ImageData image = LoadImageFile(path, part, area, pixels);
  // Checked after loading, because the file's kind is taken from the loaded image.
  if (!choice.channels.empty() && image.kind != FileKind::Exr) {
    InputFailure(
        image, Concat(option, " needs an OpenEXR file (", FileKindName(image.kind), " files give R, G, B and A only)"));
  }
  // A UV pass with neither branch taken stays as loaded, and the choice of U, V and mask is left
  // to the effect's own matching.
  if (role == InputRole::Uv) {
    if (!choice.channels.empty()) {
      ApplyUvChoice(image, choice.channels, wholePart, option);
    } else if (!choice.part.empty() && TakesPartByName(image)) {
      // A part of one layer that the effect's matching would not find (U, V, A):
      // taken by name, as --uv-channels PART takes it.
      ApplyUvChoice(image, {choice.part}, true, option);
    }
  } else if (!choice.channels.empty()) {
    ApplyColourChoice(image, choice.channels, wholePart, option);
  } else {
    ApplyDefaultColour(image, option);
  }
  return image;
}

long InputFilesRead() { return filesRead.load(); }

// Empty for a file of one part and at most one layer, where there is nothing to choose between.
std::string DescribeImageParts(const ImageData& image) {
  std::string text;
  if (image.parts.size() > 1) {
    text += Concat("parts (", std::to_string(image.parts.size()), "):\n");
    for (std::size_t s = 0; s < image.parts.size(); ++s) {
      const ImagePart& part = image.parts[s];
      text += Concat("  part ", std::to_string(s),
                     part.name.empty() ? "" : Concat(" \"", PrintableText(part.name), "\""), ": ",
                     std::to_string(part.width), " x ", std::to_string(part.height), ", ",
                     std::to_string(part.channels.size()),
                     part.channels.size() == 1 ? " channel: " : " channels: ", ChannelNames(part.channels), "\n");
    }
    const ImagePart& read = image.parts[static_cast<std::size_t>(image.part)];
    text += Concat("reading part ", std::to_string(image.part),
                   read.name.empty() ? "" : Concat(" \"", PrintableText(read.name), "\""),
                   " (info --part N|NAME, render --uv-part N|NAME for another)\n");
  }
  const std::vector<ChannelLayer> layers = GroupLayers(image.channels);
  if (layers.size() > 1)
    text += Concat("layers (", std::to_string(layers.size()), "): ", DescribeLayers(image.channels, layers), "\n");
  return text;
}

std::string DescribeOtherUvLayers(const ImageData& uv, bool exrRoute) {
  if (uv.kind != FileKind::Exr) return {};
  std::vector<std::string> names;
  // Taken from aux, not image.channels, because after a UV choice aux holds just the three planes
  // offered as R, G and B.
  for (const ImagePlane& plane : uv.aux) names.push_back(plane.name);
  std::string taken;
  std::vector<std::string> usedLayers;
  // Builds text such as "U <- uv.R, V <- uv.G" and notes each layer once, so more than one entry
  // in usedLayers means the roles were drawn from different layers.
  const auto use = [&](const char* role, const std::string& name) {
    taken += Concat(taken.empty() ? "" : ", ", role, " <- ", name);
    if (std::find(usedLayers.begin(), usedLayers.end(), LayerOf(name)) == usedLayers.end()) {
      usedLayers.push_back(LayerOf(name));
    }
  };
  // Nothing usable taken: the route's own warning says what is missing, this
  // line only what else the file has.
  bool nothing = false;
  if (exrRoute) {
    const ExrRouteMatch match = MatchExrRoute(names);
    nothing = !match.Complete();
    static const char* const roles[3] = {"U", "V", "mask"};
    // match.channel holds indices into `names` and is read just for a complete match, hence the
    // test of `nothing` in the loop condition.
    for (std::size_t s = 0; s < 3 && !nothing; ++s) use(roles[s], names[static_cast<std::size_t>(match.channel[s])]);
  } else {
    static const char* const roles[4] = {"R", "G", "B", "A"};
    for (std::size_t k = 0; k < 3; ++k) {
      const int c = uv.rgbaSource[k];
      if (c >= 0 && static_cast<std::size_t>(c) < uv.channels.size())
        use(roles[k], uv.channels[static_cast<std::size_t>(c)].name);
    }
    // Decided before the alpha is looked at: an alpha without any colour channel does not count as
    // something taken.
    nothing = taken.empty();
    const int alpha = uv.rgbaSource[3];
    if (!nothing && alpha >= 0 && static_cast<std::size_t>(alpha) < uv.channels.size()) {
      use(roles[3], uv.channels[static_cast<std::size_t>(alpha)].name);
    }
  }
  ShortList otherList;
  for (const ChannelLayer& layer : GroupLayers(uv.channels)) {
    const bool used = std::find(usedLayers.begin(), usedLayers.end(), layer.name) != usedLayers.end();
    // U, V and a mask need three channels, so a smaller layer is not worth offering. Other parts
    // are listed below without this test.
    if (used || layer.channels.size() < 3) continue;
    otherList.Add(Concat("layer ", DescribeLayers(uv.channels, {layer})));
  }
  for (std::size_t s = 0; s < uv.parts.size(); ++s) {
    if (static_cast<int>(s) == uv.part) continue;
    otherList.Add(
        Concat("part ", std::to_string(s), uv.parts[s].name.empty() ? "" : Concat(" \"", uv.parts[s].name, "\"")));
  }
  const std::string others = otherList.Text();
  // Roles drawn from two layers are reported even if nothing else is in the file. With nothing
  // taken usedLayers is empty, so the message below is reached just when `others` has text.
  if (others.empty() && usedLayers.size() < 2) return {};
  if (nothing) {
    return Concat("'", uv.path, "': the file has ", others, "; choose with --uv-channels LAYER",
                  uv.parts.size() > 1 ? " or --uv-part PART" : "");
  }
  return Concat("'", uv.path, "': the ", exrRoute ? "EXR route takes " : "layer pixels take ", taken,
                usedLayers.size() > 1 ? " (from different layers)" : "",
                others.empty() ? "" : Concat("; the file also has ", others), "; choose with --uv-channels LAYER",
                uv.parts.size() > 1 ? " or --uv-part PART" : "");
}
