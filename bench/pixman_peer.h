#pragma once
// What the benchmarks that measure against pixman share: the test picture, a pixman view of an
// image's pixel block, and interleaved timing of our call and pixman's doing the same job.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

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

// Times ours per iteration (manual time) and, right after it, peer doing the same job, so both
// see the same machine load. x_pixman is our total time over pixman's (1.0 = as fast). prepare
// runs untimed before each of our calls.
template <class Ours, class Peer, class Prepare>
void TimeAgainstPixman(benchmark::State& state, double pixels, Ours ours, Peer peer, Prepare prepare) {
  using Clock = std::chrono::steady_clock;
  double oursTotal = 0;
  double peerTotal = 0;
  for (auto _ : state) {
    prepare();
    const auto start = Clock::now();
    ours();
    const auto middle = Clock::now();
    peer();
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(middle - start).count();
    oursTotal += seconds;
    peerTotal += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(seconds);
  }
  state.counters["MP/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_pixman"] = oursTotal / peerTotal;
}

template <class Ours, class Peer>
void TimeAgainstPixman(benchmark::State& state, double pixels, Ours ours, Peer peer) {
  TimeAgainstPixman(state, pixels, ours, peer, [] {});
}

}  // namespace velumor::bench
