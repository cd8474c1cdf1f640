// PNG encoding speed and size: the built-in encoder (default filters and adaptive 6) against
// libpng at level 9 with its default filters and stb_image_write. Every encoder does the whole
// job: from the image's premultiplied bottom-up B, G, R, A pixels to the PNG bytes in memory.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <velumor/encoder/cPNGwriter.h>
#include <velumor/image/c32bppDIB.h>

#include "encoder/internal/colour_analysis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSide = 2048;  // 4.2 megapixels

struct TestImage {
  std::string name;
  std::unique_ptr<velumor::c32bppDIB> dib;
  bool alpha;  // the peers write RGBA, else RGB
};

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Smooth structure plus per-pixel noise (compresses about as badly as a photograph), under a
// soft vignette of alpha.
void FillPhoto(std::uint8_t* bits, std::mt19937& random) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = bits + (static_cast<std::size_t>(kSide - 1 - y) * kSide + x) * 4;
      const double d = std::hypot(x - kSide / 2, y - kSide / 2) / (kSide * 0.75);
      const std::uint32_t a = Clamp(255 * (1.2 - d) + static_cast<int>(random() % 9) - 4);
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 70 * std::sin(x * 0.0123 + c * 1.3 + y * 0.0071) + 35 * std::sin((x - 2 * y) * 0.0213) +
                         static_cast<int>(random() % 13) - 6;
        p[2 - c] = static_cast<std::uint8_t>(Clamp(v) * a / 255);
      }
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
}

// Flat panels in a few colours, a gradient title bar, and rows of anti-aliased glyph-like strokes.
void FillScreenshot(std::uint8_t* bits, std::mt19937& random) {
  const std::uint8_t panels[4][3] = {{240, 240, 240}, {255, 255, 255}, {45, 45, 48}, {30, 120, 215}};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = bits + (static_cast<std::size_t>(kSide - 1 - y) * kSide + x) * 4;
      const int panel = y < 40 ? -1 : (x < 300 ? 2 : (x / 700 + y / 500) % 2);
      double rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = panel < 0 ? 30 + x * 0.08 + c * 20 : panels[panel][c];
      // Text: 8-pixel-high strokes in lines of 16 pixels, with soft edges.
      if (y >= 60 && y % 16 < 9 && x % 700 > 20 && x % 700 < 660 && (x / 6 + y / 16) % 5 != 0) {
        const double coverage = (x % 6 == 0 || y % 16 == 0 || y % 16 == 8) ? 0.4 + (random() % 30) / 100.0 : 1.0;
        const double ink = panel == 2 ? 220 : 20;
        for (double& v : rgb) v = v * (1 - coverage) + ink * coverage;
      }
      p[0] = Clamp(rgb[2]);
      p[1] = Clamp(rgb[1]);
      p[2] = Clamp(rgb[0]);
      p[3] = 255;
    }
  }
}

// Photo-like structure quantised to 200 colours.
void Fill200Colours(std::uint8_t* bits, std::mt19937& random) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = bits + (static_cast<std::size_t>(kSide - 1 - y) * kSide + x) * 4;
      const double v = 100 + 90 * std::sin(x * 0.004 + y * 0.003) + 60 * std::sin((x - y) * 0.011) + random() % 7;
      const int level = std::clamp(static_cast<int>(v / 256 * 200), 0, 199);
      p[0] = static_cast<std::uint8_t>(level * 37 % 256);
      p[1] = static_cast<std::uint8_t>(level);
      p[2] = static_cast<std::uint8_t>(255 - level);
      p[3] = 255;
    }
  }
}

TestImage Make(const std::string& name, void (*fill)(std::uint8_t*, std::mt19937&), bool alpha) {
  std::mt19937 random(7);
  auto dib = std::make_unique<velumor::c32bppDIB>();
  if (!dib->InitializeDIB(kSide, kSide)) throw std::runtime_error("no image");
  fill(dib->BitsPointer(), random);
  if (!alpha) {
    // An opaque image as the engine holds it: Alpha false.
    Bytes block(dib->BitsPointer(), dib->BitsPointer() + static_cast<std::size_t>(kSide) * kSide * 4);
    dib->SetDIBbits(block, true, true, false, true);
  }
  return {name, std::move(dib), alpha};
}

const std::vector<TestImage>& Images() {
  static const std::vector<TestImage> images = [] {
    std::vector<TestImage> list;
    list.push_back(Make("photo_rgba", FillPhoto, true));
    list.push_back(Make("screenshot", FillScreenshot, false));
    list.push_back(Make("200_colours", Fill200Colours, false));
    return list;
  }();
  return images;
}

