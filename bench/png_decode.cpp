// PNG decoding speed: the built-in decoder (zlib route and own-inflater route) against libpng,
// libspng and stb_image, every decoder delivering premultiplied bottom-up B, G, R, A pixels.
// The images are generated here and written with libpng at its default settings.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <velumor/decoders/cPNGparser.h>
#include "decoders/internal/png_inflate.h"
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSide = 2048;  // 4.2 megapixels

struct TestImage {
  std::string name;
  Bytes png;
  Bytes idat;  // the zlib stream alone
  std::size_t scanlineBytes = 0;
};

// Smooth structure plus per-pixel noise, which compresses about as badly as a photograph.
std::uint8_t PhotoValue(int x, int y, int channel, std::mt19937& random) {
  const double v = 128 + 70 * std::sin(x * 0.0123 + channel * 1.3 + y * 0.0071) + 35 * std::sin((x - 2 * y) * 0.0213) +
                   static_cast<int>(random() % 13) - 6;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

Bytes WritePng(int colourType, int interlace, const Bytes& rows, int channels, const Bytes& palette) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  png_set_write_fn(png, &out,
                   [](png_structp p, png_bytep data, png_size_t n) {
                     auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
                     o->insert(o->end(), data, data + n);
                   },
                   nullptr);
  png_set_IHDR(png, info, kSide, kSide, 8, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> entries(palette.size() / 3);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers(kSide);
  for (int y = 0; y < kSide; ++y) pointers[y] = const_cast<png_bytep>(rows.data()) + static_cast<std::size_t>(y) * kSide * channels;
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes CollectIdat(const Bytes& png) {
  Bytes idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += length + 12;
  }
  return idat;
}

TestImage MakeImage(const std::string& name, int colourType, int interlace) {
  std::mt19937 random(42);
  int channels = colourType == PNG_COLOR_TYPE_RGBA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  Bytes rows(static_cast<std::size_t>(kSide) * kSide * channels);
  Bytes palette;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b) palette.insert(palette.end(), {std::uint8_t(r * 51), std::uint8_t(g * 42), std::uint8_t(b * 51)});
  }
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = &rows[(static_cast<std::size_t>(y) * kSide + x) * channels];
      if (colourType == PNG_COLOR_TYPE_PALETTE) {
        const int r = PhotoValue(x, y, 0, random) / 43, g = PhotoValue(x, y, 1, random) / 37, b = PhotoValue(x, y, 2, random) / 43;
        p[0] = static_cast<std::uint8_t>((std::min(r, 5) * 7 + std::min(g, 6)) * 6 + std::min(b, 5));
        continue;
      }
      for (int c = 0; c < 3; ++c) p[c] = PhotoValue(x, y, c, random);
      // Alpha: a soft vignette with noise, so that most pixels need premultiplying.
      if (channels == 4) {
        const double d = std::hypot(x - kSide / 2, y - kSide / 2) / (kSide * 0.75);
        p[3] = static_cast<std::uint8_t>(std::clamp(255 * (1.2 - d) + static_cast<int>(random() % 9) - 4, 0.0, 255.0));
      }
    }
  }
  TestImage image{name, WritePng(colourType, interlace, rows, channels, palette), {}, 0};
  image.idat = CollectIdat(image.png);
  const std::size_t rowBytes = static_cast<std::size_t>(kSide) * channels + 1;
  image.scanlineBytes = interlace ? 0 : rowBytes * kSide;
  if (interlace) {
    // Adam7 pass sizes for a square image whose side is a multiple of 8.
    const int columns[7] = {kSide / 8, kSide / 8, kSide / 4, kSide / 4, kSide / 2, kSide / 2, kSide};
    const int passRows[7] = {kSide / 8, kSide / 8, kSide / 8, kSide / 4, kSide / 4, kSide / 2, kSide / 2};
    for (int p = 0; p < 7; ++p) image.scanlineBytes += static_cast<std::size_t>(passRows[p]) * (columns[p] * channels + 1);
  }
  return image;
}

const std::vector<TestImage>& Images() {
  static const std::vector<TestImage> images = {
      MakeImage("rgba", PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE),
      MakeImage("rgb", PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE),
      MakeImage("palette", PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE),
      MakeImage("rgba_interlaced", PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7),
  };
  return images;
}

// Straight R, G, B, A rows from the top to premultiplied B, G, R, A rows from the bottom, with
// the same exact (c * a) div 255 the built-in decoder uses.
void FinishPixels(const std::uint8_t* rgba, std::uint8_t* bgra, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* s = rgba + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* d = bgra + static_cast<std::size_t>(height - 1 - y) * width * 4;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const std::uint32_t a = s[3];
      d[0] = static_cast<std::uint8_t>((s[2] * a * 0x8081u) >> 23);
      d[1] = static_cast<std::uint8_t>((s[1] * a * 0x8081u) >> 23);
      d[2] = static_cast<std::uint8_t>((s[0] * a * 0x8081u) >> 23);
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
}

