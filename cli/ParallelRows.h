// Whole-image loops of the tool (pixel conversions on the way in and out) on
// every core, through the image library's thread pool, which the file codecs
// use too. Each index is handled by exactly one task, so results do not
// depend on the split.
#pragma once

#include <cstdint>
#include <functional>

// Calls task(begin, end) for chunks that together cover [0, count) once, and
// waits for them all.
void ForEachChunk(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& task);
