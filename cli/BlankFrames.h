// Frames that came out blank: every pixel transparent, or every pixel the
// effect's fallback colour (opaque magenta in the diagnostic outputs) because
// it had no UV pass. The effect reports neither as an error, so the tool
// looks at the frame, names the likely cause and, with --strict, fails it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "sim/SimFrame.h"
#include "sim/SimHost.h"

enum class BlankKind { None, Transparent, Fallback };

BlankKind ClassifyFrame(const SimFrameResult& result);

// "all transparent" or "all fallback colour".
const char* BlankKindText(BlankKind kind);

// Why a frame rendered from this UV pass (as the host got it) with the
// host's parameters is probably blank: the route, no usable mask, an empty
// U or V range; or a plain hint when none of these applies.
std::string LikelyBlankCause(const SimHost& host, const ImageData& uv);

// The blank frames of a sequence, by what was seen and its cause.
struct BlankFrames {
  std::map<std::pair<BlankKind, std::string>, std::vector<int>> frames;
  void Add(BlankKind kind, const std::string& cause, int frame) { frames[{kind, cause}].push_back(frame); }
};

// "1001-1003, 1007": frames in the order given, runs of consecutive ones joined.
std::string DescribeFrameList(const std::vector<int>& frames);

// One line (without "velund: ") per cause; `sequence` names the frames.
std::vector<std::string> DescribeBlankFrames(const BlankFrames& blank, bool sequence);
