// Small files that declare pictures at and past each decoder's size limit, cut short after their
// header or early in their data: every load fails cleanly, and no load reserves more than the
// largest pixel block the limit allows (nothing at all past the limit).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/decoders/cBMPparser.h>
#include <velumor/decoders/cPNGparser.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>
#include <velumor/platform/picture.h>
#include <velumor/platform/picture_limits.h>
#include "tests/limits/allocation_counter.h"
#include "tests/support/png_writer.h"

namespace velumor {
namespace {

using testing::Bytes;

constexpr std::int64_t kSmall = 4 << 20;  // headers, tables, row buffers
constexpr std::int64_t kLargestBlock = platform::kMaxPixelBits / 32 * 4 + kSmall;

// Byte by byte: GCC's -O3 warns falsely about inserting short lists.
void Put(Bytes& out, std::initializer_list<int> bytes) {
  for (const int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
void PutLe16(Bytes& out, int value) { Put(out, {value & 0xFF, (value >> 8) & 0xFF}); }
void PutLe32(Bytes& out, std::uint32_t value) {
  PutLe16(out, static_cast<int>(value & 0xFFFF));
  PutLe16(out, static_cast<int>(value >> 16));
}

Bytes PngHeader(std::int32_t w, std::int32_t h) {
  testing::PngWriter png;
  png.Signature().IHDR(w, h, 8, 6);
  return png.bytes();
}

// The header and the first half of a zlib stream, no end.
Bytes PngCutInData(std::int32_t w, std::int32_t h) {
  const Bytes stream = testing::ZlibCompress(Bytes(4000, 0x11));
  testing::PngWriter png;
  png.Signature().IHDR(w, h, 8, 6).Chunk("IDAT", std::span(stream).first(stream.size() / 2));
  return png.bytes();
}

// A real JPEG with other dimensions in its frame header; cut before its scan, or a little into it.
Bytes Jpeg(int w, int h, bool withData) {
  std::vector<std::uint8_t> grey(16 * 16, 90);
  tjhandle encoder = tjInitCompress();
  unsigned char* data = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, grey.data(), 16, 0, 16, TJPF_GRAY, &data, &size, TJSAMP_GRAY, 90, 0);
  Bytes jpeg(data, data + size);
  tjFree(data);
  tjDestroy(encoder);
  std::size_t sos = 0;
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w);
    }
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && sos == 0) sos = i;
  }
  jpeg.resize(withData ? sos + 30 : sos);
  return jpeg;
}

// Screen and first frame; header only, or a frame whose data stops after one block.
Bytes Gif(int screenW, int screenH, int frameW, int frameH, bool withFrame) {
  Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
  PutLe16(gif, screenW);
  PutLe16(gif, screenH);
  Put(gif, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two global colours
  if (!withFrame) return gif;
  gif.push_back(0x2C);
  for (int v : {0, 0, frameW, frameH}) PutLe16(gif, v);
  Put(gif, {0, 2, 2, 0x44, 0x01});
  return gif;
}

// A 32-bpp bitmap header with no rows after it.
Bytes Bmp(std::int32_t w, std::int32_t h) {
  Bytes bmp{'B', 'M'};
  PutLe32(bmp, 54);
  PutLe32(bmp, 0);
  PutLe32(bmp, 54);
  PutLe32(bmp, 40);
  PutLe32(bmp, static_cast<std::uint32_t>(w));
  PutLe32(bmp, static_cast<std::uint32_t>(h));
  PutLe16(bmp, 1);
  PutLe16(bmp, 32);
  for (int i = 0; i < 6; ++i) PutLe32(bmp, 0);
  return bmp;
}

// A bitmap of any depth and compression: a grey palette for depths up to 8, then the rows.
Bytes BmpWithRows(std::int32_t w, std::int32_t h, int bitCount, std::uint32_t compression, const Bytes& rows) {
  const std::uint32_t entries = bitCount <= 8 ? 1u << bitCount : 0;
  const std::uint32_t offset = 54 + 4 * entries;
  Bytes bmp{'B', 'M'};
  PutLe32(bmp, offset + static_cast<std::uint32_t>(rows.size()));
  PutLe32(bmp, 0);
  PutLe32(bmp, offset);
  PutLe32(bmp, 40);
  PutLe32(bmp, static_cast<std::uint32_t>(w));
  PutLe32(bmp, static_cast<std::uint32_t>(h));
  PutLe16(bmp, 1);
  PutLe16(bmp, bitCount);
  PutLe32(bmp, compression);
  for (int i = 0; i < 5; ++i) PutLe32(bmp, 0);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const auto grey = static_cast<int>(i * 255 / (entries - 1));
    Put(bmp, {grey, grey, grey, 0});
  }
  bmp.insert(bmp.end(), rows.begin(), rows.end());
  return bmp;
}

