// PNG decoding, like with like: every route loads a PNG file written by libpng at its defaults and
// delivers premultiplied bottom-up B, G, R, A pixels. The baseline is libpng reading the file
// straight into those rows in one pass (rows handed over bottom-up, premultiplied by a row
// transform). Each route runs with fresh buffers (a one-shot program: the previous run's objects
// and blocks released and the heap trimmed first, so that large blocks are new pages from the
// kernel) and with recycled ones (a long-running program). Every route's pixels are checked
// against the baseline's before anything is timed. Figures are the median CPU time of
// interleaved rounds; peak memory is the peak RSS of a child process that decodes one file.
//   bench_png_decode [--rounds N] [--skip-memory] [--skip-scaling]
#include <libdeflate.h>
#include <malloc.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>

#include "decoders/internal/png_inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Images -----------------------------------------------------------------------------------

enum class Kind { PhotoRGBA, PhotoRGB, Palette, InterlacedRGBA, Screenshot };
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::PhotoRGBA: return "photo_rgba";
    case Kind::PhotoRGB: return "photo_rgb";
    case Kind::Palette: return "palette8";
    case Kind::InterlacedRGBA: return "interlaced_rgba";
    default: return "screenshot_rgb";
  }
}

struct TestImage {
  std::string name;
  int side = 0;
  std::string path;
  Bytes idat;  // the zlib stream alone
  std::size_t scanlineBytes = 0;
};

// Smooth structure plus per-pixel noise, which compresses about as badly as a photograph.
std::uint8_t PhotoValue(int x, int y, int channel, std::mt19937& random) {
  const double v = 128 + 70 * std::sin(x * 0.0123 + channel * 1.3 + y * 0.0071) + 35 * std::sin((x - 2 * y) * 0.0213) +
                   static_cast<int>(random() % 13) - 6;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Flat panels, title bars, a gradient and rows of small glyphs: what a desktop capture holds.
void ScreenshotPixel(int x, int y, int side, std::uint8_t* p) {
  std::uint8_t r = 236, g = 236, b = 240;
  const int panel = (x / (side / 4)) + 4 * (y / (side / 4));
  const int px = x % (side / 4), py = y % (side / 4);
  if (py < 24) {
    r = static_cast<std::uint8_t>(40 + panel * 9);
    g = 80;
    b = static_cast<std::uint8_t>(160 + py);
  } else if (px < 2 || py > side / 4 - 3) {
    r = g = b = 120;
  } else if (panel % 5 == 2 && py > 40) {
    r = static_cast<std::uint8_t>(px * 255 / (side / 4));
    g = static_cast<std::uint8_t>(py * 255 / (side / 4));
    b = 128;
  } else if (py > 40 && (py - 40) % 18 < 12 && px > 16 && px < side / 4 - 40) {
    // Glyph cells of 8 x 12 from a fixed hash: text-like, with repeats the compressor finds.
    const unsigned cell = static_cast<unsigned>((px / 8) * 31 + ((py - 40) / 18) * 17 + panel);
    const unsigned glyph = (cell * 2654435761u >> 24) % 40;
    const unsigned bit = ((px % 8) + 8 * ((py - 40) % 18)) % 32;
    if (glyph > 6 && ((glyph * 0x9E3779B9u) >> bit & 1u)) r = g = b = 30;
  }
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

Bytes WritePng(int side, int colourType, int interlace, const Bytes& rows, int channels, const Bytes& palette) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, side, side, 8, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> entries(palette.size() / 3);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers(static_cast<std::size_t>(side));
  for (int y = 0; y < side; ++y) {
    pointers[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rows.data()) + static_cast<std::size_t>(y) * side * channels;
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Bytes CollectIdat(const Bytes& png) {
  Bytes idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += length + 12;
  }
  return idat;
}

// A square 8-bit image written by WritePng, read back from its file; withStream false reads only
// the header (a process measured for its memory holds no copy it would not need).
TestImage DescribeFile(const std::string& name, const std::string& path, bool withStream = true) {
  Bytes png(withStream ? std::filesystem::file_size(path) : 33);
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fread(png.data(), 1, png.size(), f) != png.size()) png.clear();
    std::fclose(f);
  }
  if (png.size() < 33) throw std::runtime_error("unreadable " + path);
  TestImage image{name, static_cast<int>(BigEndian32(&png[16])), path, CollectIdat(png), 0};
  const int colourType = png[25], interlace = png[28];
  const int channels = colourType == PNG_COLOR_TYPE_RGBA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  for (int pass = 0; pass < (interlace ? 7 : 1); ++pass) {
    // Adam7 pass sizes for a square image whose side is a multiple of 8.
    const int columnDiv[7] = {8, 8, 4, 4, 2, 2, 1}, rowDiv[7] = {8, 8, 8, 4, 4, 2, 2};
    const int side = image.side;
    const int columns = interlace ? side / columnDiv[pass] : side, passRows = interlace ? side / rowDiv[pass] : side;
    image.scanlineBytes += static_cast<std::size_t>(passRows) * (static_cast<std::size_t>(columns) * channels + 1);
  }
  return image;
}

