// Whole-image loops of the tool (pixel conversions on the way in and out) on
// the run's threads (--threads; by default every core the process may run on). Each index is handled
// by exactly one task, so results do not depend on the split.
#pragma once

#include <cstdint>
#include <functional>

// The threads a loop (and the image library's pools) may use: 0 is every
// core. Process-wide; set before the run's work starts.
void SetToolThreads(int threads);
// The count set, or for 0 the CPUs the process may run on (its affinity
// mask: taskset, a farm slot's cpuset; at least 1).
int ToolThreads();
// The count as set (0: every core).
int ToolThreadsSetting();

// Calls task(begin, end) for chunks of at least `minChunk` indices that
// together cover [0, count) once, on up to ToolThreads() threads (the caller
// being one), and waits for them all. An exception of a task is rethrown here once every chunk has ended.
void ForEachChunk(std::int64_t count, std::int64_t minChunk,
                  const std::function<void(std::int64_t, std::int64_t)>& task);

// Chunks of about this many pixels are worth a thread of their own.
inline constexpr std::int64_t kPixelsPerChunk = std::int64_t{1} << 16;
