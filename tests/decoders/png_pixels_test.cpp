#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decoders/internal/png_pixels.h"
#include "platform/gdi/internal/premultiply.h"
#include <velumor/image/c32bppDIB.h>
#include "tests/decoders/png_test_support.h"

namespace velumor {
namespace {

using namespace velumor::testing;

PngImage RandomImage(std::int32_t w, std::int32_t h, int depth, int colourType, int interlace, std::uint32_t seed,
                     int sampleLimit = 0) {
  PngImage image{w, h, depth, colourType, interlace, {}};
  std::mt19937 random(seed);
  const std::uint32_t limit = sampleLimit ? static_cast<std::uint32_t>(sampleLimit) : (1u << depth);
  image.samples.resize(static_cast<std::size_t>(w) * h * ChannelsOf(colourType));
  for (auto& s : image.samples) s = static_cast<std::uint16_t>(random() % limit);
  return image;
}

Bytes RandomPalette(int entries, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes palette(static_cast<std::size_t>(entries) * 3);
  for (auto& b : palette) b = static_cast<std::uint8_t>(random());
  return palette;
}

struct Layout {
  int colourType;
  int depth;
};

// Every colour type at every depth it allows, plain and interlaced, at sizes that leave passes
// partly or wholly empty, through zlib and through the own inflater.
TEST(PngPixels, EveryColourTypeDepthAndInterlaceDecodesToPremultipliedPixels) {
  const Layout layouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                            {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {5, 5}, {13, 7}, {33, 17}};
  std::uint32_t seed = 1;
  for (const Layout& layout : layouts) {
    for (int interlace : {0, 1}) {
      for (auto [w, h] : sizes) {
        const int entries = layout.colourType == 3 ? 1 << layout.depth : 0;
        const PngImage image = RandomImage(w, h, layout.depth, layout.colourType, interlace, ++seed);
        PngOptions options;
        if (entries) options.palette = RandomPalette(entries, seed);
        const Bytes png = EncodePng(image, options);
        const Decoded viaZlib = DecodeStream(png, Zlib::Present);
        const Decoded ownInflater = DecodeStream(png, Zlib::Absent);
        const std::string what = "type " + std::to_string(layout.colourType) + " depth " +
                                 std::to_string(layout.depth) + " interlace " + std::to_string(interlace) + " " +
                                 std::to_string(w) + "x" + std::to_string(h);
        ASSERT_TRUE(viaZlib.hasImage) << what;
        EXPECT_TRUE(viaZlib.returned) << what;
        EXPECT_EQ(viaZlib.width, w);
        EXPECT_EQ(viaZlib.height, h);
        EXPECT_EQ(viaZlib.imageType, fmtPNG);
        EXPECT_EQ(viaZlib.alpha, layout.colourType == 4 || layout.colourType == 6) << what;
        EXPECT_EQ(viaZlib.pixels, ExpectedPixels(image, options.palette)) << what;
        EXPECT_EQ(ownInflater.pixels, viaZlib.pixels) << what;
      }
    }
  }
}

TEST(PngPixels, EveryFilterTypeOnEveryFilterUnit) {
  // Units 1 (grey 8), 2 (grey 16), 3 (RGB 8), 4 (RGBA 8), 6 (RGB 16), 8 (RGBA 16).
  const Layout layouts[] = {{0, 8}, {0, 16}, {2, 8}, {6, 8}, {2, 16}, {6, 16}, {3, 4}};
  for (const Layout& layout : layouts) {
    for (std::uint8_t filter = 0; filter <= 4; ++filter) {
      for (int interlace : {0, 1}) {
        const PngImage image = RandomImage(19, 11, layout.depth, layout.colourType, interlace, 100u + filter,
                                           layout.colourType == 3 ? 16 : 0);
        PngOptions options;
        options.filters = SameFilter(filter);
        if (layout.colourType == 3) options.palette = RandomPalette(16, 5);
        const Decoded d = DecodeStream(EncodePng(image, options), Zlib::Absent);
        ASSERT_TRUE(d.hasImage);
        EXPECT_EQ(d.pixels, ExpectedPixels(image, options.palette))
            << "type " << layout.colourType << " depth " << layout.depth << " filter " << int{filter};
      }
    }
  }
}

// The vector filters against the plain ones on random rows: every filter type (and an unknown
// one), every filter unit, lengths of whole and partial pixels, with and without a row above.
TEST(PngPixels, VectorFiltersMatchThePlainOnes) {
  std::mt19937 random(7);
  for (const std::size_t unit : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{6}, std::size_t{8}}) {
    for (const std::size_t length : {unit, 2 * unit, 5 * unit + 1, 17 * unit, 333 * unit, std::size_t{1001}}) {
      Bytes above(length), row(length);
      for (auto& b : above) b = static_cast<std::uint8_t>(random());
      for (auto& b : row) b = static_cast<std::uint8_t>(random());
      for (std::uint8_t type = 0; type <= 5; ++type) {
        for (const bool first : {true, false}) {
          Bytes vector = row, plain = row;
          png::UnfilterRow(type, vector.data(), first ? nullptr : above.data(), length, unit);
          png::UnfilterRowScalar(type, plain.data(), first ? nullptr : above.data(), length, unit);
          EXPECT_EQ(vector, plain) << "unit " << unit << " length " << length << " type " << int{type}
                                   << (first ? " first row" : "");
        }
      }
    }
  }
}

// The shared premultiply in its AVX2, SSE2 and plain forms: every colour byte with every alpha,
// on rows whose lengths end in each form's tail.
TEST(PngPixels, VectorPremultiplyMatchesThePlainOne) {
  for (const std::int32_t columns : {1, 5, 11, 65536 + 3}) {
    Bytes straight(static_cast<std::size_t>(columns) * 4);
    for (std::int32_t i = 0; i < columns; ++i) {
      const auto c = static_cast<std::uint8_t>(i), a = static_cast<std::uint8_t>(i >> 8);
      const std::uint8_t px[4] = {c, static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(c ^ 0x5A), a};
      std::memcpy(straight.data() + 4 * static_cast<std::size_t>(i), px, 4);
    }
    Bytes vector(straight.size()), plain(straight.size());
    platform::PremultiplyRow(straight.data(), vector.data(), columns);
    platform::PremultiplyRowPlain(straight.data(), plain.data(), columns);
    EXPECT_EQ(vector, plain) << columns << " columns";
  }
}

// Whole images through the vector paths and through the plain ones (filters and conversions):
// the same blocks for every colour type, depth and interlace, at odd widths, with every filter
// in turn and with runs of Average rows (undone several rows at once); the widest rows fill
// more than one batch of rows.
TEST(PngPixels, VectorPathsDecodeLikeThePlainOnes) {
  const Layout layouts[] = {{0, 1}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 2},
                            {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  std::uint32_t seed = 40;
  for (const Layout& layout : layouts) {
    for (int interlace : {0, 1}) {
      for (const std::int32_t w : {1, 4, 7, 61, 130, 701}) {
        for (const bool averages : {false, true}) {
          const PngImage image = RandomImage(w, w > 200 ? 60 : 23, layout.depth, layout.colourType, interlace, ++seed);
          PngOptions options;
          if (layout.colourType == 3) options.palette = RandomPalette(1 << layout.depth, seed);
          if (averages) options.filters = SameFilter(3);
          const Bytes png = EncodePng(image, options);
          const Decoded vector = DecodeStream(png);
          png::testing::UseScalarPaths(true);
          const Decoded plain = DecodeStream(png);
          png::testing::UseScalarPaths(false);
          ASSERT_TRUE(vector.hasImage);
          EXPECT_EQ(vector.pixels, plain.pixels) << "type " << layout.colourType << " depth " << layout.depth
                                                 << " interlace " << interlace << " width " << w << " averages " << averages;
        }
      }
    }
  }
}

TEST(PngPixels, SpotValuesOfTheConversions) {
  // 8-bit RGBA (200, 100, 50, 128) -> B 25, G 50, R 100, A 128.
  PngImage rgba{1, 1, 8, 6, 0, {200, 100, 50, 128}};
  EXPECT_EQ(DecodeStream(EncodePng(rgba)).pixels, (Bytes{25, 50, 100, 128}));
  // 16-bit: only the high bytes count.
  PngImage rgba16{1, 1, 16, 6, 0, {0x12FF, 0x3400, 0x56FF, 0xFFFF}};
  EXPECT_EQ(DecodeStream(EncodePng(rgba16)).pixels, (Bytes{0x56, 0x34, 0x12, 255}));
  // 2-bit grey ramp.
  PngImage grey2{4, 1, 2, 0, 0, {0, 1, 2, 3}};
  EXPECT_EQ(DecodeStream(EncodePng(grey2)).pixels,
            (Bytes{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}));
  // 1-bit palette image without PLTE: black and white.
  PngImage bits{2, 1, 1, 3, 0, {0, 1}};
  const Decoded noPalette = DecodeStream(EncodePng(bits));
  EXPECT_EQ(noPalette.pixels, (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
  EXPECT_FALSE(noPalette.alpha);
  // The first image row is the last row of the pixel block.
  PngImage column{1, 2, 8, 0, 0, {10, 20}};
  EXPECT_EQ(DecodeStream(EncodePng(column)).pixels, (Bytes{20, 20, 20, 255, 10, 10, 10, 255}));
}

TEST(PngPixels, TransparencyChunkOfEachForm) {
  struct Case {
    const char* name;
    PngImage image;
    std::optional<Bytes> palette;
    Bytes trns;
  };
  const Case cases[] = {
      // Grey key 0 clears exactly the black pixels.
      {"grey 8", {3, 1, 8, 0, 0, {0, 7, 0}}, std::nullopt, {0, 0}},
      {"grey 4", {3, 1, 4, 0, 0, {5, 6, 5}}, std::nullopt, {0, 5}},
      {"grey 16 high byte", {3, 1, 16, 0, 0, {0x1200, 0x12FF, 0x1300}}, std::nullopt, {0x12, 0x99}},
      {"RGB 8", {2, 1, 8, 2, 0, {1, 2, 3, 1, 2, 4}}, std::nullopt, {0, 1, 0, 2, 0, 3}},
      // 16-bit RGB keyed on (0x1200, 0x3400, 0x5600): the low bytes take no part.
      {"RGB 16", {2, 1, 16, 2, 0, {0x1211, 0x3422, 0x5633, 0x1200, 0x3400, 0x5700}}, std::nullopt,
       {0x12, 0, 0x34, 0, 0x56, 0}},
      // Three alpha entries for five palette entries: 0 clear, 1 half, the rest opaque.
      {"palette", {5, 1, 8, 3, 0, {0, 1, 2, 3, 4}}, Bytes{10, 20, 30, 200, 100, 50, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0, 128, 255}},
  };
  for (const Case& c : cases) {
    PngOptions options;
    options.palette = c.palette;
    options.transparency = c.trns;
    const Decoded d = DecodeStream(EncodePng(c.image, options));
    ASSERT_TRUE(d.hasImage) << c.name;
    EXPECT_TRUE(d.alpha) << c.name;
    EXPECT_EQ(d.pixels, ExpectedPixels(c.image, c.palette, c.trns)) << c.name;
  }
  // The half-transparent palette entry, worked out: (200, 100, 50) at 128.
  const Decoded palette = DecodeStream(EncodePng(cases[5].image, {cases[5].palette, cases[5].trns, {}, 9}));
  EXPECT_EQ(Bytes(palette.pixels.begin() + 4, palette.pixels.begin() + 8), (Bytes{25, 50, 100, 128}));
}

TEST(PngPixels, PaletteIndexWithoutEntryFailsTheWholeDecode) {
  PngImage image{2, 1, 8, 3, 0, {1, 7}};
  const Decoded d = DecodeStream(EncodePng(image, {Bytes(12, 9), std::nullopt, {}, 9}));
  EXPECT_TRUE(d.returned);
  EXPECT_FALSE(d.hasImage);
  EXPECT_EQ(d.failure, PngFailure::BadPixels);
}

TEST(PngPixels, UnknownFilterTypeIsToleratedOnlyWithoutInterlace) {
  PngImage image = RandomImage(6, 8, 8, 2, 0, 3);
  PngOptions options;
  options.filters = [](int, std::int32_t row) { return static_cast<std::uint8_t>(row == 2 ? 5 : 1); };
  const Decoded plain = DecodeStream(EncodePng(image, options));
  ASSERT_TRUE(plain.hasImage);
  // Row 2 keeps its bytes as stored; the writer stored them unfiltered.
  EXPECT_EQ(plain.pixels, ExpectedPixels(image));

  image.interlace = 1;
  const Decoded interlaced = DecodeStream(EncodePng(image, options));
  EXPECT_TRUE(interlaced.returned);
  EXPECT_FALSE(interlaced.hasImage);
  EXPECT_EQ(interlaced.failure, PngFailure::BadFilter);
}

TEST(PngPixels, PaethTiesAndPassGeometry) {
  EXPECT_EQ(png::PaethPredictor(7, 7, 7), 7);
  EXPECT_EQ(png::PaethPredictor(40, 40, 20), 40);   // pa = pb: left first
  EXPECT_EQ(png::PaethPredictor(10, 20, 0), 20);    // pb smallest
  EXPECT_EQ(png::PaethPredictor(10, 30, 20), 20);   // pc smallest
  EXPECT_EQ(png::PaethPredictor(0, 255, 128), 128);
  EXPECT_EQ(png::PaethPredictor(30, 20, 10), 30);
  // 1x1 interlaced: pass 1 has the pixel; passes 2, 4 and 6 a row without columns.
  EXPECT_EQ(png::ComputeExpectedSize(1, 1, 2, 8, 1), 3 + 1 + 3);
  EXPECT_EQ(png::PassColumns(5, 2), 1);
  EXPECT_EQ(png::ComputeExpectedSize(3, 2, 0, 1, 0), 2 * (1 + 1));
  EXPECT_EQ(png::ComputeExpectedSize(1 << 28, 8, 6, 16, 0), 0);  // beyond 32 bits
}

TEST(PngPixels, InvalidDepthCombinationsGiveNoImageAndStayInBounds) {
  // True colour below 8 bits and palette at 16 bits pass the header test but carry no layout.
  for (auto [colourType, depth] : {std::pair{2, 1}, std::pair{4, 2}, std::pair{6, 4}}) {
    PngWriter png;
    const Bytes raw(64, 0x11);
    png.Signature().IHDR(3, 3, depth, colourType).IDATs(ZlibCompress(raw)).IEND();
    const Decoded d = DecodeStream(png.bytes());
    EXPECT_TRUE(d.returned);
    EXPECT_FALSE(d.hasImage) << colourType << "/" << depth;
  }
  PngWriter palette16;
  palette16.Signature().IHDR(2, 2, 16, 3).IDATs(ZlibCompress(Bytes(10, 0))).IEND();
  const Decoded d = DecodeStream(palette16.bytes());
  ASSERT_TRUE(d.hasImage);
  EXPECT_EQ(d.pixels, Bytes(16, 0));  // nothing written: transparent black
}

}  // namespace
}  // namespace velumor
