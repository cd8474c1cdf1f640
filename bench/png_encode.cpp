// PNG encoding, like with like: every encoder turns the image's premultiplied bottom-up B, G, R, A
// block into the bytes of a PNG file in memory. The peers write the colour type the built-in
// encoder chooses for the image (indexed, grey, RGB or RGBA, 8 bits), and their time includes
// finding the palette and the straight colours; the baseline is libpng at level 9 with its
// default filters, fed a row at a time. The graphics bridge (the default route with no PNG option)
// writes RGB or RGBA whatever the image. Every output is read back by libpng and must give the
// image's block before anything is timed. Each encoder runs with fresh buffers (a one-shot
// program: large blocks from the kernel every time) and with recycled ones (a long-running
// program); figures are the median CPU time of interleaved rounds, whose order rotates, and the
// median over rounds of each round's ratio to libpng.
//   bench_png_encode [--rounds N]
#include <malloc.h>
#include <png.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/encoder/cPNGwriter.h>
#include <velumor/image/c32bppDIB.h>

#include "encoder/internal/colour_analysis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSide = 2048;  // 4.2 megapixels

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

struct TestImage {
  std::string name;
  std::unique_ptr<velumor::c32bppDIB> dib;
  int colourType = 6;  // the built-in encoder's choice, which the peers write too
};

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
  return {name, std::move(dib)};
}

const std::uint8_t* Row(const velumor::c32bppDIB& dib, int yFromTop) {
  return dib.BitsPointer() + static_cast<std::size_t>(dib.Height() - 1 - yFromTop) * dib.scanWidth();
}

std::uint8_t Straight(std::uint8_t c, std::uint8_t a) {
  return a == 255 ? c : velumor::png_encode::StraightColour(c, a);
}

// --- Buffers ----------------------------------------------------------------------------------

// Fresh: every large block comes from the kernel and goes back on free, as in a program that
// encodes once. Recycled: large blocks stay in the heap and are reused.
enum Buffers { kFresh, kRecycled };
void UseBuffers(Buffers mode) {
  const int threshold = mode == kFresh ? 128 * 1024 : 1 << 30;
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, threshold);
}

// --- The peers ----------------------------------------------------------------------------------

void AppendToBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Palette indices by first appearance, found through a small open-addressed table.
struct Palette {
  std::vector<std::uint32_t> entries;  // premultiplied B, G, R, A values
  Bytes indices;                       // top row first
};
Palette FindPalette(const velumor::c32bppDIB& dib) {
  constexpr std::size_t kSlots = 4096;
  std::vector<std::uint32_t> keys(kSlots);
  std::vector<std::int16_t> slots(kSlots, -1);
  Palette p;
  p.indices.resize(static_cast<std::size_t>(dib.Width()) * dib.Height());
  for (int y = 0; y < dib.Height(); ++y) {
    const auto* s = reinterpret_cast<const std::uint32_t*>(Row(dib, y));
    std::uint8_t* d = p.indices.data() + static_cast<std::size_t>(y) * dib.Width();
    for (int x = 0; x < dib.Width(); ++x) {
      const std::uint32_t v = s[x];
      std::size_t slot = (v * 2654435761u) >> 20;
      while (slots[slot] >= 0 && keys[slot] != v) slot = (slot + 1) & (kSlots - 1);
      if (slots[slot] < 0) {
        if (p.entries.size() == 256) throw std::runtime_error("more than 256 colours");
        keys[slot] = v;
        slots[slot] = static_cast<std::int16_t>(p.entries.size());
        p.entries.push_back(v);
      }
      d[x] = static_cast<std::uint8_t>(slots[slot]);
    }
  }
  return p;
}