TestImage MakeImage(Kind kind, int side, const std::filesystem::path& folder) {
  std::mt19937 random(42);
  const int colourType = kind == Kind::PhotoRGBA || kind == Kind::InterlacedRGBA ? PNG_COLOR_TYPE_RGBA
                         : kind == Kind::Palette                                 ? PNG_COLOR_TYPE_PALETTE
                                                                                 : PNG_COLOR_TYPE_RGB;
  const int interlace = kind == Kind::InterlacedRGBA ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  const int channels = colourType == PNG_COLOR_TYPE_RGBA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  Bytes rows(static_cast<std::size_t>(side) * side * channels);
  Bytes palette;
  if (kind == Kind::Palette) {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b) palette.insert(palette.end(), {std::uint8_t(r * 51), std::uint8_t(g * 42), std::uint8_t(b * 51)});
  }
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      std::uint8_t* p = &rows[(static_cast<std::size_t>(y) * side + x) * channels];
      if (kind == Kind::Screenshot) {
        ScreenshotPixel(x, y, side, p);
        continue;
      }
      if (kind == Kind::Palette) {
        const int r = PhotoValue(x, y, 0, random) / 43, g = PhotoValue(x, y, 1, random) / 37, b = PhotoValue(x, y, 2, random) / 43;
        p[0] = static_cast<std::uint8_t>((std::min(r, 5) * 7 + std::min(g, 6)) * 6 + std::min(b, 5));
        continue;
      }
      for (int c = 0; c < 3; ++c) p[c] = PhotoValue(x, y, c, random);
      // Alpha: a soft vignette with noise, so that most pixels need premultiplying.
      if (channels == 4) {
        const double d = std::hypot(x - side / 2, y - side / 2) / (side * 0.75);
        p[3] = static_cast<std::uint8_t>(std::clamp(255 * (1.2 - d) + static_cast<int>(random() % 9) - 4, 0.0, 255.0));
      }
    }
  }
  const Bytes png = WritePng(side, colourType, interlace, rows, channels, palette);
  const std::string path = (folder / (std::string(KindName(kind)) + "_" + std::to_string(side) + ".png")).string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
  return DescribeFile(KindName(kind), path);
}

// --- Buffers ----------------------------------------------------------------------------------

// Fresh: every large block comes from the kernel and goes back on free, as in a program that
// decodes once. Recycled: large blocks stay in the heap and are reused.
enum class Buffers { Fresh, Recycled };
void UseBuffers(Buffers mode) {
  const int threshold = mode == Buffers::Fresh ? 128 * 1024 : 1 << 30;
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, mode == Buffers::Fresh ? 128 * 1024 : 1 << 30);
}

// A block of pixels that is either allocated anew for every decode or kept.
class PixelBlock {
 public:
  std::uint8_t* Get(Buffers mode, std::size_t size) {
    if (mode == Buffers::Fresh || block_.size() != size) {
      block_ = Bytes();  // the old block goes first, so the new one cannot take its place unnoticed
      block_ = Bytes(size);
    }
    return block_.data();
  }
  void Release() { block_ = Bytes(); }

