#pragma once
// What the benchmarks that measure against pixman share: the test picture, a pixman view of an
// image's pixel block, cold and warm heaps, and interleaved timing of our call and pixman's
// doing the same job, measured as ../shared/perf's harness measures.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <velumor/image/c32bppDIB.h>

namespace velumor::bench {

// A sprite: an opaque disc, a translucent ring fading out, transparent corners.
inline void FillSprite(c32bppDIB& image) {
  const int width = image.Width();
  const int height = image.Height();
  const double radius = std::min(width, height) / 2.0;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.BitsPointer() + static_cast<std::ptrdiff_t>(height - 1 - y) * image.scanWidth();
    for (int x = 0; x < width; ++x) {
      const double d = std::hypot(x - width / 2.0, y - height / 2.0) / radius;
      const int a = d < 0.5 ? 255 : d > 1.0 ? 0 : static_cast<int>(255 * (1.0 - d) / 0.5);
      row[x * 4 + 0] = static_cast<std::uint8_t>((x & 255) * a / 255);
      row[x * 4 + 1] = static_cast<std::uint8_t>((y & 255) * a / 255);
      row[x * 4 + 2] = static_cast<std::uint8_t>(((x ^ y) & 255) * a / 255);
      row[x * 4 + 3] = static_cast<std::uint8_t>(a);
    }
  }
}

// The pixel block seen top row first, as pixman addresses it (no copy).
inline pixman_image_t* TopDownView(const c32bppDIB& image) {
  auto* last = reinterpret_cast<std::uint32_t*>(image.BitsPointer() +
                                                static_cast<std::ptrdiff_t>(image.Height() - 1) * image.scanWidth());
  return pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, image.Width(), image.Height(), last, -image.scanWidth());
}

// The heap for a benchmark's blocks: fresh pages from the kernel for every large block (cold,
// as a one-shot program sees them) or blocks the allocator recycles (warm, a long-running one).
inline void UseHeap(bool cold) {
  const int threshold = cold ? 128 * 1024 : 1 << 30;
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, threshold);
}

// Mean difference of two blocks' bytes: how close our output is to pixman's before timing.
inline double MeanDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

struct Clocks {
  double thread, process, wall;
};

inline Clocks Now() {
  const auto read = [](clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  };
  return {read(CLOCK_THREAD_CPUTIME_ID), read(CLOCK_PROCESS_CPUTIME_ID), read(CLOCK_MONOTONIC)};
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times our call and pixman's doing the same job as the shared harness does: both in every
// iteration, the order alternating, the ratio taken per iteration and its median reported.
// x_pixman uses the calling thread's CPU time (the harness's measure); x_process counts every
// thread of the process (our worker pool included) and x_wall the elapsed time. check runs once
// before any timing and answers the mean byte difference of the two outputs. prepare runs
// untimed before each of our calls.
template <class Ours, class Peer, class Prepare, class Check>
void TimeAgainstPixman(benchmark::State& state, double pixels, Ours ours, Peer peer, Prepare prepare, Check check) {
  state.counters["check_mean_diff"] = check();
  std::vector<double> thread, process, wall;
  bool oursFirst = true;
  for (auto _ : state) {
    Clocks oursTime{}, peerTime{};
    const auto timeOurs = [&] {
      prepare();
      const Clocks a = Now();
      ours();
      const Clocks b = Now();
      oursTime = {b.thread - a.thread, b.process - a.process, b.wall - a.wall};
    };
    const auto timePeer = [&] {
      const Clocks a = Now();
      peer();
      const Clocks b = Now();
      peerTime = {b.thread - a.thread, b.process - a.process, b.wall - a.wall};
    };
    if (oursFirst) {
      timeOurs();
      timePeer();
    } else {
      timePeer();
      timeOurs();
    }
    oursFirst = !oursFirst;
    thread.push_back(oursTime.thread / peerTime.thread);
    process.push_back(oursTime.process / peerTime.process);
    wall.push_back(oursTime.wall / peerTime.wall);
    state.SetIterationTime(oursTime.wall);
  }
  state.counters["MP/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_pixman"] = Median(thread);
  state.counters["x_process"] = Median(process);
  state.counters["x_wall"] = Median(wall);
}

}  // namespace velumor::bench
