// The library's worker pool: threads started on first use, jobs taken in order of arrival.
#include "platform/system/internal/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velumor::platform {
namespace {

// Most threads one job uses; beyond this the memory bus, not the cores, sets the pace.
constexpr int kMaxThreads = 8;

int DefaultThreads() {
  int threads = static_cast<int>(std::min(std::thread::hardware_concurrency(), unsigned{kMaxThreads}));
  if (const char* cap = std::getenv("VELUMOR_THREADS"); cap != nullptr && *cap != '\0') {
    char* end = nullptr;
    const long value = std::strtol(cap, &end, 10);
    if (*end == '\0' && value >= 1) threads = static_cast<int>(std::min<long>(threads, value));
  }
  return std::max(threads, 1);
}

std::atomic<int> testThreads{0};

struct Job {
  const std::function<void(std::int64_t, std::int64_t)>* work;
  std::int64_t count, chunk, chunks;
  std::atomic<std::int64_t> next{0};      // next chunk to hand out
  std::atomic<std::int64_t> finished{0};  // chunks done
  std::mutex doneMutex;
  std::condition_variable done;

  // Runs chunks until none are left to hand out; true when it ran the last one to finish.
  void RunChunks() {
    for (std::int64_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
      const std::int64_t begin = c * chunk;
      (*work)(begin, std::min(count, begin + chunk));
      if (finished.fetch_add(1) + 1 == chunks) {
        std::lock_guard lock(doneMutex);
        done.notify_all();
      }
    }
  }
};

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Run(const std::shared_ptr<Job>& job, int helpers) {
    {
      std::lock_guard lock(mutex_);
      while (static_cast<int>(threads_.size()) < helpers) threads_.emplace_back([this] { Serve(); });
      jobs_.push_back(job);
    }
    wake_.notify_all();
    job->RunChunks();
    {
      std::unique_lock lock(job->doneMutex);
      job->done.wait(lock, [&] { return job->finished.load() == job->chunks; });
    }
    std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Callers take chunks without the lock, so the job found is kept, not looked up again.
      std::shared_ptr<Job> job;
      wake_.wait(lock, [&] { return stopping_ || (job = FirstOpenJob()) != nullptr; });
      if (stopping_) return;
      lock.unlock();
      job->RunChunks();
      lock.lock();
    }
  }

  std::shared_ptr<Job> FirstOpenJob() const {
    for (const std::shared_ptr<Job>& job : jobs_) {
      if (job->next.load() < job->chunks) return job;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

int WorkThreads() {
  const int chosen = testThreads.load();
  if (chosen > 0) return chosen;
  static const int threads = DefaultThreads();
  return threads;
}

void SetWorkThreadsForTesting(int threads) { testThreads.store(std::max(threads, 0)); }

void ParallelFor(std::int64_t count, std::int64_t minChunk, const std::function<void(std::int64_t, std::int64_t)>& work) {
  if (count <= 0) return;
  const int threads = WorkThreads();
  minChunk = std::max<std::int64_t>(minChunk, 1);
  if (threads <= 1 || count < 2 * minChunk) {
    work(0, count);
    return;
  }
  // Many small chunks per thread: a thread that starts late or loses its core holds up the
  // call by one small chunk at most.
  constexpr std::int64_t kChunksPerThread = 16;
  const std::int64_t chunk = std::max(minChunk, (count + threads * kChunksPerThread - 1) / (threads * kChunksPerThread));
  auto job = std::make_shared<Job>();
  job->work = &work;
  job->count = count;
  job->chunk = chunk;
  job->chunks = (count + chunk - 1) / chunk;
  ThePool().Run(job, threads - 1);
}

}  // namespace velumor::platform
