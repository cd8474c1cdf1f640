#pragma once
// The library's small pool of worker threads for large pixel jobs. Work is split into chunks of
// whole rows; the calling thread takes chunks too, so a call never waits on a busy pool alone.
// Safe for any number of callers at once (distinct objects on distinct threads).
#include <cstdint>
#include <functional>

namespace velumor::platform {

// Threads that work on one job: the processor count, capped by VELUMOR_THREADS (1 turns the pool
// off), or what SetWorkThreadsForTesting chose.
int WorkThreads();

// Runs work(begin, end) over [0, count) in chunks of at least minChunk, on up to WorkThreads()
// threads, and returns when every chunk is done. `work` must not throw.
void ParallelFor(std::int64_t count, std::int64_t minChunk, const std::function<void(std::int64_t, std::int64_t)>& work);

// Pixels from which a job is worth splitting over the pool.
constexpr std::int64_t kParallelPixels = 1 << 20;

// Test seam: the thread count from now on (0 goes back to the default).
void SetWorkThreadsForTesting(int threads);

}  // namespace velumor::platform