// Uncompressed rows of a repeating byte pattern.
Bytes PatternRows(std::int32_t w, std::int32_t h, int bitCount) {
  const std::size_t stride = ((static_cast<std::size_t>(w) * bitCount + 31) & ~std::size_t{31}) / 8;
  Bytes rows(stride * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 7 / 3);
  return rows;
}

enum class Loader { Bridge, DefaultRoute, BuiltIn, PictureLoader };

struct Case {
  std::string name;
  Loader loader;
  Bytes file;
  std::int64_t maxPeak;
};

// 8191 x 8193 is the largest picture of the PNG rule (and the bridge's), 8192 x 8192 the
// picture loader's.
std::vector<Case> Cases() {
  using enum Loader;
  return {
      {"bridge png at limit, header only", Bridge, PngHeader(8191, 8193), kSmall},
      {"bridge png past limit", Bridge, PngHeader(8192, 8192), kSmall},
      {"bridge png 23170 x 23170", Bridge, PngCutInData(23170, 23170), kSmall},
      {"bridge png at limit, cut in data", Bridge, PngCutInData(8191, 8193), kLargestBlock},
      {"bridge jpeg at limit, header only", Bridge, Jpeg(8191, 8193, false), kSmall},
      {"bridge jpeg past limit", Bridge, Jpeg(8192, 8192, true), kSmall},
      {"bridge jpeg at limit, cut in data", Bridge, Jpeg(8191, 8193, true), kLargestBlock},
      {"bridge gif at limit, header only", Bridge, Gif(8191, 8193, 1, 1, false), kSmall},
      {"bridge gif screen past limit", Bridge, Gif(23170, 23170, 1, 1, true), kSmall},
      {"bridge gif at limit, cut in data", Bridge, Gif(8191, 8193, 8191, 8193, true), kLargestBlock},
      {"default route png past limit, cut in data", DefaultRoute, PngCutInData(23170, 23170), kSmall},
      {"default route png at limit, header only", DefaultRoute, PngHeader(8191, 8193), kSmall},
      {"built-in png past limit", BuiltIn, PngCutInData(8192, 8192), kSmall},
      {"built-in png at limit, header only", BuiltIn, PngHeader(8191, 8193), kSmall},
      {"picture loader bmp past limit", PictureLoader, Bmp(8193, 8192), kSmall},
      {"picture loader bmp at limit, header only", PictureLoader, Bmp(8192, 8192), kSmall},
      {"picture loader jpeg past limit", PictureLoader, Jpeg(8193, 8192, true), kSmall},
      {"picture loader jpeg at limit, header only", PictureLoader, Jpeg(8192, 8192, false), kSmall},
      {"picture loader gif frame past limit", PictureLoader, Gif(8193, 8192, 8193, 8192, true), kSmall},
      {"picture loader gif at limit, header only", PictureLoader, Gif(8192, 8192, 8192, 8192, false), kSmall},
  };
}

TEST(HostileSizes, LoadsFailCleanlyWithinTheLimit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    c32bppDIB image;
    std::optional<platform::testing::WithoutGraphicsBridge> builtInOnly;
    if (c.loader == Loader::BuiltIn) builtInOnly.emplace();
    bool loaded = true;
    const std::int64_t peak = testing::PeakAllocation([&] {
      switch (c.loader) {
        case Loader::Bridge:
          loaded = cGDIPlus().LoadPictureGDIplus("", c.file, image, 0);
          break;
        case Loader::DefaultRoute:
        case Loader::BuiltIn:
          loaded = image.LoadPicture_Stream(c.file);
          break;
        case Loader::PictureLoader:
          loaded = platform::OleLoadPicture(c.file) != nullptr;
          break;
      }
    });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(image.Handle(), 0u);
    EXPECT_LE(peak, c.maxPeak);
  }
}