 private:
  Bytes block_;
};

// (c * a) div 255, exact for every product of two bytes: the built-in decoder's arithmetic.
inline std::uint8_t Premultiply(std::uint32_t c, std::uint32_t a) { return static_cast<std::uint8_t>((c * a * 0x8081u) >> 23); }

void PremultiplyBGRA(std::uint8_t* p, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    const std::uint32_t a = p[3];
    if (a == 255) continue;
    p[0] = Premultiply(p[0], a);
    p[1] = Premultiply(p[1], a);
    p[2] = Premultiply(p[2], a);
  }
}

// Straight R, G, B, A to premultiplied B, G, R, A.
void FinishRow(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x, s += 4, d += 4) {
    const std::uint32_t a = s[3];
    d[0] = Premultiply(s[2], a);
    d[1] = Premultiply(s[1], a);
    d[2] = Premultiply(s[0], a);
    d[3] = static_cast<std::uint8_t>(a);
  }
}

// --- Routes -----------------------------------------------------------------------------------

struct Output {
  const std::uint8_t* pixels = nullptr;  // bottom-up premultiplied BGRA, width x height
  std::size_t bytes = 0;
};

class Route {
 public:
  virtual ~Route() = default;
  virtual std::string Name() const = 0;
  virtual bool WholeDecode() const { return true; }  // false: inflate alone, no pixels
  // Decodes once; the output stays valid until the next call or Release.
  virtual Output Run(const TestImage& image, Buffers mode) = 0;
  // Gives back the objects and blocks the last run kept.
  virtual void Release() = 0;
};

// The library through its public entry point, as users call it.
class LibraryRoute : public Route {
 public:
  enum class Path { Default, BuiltinZlib, BuiltinOwn };
  explicit LibraryRoute(Path path) : path_(path) {}
  std::string Name() const override {
    return path_ == Path::Default ? "velumor_default" : path_ == Path::BuiltinZlib ? "builtin_zlib" : "builtin_own_inflater";
  }
  Output Run(const TestImage& image, Buffers mode) override {
    std::optional<velumor::platform::testing::WithoutGraphicsBridge> builtInOnly;
    std::optional<velumor::platform::testing::WithoutZlib> noZlib;
    if (path_ != Path::Default) builtInOnly.emplace();
    if (path_ == Path::BuiltinOwn) noZlib.emplace();
    if (mode == Buffers::Fresh) dib_.reset();
    if (!dib_) dib_ = std::make_unique<velumor::c32bppDIB>();
    if (!dib_->LoadPicture_File(image.path) || dib_->Width() != image.side) throw std::runtime_error(Name() + " failed");
    return {dib_->BitsPointer(), static_cast<std::size_t>(image.side) * image.side * 4};
  }
  void Release() override { dib_.reset(); }

 private:
  Path path_;
  std::unique_ptr<velumor::c32bppDIB> dib_;
};

