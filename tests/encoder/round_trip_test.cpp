// Every colour form the encoder picks, with every filter choice: the file passes pngcheck, and
// libpng and our own decoder both read back exactly the pixels that were saved.
#include <gtest/gtest.h>
#include <zlib.h>

#include <velumor/encoder/cPNGwriter.h>
#include <velumor/platform/library.h>

#include "tests/support/png_readback.h"
#include "tests/support/png_writer.h"

namespace velumor::testing {
namespace {

struct Sample {
  const char* name;
  int width, height;
  std::vector<Bgra> pixels;
  bool alpha;
  int colourType;
  bool transparency;  // a tRNS chunk is written
};

// More than 256 colours, all opaque.
std::vector<Bgra> Gradient(int width, int height) {
  std::vector<Bgra> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back({static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 15),
                        static_cast<std::uint8_t>((x + y) * 5), 255});
    }
  }
  return pixels;
}

std::vector<Bgra> WithEvery(std::vector<Bgra> pixels, int step, Bgra value) {
  for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(step)) pixels[i] = value;
  return pixels;
}

std::vector<Sample> Samples() {
  const Bgra transparent = {0, 0, 0, 0};
  return {
      {"palette", 3, 2, {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255},
                         {9, 8, 7, 255}, {0, 255, 0, 255}}, false, 3, false},
      {"palette with tRNS", 4, 2, {{0, 0, 255, 255}, transparent, {50, 50, 100, 128}, {1, 1, 1, 2},
                                   {0, 0, 255, 255}, {0, 200, 0, 255}, transparent, {3, 2, 1, 9}}, true, 3, true},
      {"grey", 3, 1, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}, false, 0, false},
      {"grey with a key", 3, 2, {{0, 0, 0, 255}, {1, 1, 1, 255}, transparent, {0, 0, 0, 255}, transparent,
                                 {1, 1, 1, 255}}, true, 0, true},
      // A translucent grey is no grey level; the palette carries its alpha.
      {"translucent grey", 2, 2, {{60, 60, 60, 128}, {200, 200, 200, 255}, {60, 60, 60, 128},
                                  {0, 0, 0, 255}}, true, 3, true},
      // Levels 0 to n - 1 all visible and one of them translucent: no level is free for a key.
      {"translucent grey, levels taken", 3, 1, {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 128}}, true, 3, true},
      // 25 pixels wide: sample rows of 75 bytes padded to 76.
      {"truecolour", 25, 16, Gradient(25, 16), false, 2, false},
      {"truecolour with a key", 25, 16, WithEvery(Gradient(25, 16), 7, transparent), true, 2, true},
      {"truecolour, Alpha without transparency", 25, 16, Gradient(25, 16), true, 2, true},
      {"RGBA", 24, 16, WithEvery(WithEvery(Gradient(24, 16), 5, {1, 1, 1, 2}), 11, {20, 40, 60, 200}), true, 6,
       false},
  };
}

TEST(RoundTrip, EveryColourFormAndFilterChoiceReadsBackExactly) {
  for (const Sample& sample : Samples()) {
    const auto image = MakeImage(sample.width, sample.height, sample.pixels, sample.alpha);
    const Bytes block = PixelBlock(*image);
    for (int filter = 0; filter <= 6; ++filter) {
      SCOPED_TRACE(std::string(sample.name) + ", filter choice " + std::to_string(filter));
      cPNGwriter writer;
      ASSERT_TRUE(writer.SetOption(pngOptFilter, filter));
      Bytes png;
      ASSERT_TRUE(writer.WritePNG(*image, "", png));
      EXPECT_EQ(ColourTypeOf(png), sample.colourType);
      EXPECT_EQ(FindChunk(ReadChunks(png), "tRNS") != nullptr, sample.transparency);

      std::string report;
      EXPECT_TRUE(PngcheckAccepts(png, report)) << report;

      int width = 0, height = 0;
      Bytes viaLibpng;
      ASSERT_TRUE(LibpngPremultiplied(png, width, height, viaLibpng));
      EXPECT_EQ(width, sample.width);
      EXPECT_EQ(height, sample.height);
      EXPECT_EQ(viaLibpng, block);

      platform::testing::WithoutGraphicsBridge ownDecoder;
      c32bppDIB loaded;
      ASSERT_TRUE(loaded.LoadPicture_Stream(png));
      EXPECT_EQ(PixelBlock(loaded), block);
    }
  }
}

// zlib's stream compressor and the one-shot compress2 differ only in the compressed bytes: the
// stream gets Z_FILTERED when the rows are predicted, compress2 zlib's default strategy.
TEST(RoundTrip, StreamAndOneShotCompressionDifferOnlyInTheImageDataBytes) {
  std::vector<Sample> samples = Samples();
  // Noise over several pieces of filtered rows and several steps of output.
  std::vector<Bgra> noise = Gradient(300, 300);
  std::uint32_t seed = 1;
  for (Bgra& p : noise) {
    seed = seed * 1103515245u + 12345u;
    p = {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16), static_cast<std::uint8_t>(seed >> 8), 255};
  }
  samples.push_back({"noise", 300, 300, noise, false, 2, false});
  for (const Sample& sample : samples) {
    const auto image = MakeImage(sample.width, sample.height, sample.pixels, sample.alpha);
    for (int filter : {0, 1, 6}) {
      SCOPED_TRACE(std::string(sample.name) + ", filter choice " + std::to_string(filter));
      cPNGwriter writer;
      ASSERT_TRUE(writer.SetOption(pngOptFilter, filter));
      Bytes streamed, oneShot;
      ASSERT_TRUE(writer.WritePNG(*image, "", streamed));
      {
        platform::testing::ScopedLibraryName withoutDeflate("zlib1.dll", ZLIB_WITHOUT_DEFLATE);
        platform::testing::ScopedLibraryName noOther("zlib.dll", "");
        ASSERT_TRUE(writer.WritePNG(*image, "", oneShot));
      }
      const auto a = ReadChunks(streamed), b = ReadChunks(oneShot);
      ASSERT_EQ(ChunkTypes(streamed), ChunkTypes(oneShot));
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != "IDAT") {
          EXPECT_EQ(a[i].data, b[i].data) << a[i].type;
        }
      }
      const Bytes rows = FilteredRows(streamed);
      EXPECT_EQ(FilteredRows(oneShot), rows);
      // Choice 1 is None on every row, and so is the default for indexed and grey images.
      const bool predicted = filter == 6 || (filter == 0 && (sample.colourType == 2 || sample.colourType == 6));
      EXPECT_EQ(FindChunk(a, "IDAT")->data, ZlibCompress(rows, 9, predicted ? Z_FILTERED : Z_DEFAULT_STRATEGY));
      EXPECT_EQ(FindChunk(b, "IDAT")->data, ZlibCompress(rows, 9, Z_DEFAULT_STRATEGY));

      int width = 0, height = 0;
      Bytes viaLibpng;
      ASSERT_TRUE(LibpngPremultiplied(oneShot, width, height, viaLibpng));
      EXPECT_EQ(viaLibpng, PixelBlock(*image));
    }
  }
}

}  // namespace
}  // namespace velumor::testing
