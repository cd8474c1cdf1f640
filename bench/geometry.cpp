// Geometry and effects on a 1024 x 1024 picture with alpha: the drop shadow at depths 1, 5 and 10
// (its blur costs the same per pixel at every depth), Resize by bilinear sampling 2x up and 2x
// down and to 1500 and 700 next to pixman's bilinear scaling into a fresh image of the same
// size, and the software rotation by 30 degrees (bilinear) next to pixman's bilinear rotation
// onto a canvas of the same size, each with a cold and a warm heap. x_pixman is our time over
// pixman's for the same job (1.0 = as fast; see bench/pixman_peer.h for the clocks).
#include <cmath>
#include <cstring>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include "bench/pixman_peer.h"

namespace {

using namespace velumor;
using namespace velumor::bench;

constexpr int kSize = 1024;

const c32bppDIB& Sprite() {
  static const c32bppDIB* sprite = [] {
    auto* image = new c32bppDIB;
    image->InitializeDIB(kSize, kSize);
    FillSprite(*image);
    return image;
  }();
  return *sprite;
}

// Software only, bilinear: the routes the pixman peers match.
void UseSoftwareBilinear(c32bppDIB& image) {
  image.isGDIplusEnabled(false);
  image.isAlphaBlendFriendly(false);
  image.HighQualityInterpolation(true);
}

void BM_CreateDropShadow(benchmark::State& state) {
  const auto depth = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto shadow = Sprite().CreateDropShadow(depth, 0x202020);
    benchmark::DoNotOptimize(shadow.get());
  }
  const double side = kSize + 2.0 * depth;
  state.counters["MP/s"] = benchmark::Counter(side * side, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CreateDropShadow)->ArgName("depth")->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// pixman scales src into a new image of width x height, bilinear, as Resize fills its new block;
// `out`, when given, receives the result bottom-up, as the library holds it.
void PixmanResize(const c32bppDIB& source, int width, int height, std::vector<std::uint8_t>* out = nullptr) {
  pixman_image_t* src = TopDownView(source);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, nullptr, width * 4);
  pixman_f_transform_t f;
  pixman_f_transform_init_scale(&f, static_cast<double>(kSize) / width, static_cast<double>(kSize) / height);
  pixman_transform_t t;
  pixman_transform_from_pixman_f_transform(&t, &f);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, width, height);
  if (out != nullptr) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    out->resize(rowBytes * height);
    const auto* rows = reinterpret_cast<const std::uint8_t*>(pixman_image_get_data(dst));
    for (int y = 0; y < height; ++y) std::memcpy(&(*out)[(height - 1 - y) * rowBytes], rows + y * rowBytes, rowBytes);
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

// args: the new side (2048 up, 512 down: weights in halves, summed in integers; 1500 up, 700
// down: arbitrary weights, summed in doubles); cold (1) or warm (0) heap
void BM_ResizeBilinear(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  UseHeap(state.range(1) != 0);
  c32bppDIB image;
  UseSoftwareBilinear(image);
  const auto fresh = [&] {  // each call resizes a fresh copy of the picture
    image.InitializeDIB(kSize, kSize);
    std::memcpy(image.BitsPointer(), Sprite().BitsPointer(), static_cast<std::size_t>(kSize) * kSize * 4);
  };
  TimeAgainstPixman(
      state, static_cast<double>(side) * side, [&] { benchmark::DoNotOptimize(image.Resize(side, side)); },
      [&] { PixmanResize(Sprite(), side, side); }, fresh,
      [&] {  // not the same sampling grid as pixman's: closeness only
        fresh();
        std::vector<std::uint8_t> theirs;
        PixmanResize(Sprite(), side, side, &theirs);
        if (!image.Resize(side, side)) return 255.0;
        return MeanDifference(image.BitsPointer(), theirs.data(), theirs.size());
      });
}
BENCHMARK(BM_ResizeBilinear)
    ->ArgNames({"side", "cold"})
    ->ArgsProduct({{2 * kSize, kSize / 2, 1500, 700}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Both turn the picture by 30 degrees clockwise about its centre onto a clear canvas on its
// diagonal, bilinear; ours through RotateAtCenterPoint into the canvas image. arg: cold heap.
void BM_RotateSoftware30(benchmark::State& state) {
  UseHeap(state.range(0) != 0);
  const int diagonal = static_cast<int>(std::nearbyint(std::sqrt(2.0) * kSize));
  c32bppDIB source, canvas, theirs;
  source.InitializeDIB(kSize, kSize);
  std::memcpy(source.BitsPointer(), Sprite().BitsPointer(), static_cast<std::size_t>(kSize) * kSize * 4);
  UseSoftwareBilinear(source);
  canvas.InitializeDIB(diagonal, diagonal);
  theirs.InitializeDIB(diagonal, diagonal);
  const platform::HDC dc = canvas.LoadDIBinDC(true);
  const auto ours = [&] {
    canvas.EraseDIB();
    benchmark::DoNotOptimize(
        source.RotateAtCenterPoint(dc, 30, diagonal / 2, diagonal / 2, 0, 0, 0, 0, 0, 0, 100, &canvas));
  };
  const auto peer = [&] {
    theirs.EraseDIB();
    pixman_image_t* src = TopDownView(source);
    pixman_image_t* dst = TopDownView(theirs);
    // Canvas to source: move the canvas centre to the origin, turn back, move to the source centre.
    pixman_f_transform_t f;
    pixman_f_transform_init_translate(&f, -diagonal / 2.0, -diagonal / 2.0);
    pixman_f_transform_rotate(&f, nullptr, std::cos(-M_PI / 6), std::sin(-M_PI / 6));
    pixman_f_transform_translate(&f, nullptr, kSize / 2.0, kSize / 2.0);
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, diagonal, diagonal);
    pixman_image_unref(src);
    pixman_image_unref(dst);
  };
  TimeAgainstPixman(
      state, static_cast<double>(diagonal) * diagonal, ours, peer, [] {},
      [&] {
        ours();
        peer();
        return MeanDifference(canvas.BitsPointer(), theirs.BitsPointer(), static_cast<std::size_t>(diagonal) * diagonal * 4);
      });
  canvas.LoadDIBinDC(false);
}
BENCHMARK(BM_RotateSoftware30)->ArgName("cold")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