// The baseline: one pass from the file into bottom-up premultiplied rows.
class LibpngRoute : public Route {
 public:
  std::string Name() const override { return "libpng"; }
  Output Run(const TestImage& image, Buffers mode) override {
    FILE* file = std::fopen(image.path.c_str(), "rb");
    if (!file) throw std::runtime_error("libpng: no file");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    std::uint8_t* pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      std::fclose(file);
      throw std::runtime_error("libpng failed");
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_set_read_user_transform_fn(png, [](png_structp, png_row_infop row, png_bytep data) {
      PremultiplyBGRA(data, row->width);
    });
    png_read_update_info(png, info);
    const auto width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    pixels = block_.Get(mode, static_cast<std::size_t>(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + static_cast<std::size_t>(height - 1 - y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return {pixels, static_cast<std::size_t>(width) * height * 4};
  }
  void Release() override { block_.Release(); }

 private:
  PixelBlock block_;
};

// libspng row by row into the bottom-up rows (interlaced images whole, then converted).
class SpngRoute : public Route {
 public:
  std::string Name() const override { return "libspng"; }
  Output Run(const TestImage& image, Buffers mode) override {
    FILE* file = std::fopen(image.path.c_str(), "rb");
    if (!file) throw std::runtime_error("spng: no file");
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    const std::size_t rowBytes = static_cast<std::size_t>(ihdr.width) * 4;
    std::uint8_t* pixels = block_.Get(mode, rowBytes * ihdr.height);
    const auto destination = [&](std::uint32_t y) { return pixels + (ihdr.height - 1 - y) * rowBytes; };
    if (ihdr.interlace_method == 0) {
      Bytes row(rowBytes);
      if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS) != 0) {
        throw std::runtime_error("spng failed");
      }
      for (int status = 0; status == 0;) {
        spng_row_info info{};
        spng_get_row_info(ctx, &info);
        status = spng_decode_row(ctx, row.data(), rowBytes);  // SPNG_EOI after the last row
        if (status != 0 && status != SPNG_EOI) throw std::runtime_error("spng failed");
        FinishRow(row.data(), destination(info.row_num), static_cast<int>(ihdr.width));
      }
    } else {
      Bytes rgba(rowBytes * ihdr.height);
      if (spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
        throw std::runtime_error("spng failed");
      }
      for (std::uint32_t y = 0; y < ihdr.height; ++y) FinishRow(&rgba[y * rowBytes], destination(y), static_cast<int>(ihdr.width));
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    return {pixels, rowBytes * ihdr.height};
  }
  void Release() override { block_.Release(); }

 private:
  PixelBlock block_;
};

// stb_image has no row interface: the whole image, then one conversion pass.
class StbRoute : public Route {
 public:
  std::string Name() const override { return "stb_image"; }
  Output Run(const TestImage& image, Buffers mode) override {
    int w = 0, h = 0, n = 0;
    stbi_uc* rgba = stbi_load(image.path.c_str(), &w, &h, &n, 4);
    if (!rgba) throw std::runtime_error("stb_image failed");
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    std::uint8_t* pixels = block_.Get(mode, rowBytes * h);
    for (int y = 0; y < h; ++y) FinishRow(rgba + y * rowBytes, pixels + (h - 1 - y) * rowBytes, w);
    stbi_image_free(rgba);
    return {pixels, rowBytes * h};
  }
  void Release() override { block_.Release(); }

 private:
  PixelBlock block_;
};

// Inflate alone: the concatenated IDAT data of the file into all its scanlines.
class InflateRoute : public Route {
 public:
  enum class Library { Zlib, Own, Libdeflate };
  explicit InflateRoute(Library library) : library_(library) {}
  std::string Name() const override {
    return library_ == Library::Zlib ? "inflate_zlib" : library_ == Library::Own ? "inflate_own" : "inflate_libdeflate";
  }
  bool WholeDecode() const override { return false; }
  Output Run(const TestImage& image, Buffers mode) override {
    std::uint8_t* out = block_.Get(mode, image.scanlineBytes);
    bool ok = false;
    switch (library_) {
      case Library::Zlib: {
        uLongf length = image.scanlineBytes;
        ok = uncompress(out, &length, image.idat.data(), image.idat.size()) == Z_OK;
        break;
      }
      case Library::Own:
        ok = velumor::png::Inflate(image.idat, std::span<std::uint8_t>(out, image.scanlineBytes)) ==
             velumor::png::InflateStatus::Ok;
        break;
      case Library::Libdeflate: {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ok = libdeflate_zlib_decompress(d, image.idat.data(), image.idat.size(), out, image.scanlineBytes, nullptr) ==
             LIBDEFLATE_SUCCESS;
        libdeflate_free_decompressor(d);
        break;
      }
    }
    if (!ok) throw std::runtime_error(Name() + " failed");
    return {out, image.scanlineBytes};
  }
  void Release() override { block_.Release(); }

 private:
  Library library_;
  PixelBlock block_;
};

std::vector<std::unique_ptr<Route>> MakeRoutes() {
  std::vector<std::unique_ptr<Route>> routes;
  routes.push_back(std::make_unique<LibpngRoute>());
  routes.push_back(std::make_unique<LibraryRoute>(LibraryRoute::Path::Default));
  routes.push_back(std::make_unique<LibraryRoute>(LibraryRoute::Path::BuiltinZlib));
  routes.push_back(std::make_unique<LibraryRoute>(LibraryRoute::Path::BuiltinOwn));
  routes.push_back(std::make_unique<SpngRoute>());
  routes.push_back(std::make_unique<StbRoute>());
  routes.push_back(std::make_unique<InflateRoute>(InflateRoute::Library::Zlib));
  routes.push_back(std::make_unique<InflateRoute>(InflateRoute::Library::Own));
  routes.push_back(std::make_unique<InflateRoute>(InflateRoute::Library::Libdeflate));
  return routes;
}

// --- Measuring --------------------------------------------------------------------------------

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// seconds[image][route][mode] over interleaved rounds: every round visits every image, route
// and buffer mode once, so drifts of the machine touch all of them alike.
using Samples = std::vector<std::vector<std::array<std::vector<double>, 2>>>;

Samples Measure(const std::vector<TestImage>& images, std::vector<std::unique_ptr<Route>>& routes, int rounds) {
  Samples samples(images.size(), std::vector<std::array<std::vector<double>, 2>>(routes.size()));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      for (std::size_t r = 0; r < routes.size(); ++r) {
        for (const Buffers mode : {Buffers::Fresh, Buffers::Recycled}) {
          UseBuffers(mode);
          if (mode == Buffers::Recycled) {
            routes[r]->Run(images[i], mode);  // warm the kept buffers
          } else {
            routes[r]->Release();  // nothing of the last run left for this one to reuse
            malloc_trim(0);
          }
          const double start = CpuSeconds();
          routes[r]->Run(images[i], mode);
          samples[i][r][mode == Buffers::Fresh ? 0 : 1].push_back(CpuSeconds() - start);
          if (mode == Buffers::Fresh) routes[r]->Release();
        }
      }
    }
  }
  UseBuffers(Buffers::Fresh);
  return samples;
}

