// Render's engines against a direct pixman composite of the same pixels: a 1024 x 1024 picture
// with alpha onto a 1024 x 1024 32-bpp DC, unstretched and stretched 2x (the central 512 x 512
// rectangle filling the DC). Engines: 0 alpha-blend, 1 graphics bridge, 2 software onto the DC,
// 3 software into the DC's image (destHostDIB), each with a cold and a warm heap. Reports
// destination megapixels per second and, as x_pixman, our time per call over pixman's for the
// same composite (1.0 = as fast; see bench/pixman_peer.h for the clocks).
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include "bench/pixman_peer.h"

namespace {

using namespace velumor;
using namespace velumor::bench;

constexpr int kSize = 1024;
constexpr double kPixels = static_cast<double>(kSize) * kSize;

struct Scene {
  c32bppDIB source;
  c32bppDIB target;
  platform::HDC dc = 0;
  Scene() {
    source.InitializeDIB(kSize, kSize);
    FillSprite(source);
    target.InitializeDIB(kSize, kSize);
    PaintBackground();
    dc = target.LoadDIBinDC(true);
  }
  void PaintBackground() {
    for (int i = 0; i < kSize * kSize; ++i) {
      std::uint8_t* p = target.BitsPointer() + i * 4;
      p[0] = 90, p[1] = 140, p[2] = 200, p[3] = 255;
    }
  }
  ~Scene() { target.LoadDIBinDC(false); }
};

Scene& SharedScene() {
  static Scene scene;
  return scene;
}

enum class Filter { Nearest, Bilinear };

// The same composite, straight through pixman: OVER, optional constant alpha, optional 2x scale.
void PixmanComposite(Scene& scene, bool stretched, Filter filter, int opacityByte) {
  pixman_image_t* src = TopDownView(scene.source);
  pixman_image_t* dst = TopDownView(scene.target);
  pixman_image_t* mask = nullptr;
  if (opacityByte != 255) {
    const pixman_color_t alpha{0, 0, 0, static_cast<std::uint16_t>(opacityByte * 257)};
    mask = pixman_image_create_solid_fill(&alpha);
  }
  if (stretched) {
    pixman_f_transform_t f;
    pixman_f_transform_init_scale(&f, 0.5, 0.5);
    f.m[0][2] = kSize / 4.0;
    f.m[1][2] = kSize / 4.0;
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, filter == Filter::Nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

enum class Engine { AlphaBlend, Bridge, Software, SoftwareIntoImage };

void Configure(c32bppDIB& source, Engine engine, bool highQuality) {
  source.isAlphaBlendFriendly(engine == Engine::AlphaBlend);
  source.isGDIplusEnabled(engine == Engine::Bridge);
  source.HighQualityInterpolation(highQuality);
}

// args: engine, stretched, opacity percent, smooth (halftone or high-quality interpolation)
void BM_Render(benchmark::State& state) {
  const auto engine = static_cast<Engine>(state.range(0));
  const bool stretched = state.range(1) != 0;
  const auto opacity = static_cast<std::int32_t>(state.range(2));
  const bool smooth = state.range(3) != 0;
  UseHeap(state.range(4) != 0);
  Scene& scene = SharedScene();
  // The alpha-blend engine stretches only without high quality; its halftone mode filters.
  Configure(scene.source, engine, engine == Engine::AlphaBlend ? false : smooth);
  c32bppDIB* host = engine == Engine::SoftwareIntoImage ? &scene.target : nullptr;
  const int src = stretched ? kSize / 4 : 0;
  const int srcSize = stretched ? kSize / 2 : kSize;
  const Filter filter = smooth && stretched ? Filter::Bilinear : Filter::Nearest;
  const auto ours = [&] {
    const bool ok = scene.source.Render(scene.dc, 0, 0, kSize, kSize, src, src, srcSize, srcSize, opacity, true,
                                        engine == Engine::AlphaBlend && smooth, host);
    benchmark::DoNotOptimize(ok);
  };
  const auto peer = [&] { PixmanComposite(scene, stretched, filter, opacity * 255 / 100); };
  TimeAgainstPixman(state, kPixels, ours, peer, [] {}, [&] {
    // Each onto the same background; the engines round unlike pixman, so closeness only.
    scene.PaintBackground();
    ours();
    const std::vector<std::uint8_t> mine(scene.target.BitsPointer(), scene.target.BitsPointer() + kSize * kSize * 4);
    scene.PaintBackground();
    peer();
    const double difference = MeanDifference(mine.data(), scene.target.BitsPointer(), mine.size());
    scene.PaintBackground();
    return difference;
  });
}

void RenderArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"engine", "stretched", "opacity", "smooth", "cold"});
  for (int cold : {1, 0}) {
    for (int engine = 0; engine < 4; ++engine) {
      for (int opacity : {100, 50}) {
        b->Args({engine, 0, opacity, 0, cold});
        b->Args({engine, 1, opacity, 0, cold});
        b->Args({engine, 1, opacity, 1, cold});
      }
    }
  }
}

BENCHMARK(BM_Render)->Apply(RenderArgs)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
