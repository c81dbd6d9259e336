// Whole-image loops of the tool (pixel conversions on the way in and out) on
// every core. Each index is handled by exactly one task, so results do not
// depend on the split.
#pragma once

#include <cstdint>
#include <functional>

// Calls task(begin, end) for chunks of at least `minChunk` indices that
// together cover [0, count) once, on up to one thread per core, and waits for
// them all. An exception of a task is rethrown here once every chunk has ended.
void ForEachChunk(std::int64_t count, std::int64_t minChunk,
                  const std::function<void(std::int64_t, std::int64_t)>& task);

// Chunks of about this many pixels are worth a thread of their own.
inline constexpr std::int64_t kPixelsPerChunk = std::int64_t{1} << 16;