// Files the picture loader reads (through the bitmap decoder's fall-back) are decoded straight
// into the image's block: the load holds that block, the file's data and little else.
TEST(HostileSizes, PictureLoaderDecodesIntoTheFinalBlockOnce) {
  const struct {
    std::string name;
    Bytes file;
    std::int32_t width, height;
  } cases[] = {
      {"jpeg of a few hundred bytes, 8191 x 8193", Jpeg(8191, 8193, true), 8191, 8193},
      {"1-bit bitmap, 8192 x 8192", BmpWithRows(8192, 8192, 1, 0, PatternRows(8192, 8192, 1)), 8192, 8192},
      {"8-bit bitmap, 4096 x 4096", BmpWithRows(4096, 4096, 8, 0, PatternRows(4096, 4096, 8)), 4096, 4096},
      {"RLE8 bitmap that ends at once, 8192 x 8192", BmpWithRows(8192, 8192, 8, 1, {0, 1}), 8192, 8192},
      {"24-bit bitmap, 2048 x 2048", BmpWithRows(2048, 2048, 24, 0, PatternRows(2048, 2048, 24)), 2048, 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c32bppDIB image;
    bool loaded = false;
    const std::int64_t peak = testing::PeakAllocation([&] {
      loaded = cBMPparser().LoadStream(c.file, image, 0, static_cast<std::int32_t>(c.file.size()));
    });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    const std::int64_t block = std::int64_t{c.width} * c.height * 4;
    EXPECT_LE(peak, block + block / 5 + static_cast<std::int64_t>(c.file.size()) + kSmall);
  }
}

// PNG files of a few dozen bytes whose pictures are as large as the header rule allows, with a
// tiny zlib stream that ends early (the rest of the rows count as zeros). Each route either
// refuses the picture before allocating or decodes it (or fails) within its pixel block, a
// fifth of it more and a few MB: rows at full depth, interlace passes and a target that still
// holds an image must not add whole copies.
enum class Route { Bridge, BuiltInZlib, BuiltInOwnInflater, DefaultRoute };

Bytes BombFile(std::int32_t w, std::int32_t h, int depth, int interlace) {
  testing::PngWriter png;
  png.Signature().IHDR(w, h, depth, 6, interlace).Chunk("IDAT", testing::ZlibCompress(Bytes(16, 0))).IEND();
  return png.bytes();
}

struct Bomb {
  std::string name;
  Bytes file;
  std::int64_t pixels;  // 0: refused before allocating
  bool targetHoldsAnImage = false;
};

TEST(HostileSizes, PngWorkingMemoryStaysWithinThePixelBlock) {
  const std::vector<Bomb> bombs = {
      {"67,108,863 x 1, 8 bits", BombFile(67108863, 1, 8, 0), 0},
      {"67,108,863 x 1, 16 bits", BombFile(67108863, 1, 16, 0), 0},
      {"8191 x 8193 Adam7, 16 bits", BombFile(8191, 8193, 16, 1), std::int64_t{8191} * 8193},
      {"8191 x 8193, 8 bits, into a held image", BombFile(8191, 8193, 8, 0), std::int64_t{8191} * 8193, true},
      {"2048 x 2048 Adam7, 16 bits, into a held image", BombFile(2048, 2048, 16, 1), 2048 * 2048, true},
  };
  for (const Route route : {Route::Bridge, Route::BuiltInZlib, Route::BuiltInOwnInflater, Route::DefaultRoute}) {
    for (const Bomb& bomb : bombs) {
      SCOPED_TRACE(bomb.name + ", route " + std::to_string(static_cast<int>(route)));
      c32bppDIB image;
      if (bomb.targetHoldsAnImage) {
        ASSERT_TRUE(image.InitializeDIB(2, 2));
      }
      std::optional<platform::testing::WithoutGraphicsBridge> noBridge;
      std::optional<platform::testing::WithoutZlib> noZlib;
      if (route == Route::BuiltInZlib || route == Route::BuiltInOwnInflater) noBridge.emplace();
      if (route == Route::BuiltInOwnInflater) noZlib.emplace();
      const std::int64_t peak = testing::PeakAllocation([&] {
        if (route == Route::Bridge) {
          cGDIPlus().LoadPictureGDIplus("", bomb.file, image, 0);
        } else {
          cPNGparser().LoadStream(bomb.file, image, 0, static_cast<std::int32_t>(bomb.file.size()));
        }
      });
      EXPECT_LE(peak, bomb.pixels * 4 * 6 / 5 + kSmall);
      if (image.Handle() != 0 && image.Width() != 2) {
        EXPECT_EQ(std::int64_t{image.Width()} * image.Height(), bomb.pixels);
      }
    }
  }
}

}  // namespace
}  // namespace velumor
