#pragma once
// Row loops of the engine, split over the library's pool when the job is large. Every row is
// computed on its own, so the pixels do not depend on how the rows were split.
#include <algorithm>
#include <cstdint>

#include "platform/system/internal/thread_pool.h"

namespace velumor {

// Runs work(begin, end) over rows [0, rows) of rowPixels each; on the pool when jobPixels
// (the pixels the job reads or writes) reach platform::kParallelPixels.
template <class F>
void ForRows(std::int64_t rows, std::int64_t rowPixels, std::int64_t jobPixels, const F& work) {
  if (jobPixels < platform::kParallelPixels) {
    work(std::int64_t{0}, rows);
    return;
  }
  // Enough work per chunk to outweigh handing it over.
  const std::int64_t rowsPerChunk = std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(rowPixels, 1));
  platform::ParallelFor(rows, rowsPerChunk, work);
}

}  // namespace velumor