void SetCounters(benchmark::State& state) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// --- Decoders -------------------------------------------------------------------------------

void Builtin(benchmark::State& state, const TestImage& image, bool withZlib) {
  velumor::platform::testing::WithoutGraphicsBridge builtInOnly;
  std::optional<velumor::platform::testing::WithoutZlib> noZlib;
  if (!withZlib) noZlib.emplace();
  velumor::c32bppDIB dib;
  for (auto _ : state) {
    velumor::cPNGparser parser;
    parser.LoadStream(image.png, dib, 0, static_cast<std::int32_t>(image.png.size()));
    if (dib.Handle() == 0) throw std::runtime_error("built-in decoder failed");
    benchmark::DoNotOptimize(dib.BitsPointer());
    dib.DestroyDIB();
  }
  SetCounters(state);
}

void Libpng(benchmark::State& state, const TestImage& image) {
  Bytes rgba(static_cast<std::size_t>(kSide) * kSide * 4), out(rgba.size());
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Reader {
      const Bytes* data;
      std::size_t at;
    } reader{&image.png, 0};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep to, png_size_t n) {
      auto* r = static_cast<Reader*>(png_get_io_ptr(p));
      std::memcpy(to, r->data->data() + r->at, n);
      r->at += n;
    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::vector<png_bytep> rows(kSide);
    for (int y = 0; y < kSide; ++y) rows[y] = rgba.data() + static_cast<std::size_t>(y) * kSide * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    FinishPixels(rgba.data(), out.data(), kSide, kSide);
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

void Spng(benchmark::State& state, const TestImage& image) {
  Bytes rgba(static_cast<std::size_t>(kSide) * kSide * 4), out(rgba.size());
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, image.png.data(), image.png.size());
    if (spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0) != 0) throw std::runtime_error("spng");
    spng_ctx_free(ctx);
    FinishPixels(rgba.data(), out.data(), kSide, kSide);
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

void Stb(benchmark::State& state, const TestImage& image) {
  Bytes out(static_cast<std::size_t>(kSide) * kSide * 4);
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    stbi_uc* rgba = stbi_load_from_memory(image.png.data(), static_cast<int>(image.png.size()), &w, &h, &n, 4);
    if (!rgba) throw std::runtime_error("stb_image");
    FinishPixels(rgba, out.data(), w, h);
    stbi_image_free(rgba);
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

// --- Inflate alone --------------------------------------------------------------------------

void InflateZlib(benchmark::State& state, const TestImage& image) {
  Bytes out(image.scanlineBytes);
  for (auto _ : state) {
    uLongf length = out.size();
    if (uncompress(out.data(), &length, image.idat.data(), image.idat.size()) != Z_OK) throw std::runtime_error("zlib");
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

void InflateOwn(benchmark::State& state, const TestImage& image) {
  Bytes out(image.scanlineBytes);
  for (auto _ : state) {
    if (velumor::png::Inflate(image.idat, out) != velumor::png::InflateStatus::Ok) throw std::runtime_error("own");
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

// Prints, after the usual table, how each decoder compares with the reference of its row.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // One figure per benchmark: its median over repetitions, or its single run.
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && !seconds_.count(name)) {
        seconds_[name] = run.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU-time speed relative to libpng (higher is faster), and own inflater time / zlib inflate time:\n");
    std::printf("%-16s %10s %10s %10s %10s %10s %12s\n", "image", "builtin+z", "builtin", "libpng", "libspng", "stb", "inflate own/z");
    for (const TestImage& image : Images()) {
      auto t = [&](const std::string& decoder) { return seconds_["decode/" + decoder + "/" + image.name]; };
      const double ref = t("libpng");
      std::printf("%-16s %10.2f %10.2f %10.2f %10.2f %10.2f %12.2f\n", image.name.c_str(), ref / t("builtin_zlib"),
                  ref / t("builtin_own_inflater"), 1.0, ref / t("libspng"), ref / t("stb_image"),
                  seconds_["inflate/own/" + image.name] / seconds_["inflate/zlib/" + image.name]);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const TestImage& image : Images()) {
    const TestImage* i = &image;
    auto add = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), [i, fn](benchmark::State& s) { fn(s, *i); })->Unit(benchmark::kMillisecond);
    };
    add("decode/builtin_zlib/" + image.name, [](benchmark::State& s, const TestImage& im) { Builtin(s, im, true); });
    add("decode/builtin_own_inflater/" + image.name, [](benchmark::State& s, const TestImage& im) { Builtin(s, im, false); });
    add("decode/libpng/" + image.name, Libpng);
    add("decode/libspng/" + image.name, Spng);
    add("decode/stb_image/" + image.name, Stb);
    add("inflate/zlib/" + image.name, InflateZlib);
    add("inflate/own/" + image.name, InflateOwn);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
