#include "cli/ParallelRows.h"

#include <OpenImageIO/parallel.h>

void ForEachChunk(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& task) {
  if (count <= 0) return;
  if (count == 1) {
    task(0, 1);
    return;
  }
  OIIO::parallel_for_chunked(0, count, 0, std::function<void(std::int64_t, std::int64_t)>(task));
}
