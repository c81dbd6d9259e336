// The UV pass of a renderer's multi-layer or multi-part file, found by its
// name when the user chose no UV channels or part. Renderers name the pass
// "UV", "uv", "st", "UVW" and the like, as the last component of a layer
// ("ViewLayer.UV.U") or of a part's name; the tool takes such a layer or part
// when the file has exactly one, so that the beauty beside it is not mapped
// as U, V and mask. The effect's own channel matching is left as it is: the
// tool only chooses what it hands to the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/ChannelChoice.h"
#include "cli/ImageFile.h"

// Whether the last '.'-separated component of `name` is a UV pass's name:
// uv, uvw, st, stw, uvmap or stmap, in any case.
bool IsUvPassName(std::string_view name);

struct UvPassFound {
  ChannelChoice choice;              // what takes it; empty when none or several were found
  std::string what;                  // "layer ViewLayer.UV", "part 1 \"uv\""; empty when none
  std::vector<std::string> several;  // each candidate, when there are more than one
  bool alone = false;                // nothing else could be the UV pass: one part, no other layer of 3+ channels
};

// The layers and parts with a UV pass's name, over every part of the file: a
// part with such a name counts as one (whatever layers it holds), else each
// such layer of the part that gives U, V and mask (UvLayerUsable) does.
UvPassFound FindUvPassByName(const std::vector<ImagePart>& parts);

// "'PATH': several layers could be the UV pass: ...; choose one with --uv-channels LAYER[ or --uv-part PART]".
std::string DescribeSeveralUvPasses(const std::string& path, const UvPassFound& found, bool multiPart);