// Every whole-decode route must give libpng's pixel block byte for byte, or nothing is timed.
void CompareWithBaseline(const std::vector<TestImage>& images, std::vector<std::unique_ptr<Route>>& routes) {
  std::printf("Pixel blocks compared with libpng's one-pass output:\n");
  for (const TestImage& image : images) {
    const Output base = routes[0]->Run(image, Buffers::Recycled);
    const Bytes expected(base.pixels, base.pixels + base.bytes);
    std::printf("  %-16s", image.name.c_str());
    for (std::size_t r = 1; r < routes.size(); ++r) {
      if (!routes[r]->WholeDecode()) continue;
      const Output got = routes[r]->Run(image, Buffers::Recycled);
      std::size_t differing = 0;
      for (std::size_t b = 0; b < std::min(got.bytes, expected.size()); ++b) differing += got.pixels[b] != expected[b];
      if (got.bytes != expected.size()) differing = std::max(got.bytes, expected.size());
      std::printf("  %s %s", routes[r]->Name().c_str(), differing == 0 ? "same" : ("DIFFERS(" + std::to_string(differing) + ")").c_str());
      if (differing != 0) throw std::runtime_error(routes[r]->Name() + " differs from libpng on " + image.name);
    }
    std::printf("\n");
  }
}

// Median time, and the median over rounds of the time / libpng's in the same round and mode.
void PrintTable(const std::vector<TestImage>& images, const std::vector<std::unique_ptr<Route>>& routes, const Samples& s,
                int mode) {
  std::printf("\n%s: median CPU ms (median per-round ratio to libpng one pass)\n",
              mode == 0 ? "Cold (fresh pages)" : "Warm (recycled blocks)");
  std::printf("%-22s", "route");
  for (const TestImage& image : images) std::printf(" %20s", image.name.c_str());
  std::printf("\n");
  for (std::size_t r = 0; r < routes.size(); ++r) {
    std::printf("%-22s", routes[r]->Name().c_str());
    for (std::size_t i = 0; i < images.size(); ++i) {
      const std::vector<double>& times = s[i][r][mode];
      std::vector<double> ratios;
      for (std::size_t k = 0; k < times.size(); ++k) ratios.push_back(times[k] / s[i][0][mode][k]);
      std::printf("      %7.2f (%5.2f)", Median(times) * 1e3, Median(ratios));
    }
    std::printf("\n");
  }
}