// No C++ object lives between setjmp and libpng's jump.
[[noreturn]] void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
bool WriteRows(png_structp png, png_infop info, int colourType, const Palette* palette, const velumor::c32bppDIB& dib,
               std::uint8_t* row, Bytes& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, AppendToBytes, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(dib.Width()), static_cast<png_uint_32>(dib.Height()), 8, colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    std::array<png_color, 256> colours{};
    std::array<png_byte, 256> alpha{};
    bool translucent = false;
    for (std::size_t k = 0; k < palette->entries.size(); ++k) {
      const std::uint32_t v = palette->entries[k];
      const auto a = static_cast<std::uint8_t>(v >> 24);
      colours[k] = {Straight(static_cast<std::uint8_t>(v >> 16), a), Straight(static_cast<std::uint8_t>(v >> 8), a),
                    Straight(static_cast<std::uint8_t>(v), a)};
      alpha[k] = a;
      translucent |= a != 255;
    }
    const int n = static_cast<int>(palette->entries.size());
    png_set_PLTE(png, info, colours.data(), n);
    if (translucent) png_set_tRNS(png, info, alpha.data(), n, nullptr);
  }
  png_write_info(png, info);
  for (int y = 0; y < dib.Height(); ++y) {
    if (palette) {
      png_write_row(png, palette->indices.data() + static_cast<std::size_t>(y) * dib.Width());
      continue;
    }
    const std::uint8_t* s = Row(dib, y);
    std::uint8_t* d = row;
    for (int x = 0; x < dib.Width(); ++x, s += 4) {
      if (colourType == PNG_COLOR_TYPE_GRAY) {
        *d++ = s[0];
        continue;
      }
      *d++ = Straight(s[2], s[3]);
      *d++ = Straight(s[1], s[3]);
      *d++ = Straight(s[0], s[3]);
      if (colourType == PNG_COLOR_TYPE_RGBA) *d++ = s[3];
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

Bytes Libpng(const TestImage& image) {
  const velumor::c32bppDIB& dib = *image.dib;
  const Palette palette = image.colourType == PNG_COLOR_TYPE_PALETTE ? FindPalette(dib) : Palette{};
  Bytes row(static_cast<std::size_t>(dib.Width()) * 4);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngFailed);
  png_infop info = png_create_info_struct(png);
  const bool written = WriteRows(png, info, image.colourType,
                                 image.colourType == PNG_COLOR_TYPE_PALETTE ? &palette : nullptr, dib, row.data(), out);
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("libpng encode");
  return out;
}

// stb_image_write at its defaults; it has no indexed form, so it writes only truecolour and grey.
Bytes Stb(const TestImage& image) {
  const velumor::c32bppDIB& dib = *image.dib;
  const int channels = image.colourType == PNG_COLOR_TYPE_GRAY ? 1 : image.colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
  Bytes rows(static_cast<std::size_t>(dib.Width()) * dib.Height() * channels);
  std::uint8_t* d = rows.data();
  for (int y = 0; y < dib.Height(); ++y) {
    const std::uint8_t* s = Row(dib, y);
    for (int x = 0; x < dib.Width(); ++x, s += 4) {
      if (channels == 1) {
        *d++ = s[0];
        continue;
      }
      *d++ = Straight(s[2], s[3]);
      *d++ = Straight(s[1], s[3]);
      *d++ = Straight(s[0], s[3]);
      if (channels == 4) *d++ = s[3];
    }
  }
  Bytes out;
  const auto collect = [](void* context, void* data, int size) {
    auto* o = static_cast<Bytes*>(context);
    o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  };
  if (stbi_write_png_to_func(collect, &out, dib.Width(), dib.Height(), channels, rows.data(), dib.Width() * channels) == 0) {
    throw std::runtime_error("stb_image_write failed");
  }
  return out;
}

// --- Our encoders -------------------------------------------------------------------------------

Bytes Builtin(const TestImage& image, std::int32_t filterChoice) {
  velumor::cPNGwriter writer;
  if (filterChoice != 0) writer.SetOption(velumor::pngOptFilter, filterChoice);
  Bytes png;
  if (!writer.WritePNG(*image.dib, "", png)) throw std::runtime_error("built-in encoder failed");
  return png;
}

Bytes Bridge(const TestImage& image) {
  Bytes png;
  if (!velumor::cGDIPlus().SaveToPNG("", png, *image.dib, 0)) throw std::runtime_error("graphics bridge failed");
  return png;
}

struct Encoder {
  std::string name;
  std::function<Bytes(const TestImage&)> encode;
  bool truecolourOnly = false;
};

std::vector<Encoder> Encoders() {
  return {
      {"libpng_9", Libpng},
      {"builtin_default", [](const TestImage& i) { return Builtin(i, 0); }},
      {"builtin_adaptive6", [](const TestImage& i) { return Builtin(i, 6); }},
      {"bridge (default route)", Bridge},
      {"stb_image_write", Stb, true},
  };
}

bool Runs(const Encoder& encoder, const TestImage& image) {
  return !encoder.truecolourOnly || image.colourType != PNG_COLOR_TYPE_PALETTE;
}

// --- Checks and timing ----------------------------------------------------------------------------

// libpng's reading of the file, premultiplied as the engine stores pixels (bottom-up B, G, R, A);
// the colour type in colourType.
Bytes ReadBack(const Bytes& png, int& colourType) {
  colourType = png.size() > 25 ? png[25] : -1;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  const std::size_t w = image.width, h = image.height;
  Bytes block(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* s = rgba.data() + y * w * 4;
    std::uint8_t* d = block.data() + (h - 1 - y) * w * 4;
    for (std::size_t x = 0; x < w; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      d[0] = static_cast<std::uint8_t>(s[2] * a / 255);
      d[1] = static_cast<std::uint8_t>(s[1] * a / 255);
      d[2] = static_cast<std::uint8_t>(s[0] * a / 255);
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
  return block;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

const char* FormName(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return "grey";
    case PNG_COLOR_TYPE_RGB: return "rgb";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    case PNG_COLOR_TYPE_RGBA: return "rgba";
    default: return "?";
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int a = 1; a < argc; ++a) {
    if (std::string(argv[a]) == "--rounds" && a + 1 < argc) rounds = std::max(1, std::atoi(argv[++a]));
  }
  std::vector<TestImage> images;
  images.push_back(Make("photo_rgba", FillPhoto, true));
  images.push_back(Make("screenshot", FillScreenshot, false));
  images.push_back(Make("200_colours", Fill200Colours, false));
  const std::vector<Encoder> encoders = Encoders();

  // Checks first: every output must read back to the image's block.
  std::map<std::string, std::map<std::string, std::pair<std::size_t, int>>> files;  // size, colour type
  int failures = 0;
  std::printf("Outputs read back by libpng and compared with the image's block:\n");
  for (TestImage& image : images) {
    int colourType = -1;
    const Bytes block(image.dib->BitsPointer(), image.dib->BitsPointer() + std::size_t{kSide} * kSide * 4);
    ReadBack(Builtin(image, 0), colourType);
    image.colourType = colourType;
    for (const Encoder& encoder : encoders) {
      if (!Runs(encoder, image)) continue;
      const Bytes png = encoder.encode(image);
      const bool same = ReadBack(png, colourType) == block;
      failures += !same;
      files[image.name][encoder.name] = {png.size(), colourType};
      std::printf("  %-12s %-24s %-8s %s\n", image.name.c_str(), encoder.name.c_str(), FormName(colourType),
                  same ? "same" : "DIFFERS");
    }
  }
  if (failures != 0) return 1;

  // seconds[image][encoder][buffers], every round visiting each of them once, in rotated order.
  std::map<std::string, std::map<std::string, std::array<std::vector<double>, 2>>> seconds;
  for (int round = 0; round < rounds; ++round) {
    for (const TestImage& image : images) {
      for (std::size_t k = 0; k < encoders.size(); ++k) {
        const Encoder& encoder = encoders[(k + static_cast<std::size_t>(round)) % encoders.size()];
        if (!Runs(encoder, image)) continue;
        for (const Buffers mode : {kFresh, kRecycled}) {
          UseBuffers(mode);
          if (mode == kRecycled) encoder.encode(image);  // fills the heap with blocks to reuse
          const double start = CpuSeconds();
          const Bytes png = encoder.encode(image);
          seconds[image.name][encoder.name][mode].push_back(CpuSeconds() - start);
        }
      }
    }
  }
  UseBuffers(kFresh);

  for (const Buffers mode : {kFresh, kRecycled}) {
    std::printf("\n%s buffers, %d rounds: median CPU ms; x_size and x_time against libpng -9 (time: median of per-round "
                "ratios)\n",
                mode == kFresh ? "Fresh" : "Recycled", rounds);
    std::printf("%-12s %-24s %-8s %10s %9s %8s %8s\n", "image", "encoder", "form", "bytes", "cpu_ms", "x_size", "x_time");
    for (const TestImage& image : images) {
      const auto& base = seconds[image.name]["libpng_9"][mode];
      for (const Encoder& encoder : encoders) {
        if (!Runs(encoder, image)) continue;
        const auto& t = seconds[image.name][encoder.name][mode];
        std::vector<double> ratios;
        for (std::size_t r = 0; r < t.size(); ++r) ratios.push_back(t[r] / base[r]);
        const auto [bytes, colourType] = files[image.name][encoder.name];
        std::printf("%-12s %-24s %-8s %10zu %9.1f %8.3f %8.3f\n", image.name.c_str(), encoder.name.c_str(),
                    FormName(colourType), bytes, Median(t) * 1e3,
                    static_cast<double>(bytes) / static_cast<double>(files[image.name]["libpng_9"].first), Median(ratios));
      }
    }
  }
  return 0;
}
