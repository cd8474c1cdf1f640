// The colour form chosen for an image, seen in the chunks of the file written for it.
#include <gtest/gtest.h>

#include <velumor/encoder/cPNGwriter.h>

#include "tests/support/png_readback.h"

namespace velumor::testing {
namespace {

struct Written {
  int colourType = -1;
  Bytes palette;        // PLTE data
  Bytes transparency;   // tRNS data
  bool hasTransparency = false;
};

Written Write(const c32bppDIB& image) {
  cPNGwriter writer;
  Bytes png;
  EXPECT_TRUE(writer.WritePNG(image, "", png));
  Written w;
  const auto chunks = ReadChunks(png);
  w.colourType = ColourTypeOf(png);
  if (const PngChunk* plte = FindChunk(chunks, "PLTE")) w.palette = plte->data;
  if (const PngChunk* trns = FindChunk(chunks, "tRNS")) {
    w.transparency = trns->data;
    w.hasTransparency = true;
  }
  return w;
}

// n distinct opaque colours on one row.
std::vector<Bgra> DistinctColours(int n) {
  std::vector<Bgra> pixels;
  for (int i = 0; i < n; ++i) pixels.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7, 255});
  return pixels;
}

TEST(ColourAnalysis, PaletteHoldsUpTo256Colours) {
  const Written at256 = Write(*MakeImage(256, 1, DistinctColours(256), false));
  EXPECT_EQ(at256.colourType, 3);
  EXPECT_EQ(at256.palette.size(), 3u * 256);
  EXPECT_FALSE(at256.hasTransparency);
  EXPECT_EQ(Write(*MakeImage(257, 1, DistinctColours(257), false)).colourType, 2);
}

TEST(ColourAnalysis, WorkedExamples) {
  const Bgra clear = {0, 0, 0, 0};
  const struct {
    const char* name;
    int width;
    std::vector<Bgra> pixels;
    bool alpha;
    int colourType;
    Bytes palette;
    bool hasTransparency;
    Bytes transparency;
  } cases[] = {
      {"opaque greys, no Alpha", 3, {{9, 9, 9, 255}, {200, 200, 200, 255}, {9, 9, 9, 255}}, false, 0, {}, false, {}},
      // Transparent colours take the lowest indices; tRNS covers only them.
      {"red and transparent", 2, {{0, 0, 255, 255}, clear}, true, 3, {0, 0, 0, 255, 0, 0}, true, {0}},
      {"black, grey 1, transparent", 3, {{0, 0, 0, 255}, {1, 1, 1, 255}, clear}, true, 0, {}, true, {0, 2}},
      {"grey 1, grey 5, transparent", 3, {{1, 1, 1, 255}, {5, 5, 5, 255}, clear}, true, 0, {}, true, {0, 0}},
      // The straight colour premultiplies back to the very bytes held: 100 * 255 / 128 rounded up.
      {"half-transparent colour", 1, {{50, 50, 100, 128}}, true, 3, {200, 100, 100}, true, {128}},
      {"opaque white with Alpha", 1, {{255, 255, 255, 255}}, true, 0, {}, true, {0, 0}},
      // Mended: a translucent grey is no grey level, so it goes to the palette with its alpha.
      {"translucent grey", 2, {{60, 60, 60, 128}, {0, 0, 0, 255}}, true, 3, {120, 120, 120, 0, 0, 0}, true, {128}},
      // Mended: every level 0 to n - 1 visible; a key would hide one of them.
      {"levels taken", 3, {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 128}}, true, 3,
       {4, 4, 4, 1, 1, 1, 0, 0, 0}, true, {128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = Write(*MakeImage(c.width, 1, c.pixels, c.alpha));
    EXPECT_EQ(w.colourType, c.colourType);
    EXPECT_EQ(w.palette, c.palette);
    EXPECT_EQ(w.hasTransparency, c.hasTransparency);
    EXPECT_EQ(w.transparency, c.transparency);
  }
}

// 300 opaque colours whose blue channel skips the values 0 to 2, plus transparent black.
std::vector<Bgra> TwoLevelTruecolour() {
  std::vector<Bgra> pixels;
  for (int i = 0; i < 300; ++i) {
    pixels.push_back({static_cast<std::uint8_t>(3 + i % 200), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 7), 255});
  }
  pixels.push_back({0, 0, 0, 0});
  return pixels;
}

TEST(ColourAnalysis, TruecolourKeyIsTheSmallestGreyTheFirstFreeChannelMisses) {
  const auto pixels = TwoLevelTruecolour();
  const Written keyed = Write(*MakeImage(static_cast<int>(pixels.size()), 1, pixels, true));
  EXPECT_EQ(keyed.colourType, 2);
  EXPECT_EQ(keyed.transparency, (Bytes{0, 0, 0, 0, 0, 0}));

  auto partial = pixels;
  partial[5] = {100, 100, 100, 200};
  EXPECT_EQ(Write(*MakeImage(static_cast<int>(partial.size()), 1, partial, true)).colourType, 6);

  // Every channel takes every value: no key colour exists.
  std::vector<Bgra> full;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    full.push_back({v, v, static_cast<std::uint8_t>(255 - i), 255});
  }
  full.push_back({0, 0, 0, 0});
  EXPECT_EQ(Write(*MakeImage(static_cast<int>(full.size()), 1, full, true)).colourType, 6);

  // Blue takes every value, green only 0: the key is green's first free value in all three.
  std::vector<Bgra> blueFull;
  for (int i = 0; i < 300; ++i) blueFull.push_back({static_cast<std::uint8_t>(i), 0, 9, 255});
  blueFull.push_back({0, 0, 0, 0});
  EXPECT_EQ(Write(*MakeImage(static_cast<int>(blueFull.size()), 1, blueFull, true)).transparency,
            (Bytes{0, 1, 0, 1, 0, 1}));
}

TEST(ColourAnalysis, OpaqueImageWithAlphaGetsAKeyNoPixelUses) {
  std::vector<Bgra> pixels;
  for (int i = 0; i < 300; ++i) pixels.push_back({static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i), 1, 255});
  const Written w = Write(*MakeImage(300, 1, pixels, true));
  EXPECT_EQ(w.colourType, 2);
  EXPECT_EQ(w.transparency, (Bytes{0, 150, 0, 150, 0, 150}));
}

}  // namespace
}  // namespace velumor::testing