// Peak RSS (KiB) of a new process that decodes the file once with one route; the process reports
// its own high-water mark, which a fork of this large process would otherwise inherit.
long ChildPeak(const std::string& self, const std::string& route, const std::string& path) {
  const std::string command = "'" + self + "' --child " + route + " '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long peak = -1;
  if (std::fscanf(pipe, "%ld", &peak) != 1) peak = -1;
  return pclose(pipe) == 0 ? peak : -1;
}

long HighWaterMark() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
  }
  std::fclose(status);
  return peak;
}

int RunChild(const std::string& routeName, const std::string& path) {
  UseBuffers(Buffers::Fresh);
  if (routeName != "none") {
    bool found = false;
    for (auto& route : MakeRoutes()) {
      if (route->Name() != routeName) continue;
      const TestImage image = DescribeFile(routeName, path, !route->WholeDecode());
      route->Run(image, Buffers::Fresh);
      found = true;
    }
    if (!found) return 3;
  }
  std::printf("%ld\n", HighWaterMark());
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc == 4 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3]);
  int rounds = 9;
  bool memory = true, scaling = true;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--rounds" && a + 1 < argc) rounds = std::max(1, std::atoi(argv[++a]));
    if (arg == "--skip-memory") memory = false;
    if (arg == "--skip-scaling") scaling = false;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char folderTemplate[] = "/tmp/velumor_png_bench_XXXXXX";
  if (!mkdtemp(folderTemplate)) throw std::runtime_error("no temporary folder");
  const std::filesystem::path folder = folderTemplate;

  std::vector<TestImage> images;
  for (const Kind kind : {Kind::PhotoRGBA, Kind::PhotoRGB, Kind::Palette, Kind::InterlacedRGBA, Kind::Screenshot}) {
    images.push_back(MakeImage(kind, 2048, folder));
  }
  auto routes = MakeRoutes();
  std::printf("Images at 2048 x 2048 (4.2 MP), written by libpng at its defaults:\n");
  for (const TestImage& image : images) {
    std::printf("  %-16s %9zu bytes\n", image.name.c_str(), static_cast<std::size_t>(std::filesystem::file_size(image.path)));
  }
  CompareWithBaseline(images, routes);

  const Samples samples = Measure(images, routes, rounds);
  PrintTable(images, routes, samples, 0);
  PrintTable(images, routes, samples, 1);

  std::vector<TestImage> sizes;
  if (scaling || memory) {
    for (const int side : {1024, 2048, 4096}) sizes.push_back(MakeImage(Kind::PhotoRGBA, side, folder));
  }
  if (scaling) {
    const Samples s = Measure(sizes, routes, rounds);
    std::printf("\nPer-pixel cost, photo RGBA, fresh buffers: ns/pixel at 1, 4, 16 MP and growth 1 -> 16 MP\n");
    for (std::size_t r = 0; r < routes.size(); ++r) {
      double perPixel[3];
      for (std::size_t i = 0; i < 3; ++i) perPixel[i] = Median(s[i][r][0]) * 1e9 / (static_cast<double>(sizes[i].side) * sizes[i].side);
      std::printf("  %-22s %7.2f %7.2f %7.2f   x%.2f\n", routes[r]->Name().c_str(), perPixel[0], perPixel[1], perPixel[2],
                  perPixel[2] / perPixel[0]);
    }
  }
  if (memory) {
    const std::string& big = sizes[2].path;
    const long base = ChildPeak(self, "none", big);
    const long libpng = ChildPeak(self, "libpng", big);
    std::printf("\nPeak RSS of a process decoding the 16.8 MP photo RGBA once (an idle process: %ld KiB)\n", base);
    for (const auto& route : routes) {
      const long peak = ChildPeak(self, route->Name(), big);
      std::printf("  %-22s %8ld KiB  %5.2f x libpng's\n", route->Name().c_str(), peak,
                  static_cast<double>(peak) / static_cast<double>(libpng));
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_png_decode: %s\n", e.what());
  return 1;
}
