/*
 * Looks through a file's parts and layers for names that mark a UV pass and turns a single match
 * into a channel choice. Several matches are handed back as labels, which DescribeSeveralUvPasses
 * joins into a message asking the user to choose.
 */
#include "cli/UvPassByName.h"

#include <array>
#include <cctype>

#include "cli/Text.h"

namespace {

// "ViewLayer.UV" gives "UV"; a name without a dot is returned whole.
std::string LastComponent(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

std::string PartLabel(std::size_t index, const ImagePart& part) {
  return Concat("part ", std::to_string(index), part.name.empty() ? "" : Concat(" \"", part.name, "\""));
}

}  // namespace

bool IsUvPassName(std::string_view name) {
  std::string last = LastComponent(name);
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 become where char is signed.
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::array<const char*, 6> names = {"uv", "uvw", "st", "stw", "uvmap", "stmap"};
  for (const char* n : names) {
    if (last == n) return true;
  }
  return false;
}

UvPassFound FindUvPassByName(const std::vector<ImagePart>& parts) {
  struct Candidate {
    std::size_t part;
    std::string layer;  // empty: the whole part
    std::string what;
  };
  std::vector<Candidate> candidates;
  const bool multiPart = parts.size() > 1;
  for (std::size_t s = 0; s < parts.size(); ++s) {
    const ImagePart& part = parts[s];
    // A part's name counts only when there are several parts. Once it matches, its layers are
    // skipped, so one pass does not become two candidates.
    if (multiPart && IsUvPassName(part.name)) {
      candidates.push_back(Candidate{s, {}, PartLabel(s, part)});
      continue;
    }
    for (const ChannelLayer& layer : GroupLayers(part.channels)) {
      // A layer that gives no U, V and mask is left to the effect's own matching.
      if (layer.name.empty() || !IsUvPassName(layer.name) || !UvLayerUsable(part.channels, layer)) continue;
      candidates.push_back(
          Candidate{s, layer.name, Concat("layer ", layer.name, multiPart ? Concat(" of ", PartLabel(s, part)) : "")});
    }
  }
  UvPassFound found;
  if (candidates.size() == 1) {
    const Candidate& c = candidates[0];
    // The part is given by its index as text, so unnamed parts can be chosen too. Channels stay
    // empty when the whole part is meant.
    found.choice.part = std::to_string(c.part);
    if (!c.layer.empty()) found.choice.channels = {c.layer};
    found.what = c.what;
    // Alone: no other layer of three channels or more, no other part.
    found.alone = parts.size() == 1;
    // parts[0] exists because a candidate was found. For a single part, an unnamed layer with red,
    // green and blue is enough to clear alone; with several parts it is false already.
    for (const ChannelLayer& layer : GroupLayers(parts[0].channels)) {
      if (layer.name != c.layer && layer.channels.size() >= 3) found.alone = false;
    }
  } else if (candidates.size() > 1) {
    for (const Candidate& c : candidates) found.several.push_back(c.what);
  }
  return found;
}

std::string DescribeSeveralUvPasses(const std::string& path, const UvPassFound& found, bool multiPart) {
  std::string list;
  for (const std::string& what : found.several) list += Concat(list.empty() ? "" : ", ", what);
  return Concat("'", path, "': several layers could be the UV pass (", list, "); choose one with --uv-channels LAYER",
                multiPart ? " or --uv-part PART" : "");
}