// The peers' input: straight R, G, B(, A) rows from the top.
Bytes StraightRows(const velumor::c32bppDIB& dib, bool alpha) {
  const int channels = alpha ? 4 : 3;
  Bytes rows(static_cast<std::size_t>(kSide) * kSide * channels);
  for (int y = 0; y < kSide; ++y) {
    const std::uint8_t* s = dib.BitsPointer() + static_cast<std::size_t>(kSide - 1 - y) * kSide * 4;
    std::uint8_t* d = rows.data() + static_cast<std::size_t>(y) * kSide * channels;
    for (int x = 0; x < kSide; ++x, s += 4, d += channels) {
      const std::uint8_t a = s[3];
      const bool opaque = a == 255;
      d[0] = opaque ? s[2] : velumor::png_encode::StraightColour(s[2], a);
      d[1] = opaque ? s[1] : velumor::png_encode::StraightColour(s[1], a);
      d[2] = opaque ? s[0] : velumor::png_encode::StraightColour(s[0], a);
      if (alpha) d[3] = a;
    }
  }
  return rows;
}

std::map<std::string, std::size_t>& Sizes() {
  static std::map<std::string, std::size_t> sizes;
  return sizes;
}

void Builtin(benchmark::State& state, const TestImage& image, std::int32_t filterChoice, const std::string& name) {
  Bytes png;
  for (auto _ : state) {
    velumor::cPNGwriter writer;
    if (filterChoice != 0) writer.SetOption(velumor::pngOptFilter, filterChoice);
    if (!writer.WritePNG(*image.dib, "", png)) throw std::runtime_error("built-in encoder failed");
    benchmark::DoNotOptimize(png.data());
  }
  Sizes()[name] = png.size();
}

void Libpng(benchmark::State& state, const TestImage& image, const std::string& name) {
  Bytes out;
  for (auto _ : state) {
    const Bytes rows = StraightRows(*image.dib, image.alpha);
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out,
                     [](png_structp p, png_bytep data, png_size_t n) {
                       auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
                       o->insert(o->end(), data, data + n);
                     },
                     nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, kSide, kSide, 8, image.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = image.alpha ? 4 : 3;
    std::vector<png_bytep> pointers(kSide);
    for (int y = 0; y < kSide; ++y) {
      pointers[y] = const_cast<png_bytep>(rows.data()) + static_cast<std::size_t>(y) * kSide * channels;
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out.data());
  }
  Sizes()[name] = out.size();
}

void Stb(benchmark::State& state, const TestImage& image, const std::string& name) {
  Bytes out;
  for (auto _ : state) {
    const Bytes rows = StraightRows(*image.dib, image.alpha);
    const int channels = image.alpha ? 4 : 3;
    out.clear();
    const auto collect = [](void* context, void* data, int size) {
      auto* o = static_cast<Bytes*>(context);
      o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    };
    if (stbi_write_png_to_func(collect, &out, kSide, kSide, channels, rows.data(), kSide * channels) == 0) {
      throw std::runtime_error("stb_image_write failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  Sizes()[name] = out.size();
}

// After the usual table: each encoder's file size and time relative to libpng -9.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && !seconds_.count(name)) {
        seconds_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSize / libpng -9 size and time / libpng -9 time (lower is better):\n");
    std::printf("%-12s %-16s %12s %8s %8s\n", "image", "encoder", "bytes", "size", "time");
    for (const TestImage& image : Images()) {
      const std::string ref = "encode/libpng_9/" + image.name;
      for (const char* encoder : {"builtin_default", "builtin_adaptive6", "libpng_9", "stb_image_write"}) {
        const std::string name = std::string("encode/") + encoder + "/" + image.name;
        if (!Sizes().count(name) || !seconds_.count(name)) continue;
        std::printf("%-12s %-16s %12zu %8.3f %8.3f\n", image.name.c_str(), encoder, Sizes()[name],
                    static_cast<double>(Sizes()[name]) / static_cast<double>(Sizes()[ref]), seconds_[name] / seconds_[ref]);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const TestImage& image : Images()) {
    const TestImage* i = &image;
    auto add = [&](const std::string& encoder, auto fn) {
      const std::string name = "encode/" + encoder + "/" + image.name;
      benchmark::RegisterBenchmark(name.c_str(), [i, fn, name](benchmark::State& s) { fn(s, *i, name); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("builtin_default", [](benchmark::State& s, const TestImage& im, const std::string& n) { Builtin(s, im, 0, n); });
    add("builtin_adaptive6", [](benchmark::State& s, const TestImage& im, const std::string& n) { Builtin(s, im, 6, n); });
    add("libpng_9", Libpng);
    add("stb_image_write", Stb);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
