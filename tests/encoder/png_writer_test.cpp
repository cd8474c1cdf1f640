// The chunk stream: order, framing, the option chunks, the row filters and the failure paths.
#include <gtest/gtest.h>

#include <velumor/encoder/cPNGwriter.h>
#include <velumor/platform/library.h>

#include "tests/support/png_readback.h"
#include "decoders/internal/png_pixels.h"
#include "encoder/internal/png_filters.h"
#include "tests/support/leak_check.h"

namespace velumor::testing {
namespace {

using platform::testing::ScopedLibraryName;
using platform::testing::WithoutZlib;
using Types = std::vector<std::string>;

// A failed save is reported without stopping the test: EXPECT_TRUE is not fatal, so the caller
// still gets whatever the array holds and its own checks run on that.
Bytes Written(cPNGwriter& writer, const c32bppDIB& image) {
  Bytes png;
  EXPECT_TRUE(writer.WritePNG(image, "", png));
  return png;
}

std::vector<Bgra> Repeat(int n, Bgra value) { return std::vector<Bgra>(static_cast<std::size_t>(n), value); }

// n distinct opaque colours, so rows are not flat.
std::vector<Bgra> Varied(int n) {
  std::vector<Bgra> pixels;
  for (int i = 0; i < n; ++i) {
    // The first two channels hold i itself, low byte then high byte, so colours stay distinct up
    // to i = 65535; the third only spreads the values. For i = 300 the pixel is {44, 1, 92, 255},
    // since 300 * 37 = 11100 leaves 92 in a byte.
    pixels.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i * 37), 255});
  }
  return pixels;
}

// More than 256 colours and one translucent pixel: RGBA.
std::unique_ptr<c32bppDIB> RgbaImage(int width, int height) {
  // The size matters: 80 x 4 gives 320 colours, too many for a palette of 256, while a small image
  // could become indexed. Pixel 0 is replaced by one whose alpha of 2 is neither clear nor opaque,
  // which a single transparent key colour cannot express.
  auto pixels = Varied(width * height);
  pixels[0] = {1, 1, 1, 2};
  return MakeImage(width, height, pixels, true);
}

TEST(PngWriter, SmallestFileIsSignatureHeaderDataAndEnd) {
  const auto image = MakeImage(1, 1, {{0, 0, 0, 255}}, false);
  cPNGwriter writer;
  const Bytes png = Written(writer, *image);
  EXPECT_EQ(ChunkTypes(png), (Types{"IHDR", "IDAT", "IEND"}));
  const PngChunk header = ReadChunks(png)[0];
  // Width and height are big-endian 32-bit numbers, then come bit depth 8, colour type 0 and three
  // zero method bytes. Opaque black counts as grey, which is why no PLTE is expected above.
  EXPECT_EQ(header.data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}));
  // IEND carries no data, so its length is 0 and its CRC covers the four type letters alone: these
  // 12 bytes end any PNG file.
  EXPECT_EQ(Bytes(png.end() - 12, png.end()), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, ChunksFollowTheFixedOrder) {
  const auto image = MakeImage(2, 1, {{0, 0, 255, 255}, {0, 0, 0, 0}}, true);  // indexed with tRNS
  cPNGwriter writer;
  // The options are set in another order than the chunks expected below, so the order must come
  // from the writer. Only the two custom texts keep their order among themselves: Long, then
  // Short.
  ASSERT_TRUE(writer.SetOption(pngOptCustomText, std::string(2000, 'z'), "Long"));
  ASSERT_TRUE(writer.SetOption(pngOptCustomText, "short", "Short"));
  ASSERT_TRUE(writer.SetOption(pngOptComment, "c"));
  ASSERT_TRUE(writer.SetOption(pngOptTime, "2021-07-04 09:08:07"));
  ASSERT_TRUE(writer.SetOption(pngOptBackground, 0xFF));  // red: already in the palette
  ASSERT_TRUE(writer.SetOption(pngOptAuthor, "a"));
  ASSERT_TRUE(writer.SetOption(pngOptTitle, "t"));
  const Bytes png = Written(writer, *image);
  // PNG wants PLTE before bKGD and tRNS, because both refer to palette entries, and all three
  // before IDAT.
  EXPECT_EQ(ChunkTypes(png), (Types{"IHDR", "tEXt", "tEXt", "PLTE", "bKGD", "tRNS", "IDAT", "tIME", "tEXt", "zTXt", "tEXt", "IEND"}));
  const auto chunks = ReadChunks(png);
  EXPECT_EQ(chunks[1].data, (Bytes{'T', 'i', 't', 'l', 'e', 0, 't'}));
  EXPECT_EQ(chunks[2].data, (Bytes{'A', 'u', 't', 'h', 'o', 'r', 0, 'a'}));
  EXPECT_EQ(chunks[4].data, Bytes{1});  // the palette index of red
  // The year takes two big-endian bytes, 7 * 256 + 229 = 2021; month, day, hour, minute and second
  // take one byte each.
  EXPECT_EQ(chunks[7].data, (Bytes{0x07, 0xE5, 7, 4, 9, 8, 7}));
  EXPECT_EQ(chunks[8].data, (Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'c'}));
  // A zTXt chunk has the keyword, a zero byte and the compression method 0. The compressed text
  // after these is not compared, as its bytes depend on zlib.
  EXPECT_EQ(Bytes(chunks[9].data.begin(), chunks[9].data.begin() + 6), (Bytes{'L', 'o', 'n', 'g', 0, 0}));

  // Saving again gives the same file: a save changes no option.
  EXPECT_EQ(Written(writer, *image), png);
  std::string report;
  EXPECT_TRUE(PngcheckAccepts(png, report)) << report;
}

TEST(PngWriter, CustomTextsLongerThan1024CharactersAreCompressed) {
  const auto image = MakeImage(1, 1, {{0, 0, 0, 255}}, false);
  for (const auto& [length, type] : {std::pair{1024, "tEXt"}, std::pair{1025, "zTXt"}}) {
    cPNGwriter writer;
    ASSERT_TRUE(writer.SetOption(pngOptCustomText, std::string(static_cast<std::size_t>(length), 'x'), "Notes"));
    // Grey images have no palette and no other option is set, so the chunks are IHDR, IDAT, the
    // text and IEND, and index 2 is the text.
    EXPECT_EQ(ChunkTypes(Written(writer, *image))[2], type) << length;
  }
}

TEST(PngWriter, TextsAreWrittenOneByteACharacter) {
  const auto image = MakeImage(1, 1, {{0, 0, 0, 255}}, false);
  cPNGwriter writer;
  // The option takes UTF-8, while tEXt holds Latin-1. The two bytes C3 A9 become the single byte
  // E9; the euro sign has no Latin-1 code and becomes a question mark.
  ASSERT_TRUE(writer.SetOption(pngOptTitle, "caf\xC3\xA9 \xE2\x82\xAC"));  // e acute, euro sign
  EXPECT_EQ(ReadChunks(Written(writer, *image))[1].data, (Bytes{'T', 'i', 't', 'l', 'e', 0, 'c', 'a', 'f', 0xE9, ' ', '?'}));
}

TEST(PngWriter, BackgroundChunkPerColourForm) {
  const struct {
    const char* name;
    int width;
    std::vector<Bgra> pixels;
    // Red is in the low byte: 0x030201 means red 1, green 2, blue 3. The grey case turns 0x0000C8
    // into 200, the low byte alone and not a mix of the three channels.
    std::int32_t background;
    bool written;
    // The layout follows the colour form: one 16-bit sample for grey, three for truecolour, one
    // index byte for a palette.
    Bytes data;
    // Zero means that no PLTE chunk is expected. An index byte reaches 256 entries at most, so 255
    // colours leave room for the background at index 255 and 256 colours leave none.
    std::size_t paletteEntries;
  } cases[] = {
      {"grey", 1, {{7, 7, 7, 255}}, 0x0000C8, true, {0, 200}, 0},
      {"truecolour", 300, Varied(300), 0x030201, true, {0, 1, 0, 2, 0, 3}, 0},
      {"255 colours: a new entry", 255, Varied(255), 0xABCDEF, true, {255}, 256},
      {"256 colours: no room", 256, Varied(256), 0xABCDEF, false, {}, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cPNGwriter writer;
    ASSERT_TRUE(writer.SetOption(pngOptBackground, c.background));
    const auto chunks = ReadChunks(Written(writer, *MakeImage(c.width, 1, c.pixels, false)));
    const PngChunk* background = FindChunk(chunks, "bKGD");
    ASSERT_EQ(background != nullptr, c.written);
    if (background != nullptr) {
      EXPECT_EQ(background->data, c.data);
    }
    const PngChunk* palette = FindChunk(chunks, "PLTE");
    EXPECT_EQ(palette != nullptr ? palette->data.size() / 3 : 0, c.paletteEntries);
    if (c.paletteEntries == 256 && c.written) {
      // The added colour must be the last entry. PLTE stores red first, so 0xABCDEF ends the chunk
      // as EF, CD, AB.
      EXPECT_EQ(Bytes(palette->data.end() - 3, palette->data.end()), (Bytes{0xEF, 0xCD, 0xAB}));
    }
  }
}

TEST(PngWriter, FilterChoices) {
  const auto rgba = RgbaImage(80, 4);
  const auto rgb = MakeImage(300, 3, Varied(900), false);
  const auto indexed = MakeImage(5, 4, Varied(20), false);
  const auto flat = MakeImage(4, 3, Repeat(12, {0, 0, 0, 0}), true);
  const auto oneRow = MakeImage(300, 1, Varied(300), false);
  const struct {
    const char* name;
    // A reference to an image owned by one of the pointers above, which must outlive this table.
    const c32bppDIB& image;
    // A choice is not the PNG filter type: choice 3 gives type 2 (Up), 0 lets the colour form
    // decide and 6 decides row by row.
    std::int32_t choice;
    Bytes types;
  } cases[] = {
      {"default, RGBA: Paeth", *rgba, 0, {4, 4, 4, 4}},
      {"default, indexed: none", *indexed, 0, {0, 0, 0, 0}},
      {"3: Up on every row, the top one too", *rgba, 3, {2, 2, 2, 2}},
      {"7 counts as 0", *rgba, 7, {4, 4, 4, 4}},
      {"-1 counts as 0", *indexed, -1, {0, 0, 0, 0}},
      {"adaptive, all-zero rows: Sub on top, then Paeth", *flat, 6, {1, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cPNGwriter writer;
    ASSERT_TRUE(writer.SetOption(pngOptFilter, c.choice));
    EXPECT_EQ(FilterTypes(Written(writer, c.image)), c.types);
  }

  cPNGwriter adaptive;
  ASSERT_TRUE(adaptive.SetOption(pngOptFilter, 6));
  const Bytes top = FilterTypes(Written(adaptive, *oneRow));
  ASSERT_EQ(top.size(), 1u);
  // With no row above it, the top row is expected to use None or Sub only. That is also why the
  // flat image starts with 1 although every filter would tie there.
  EXPECT_LE(top[0], 1);
  // Rows of 3 x 300 bytes, taken from sample rows padded to 900 bytes: no padding is written.
  EXPECT_EQ(FilteredRows(Written(adaptive, *rgb)).size(), 3u * 901);
}

TEST(PngWriter, AdaptiveChoiceTakesTheCheapestFilterAndTheLaterOnATie) {
  // Row 2 repeats row 1 (Up is free); row 1 counts up by 1 (Sub costs 1 a byte after the first).
  std::vector<Bgra> pixels;
  for (int y = 0; y < 2; ++y) {
    // The cast wraps x from 255 to 0 at column 256, but filter differences are taken modulo 256,
    // so the step there is still 1.
    for (int x = 0; x < 300; ++x) pixels.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), 0, 255});
  }
  cPNGwriter writer;
  ASSERT_TRUE(writer.SetOption(pngOptFilter, 6));
  // Up and Paeth both cost 0 on the second row; Paeth comes later.
  EXPECT_EQ(FilterTypes(Written(writer, *MakeImage(300, 2, pixels, false))), (Bytes{1, 4}));
}

// A decoder adds back the same prediction that the encoder subtracted, so a single differing
// triple would spoil pixels.
TEST(PngWriter, TheEncodersPaethPredictorAgreesWithTheDecoders) {
  int differences = 0;
  for (int left = 0; left < 256; ++left) {
    for (int up = 0; up < 256; ++up) {
      for (int upperLeft = 0; upperLeft < 256; ++upperLeft) {
        // All 256 * 256 * 256 triples are tried. Mismatches are counted and checked once, so a
        // broken predictor gives one failure and not millions.
        differences += png_encode::FastPaeth(left, up, upperLeft) != png::PaethPredictor(left, up, upperLeft);
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(PngWriter, FailuresLeaveAnEmptyArray) {
  const auto image = MakeImage(2, 2, Varied(4), false);
  // Taken after the image is made, so the image's own handles are in the baseline. Each case below
  // has its own block, which destroys its writer and library override before the comparison.
  HandleSnapshot before;
  {
    WithoutZlib noZlib;
    cPNGwriter writer;
    // The array starts filled, so finding it empty proves that the failed save cleared it.
    Bytes png = {1, 2, 3};
    EXPECT_FALSE(writer.WritePNG(*image, "", png));
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(writer.LastFailure(), PngWriteFailure::NoZlib);
  }
  {
    ScopedLibraryName failing("zlib1.dll", FAKE_ZLIB_COMPRESS_FAILS);
    cPNGwriter writer;
    Bytes png = {1, 2, 3};
    EXPECT_FALSE(writer.WritePNG(*image, "", png));
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(writer.LastFailure(), PngWriteFailure::Compression);
  }
  {
    cPNGwriter writer;
    c32bppDIB empty;
    Bytes png = {1};
    EXPECT_FALSE(writer.WritePNG(empty, "", png));
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(writer.LastFailure(), PngWriteFailure::NoImage);
  }
  before.ExpectUnchanged("after failed saves");
}

TEST(PngWriter, ZlibWithoutCompress2StillWritesAValidFile) {
  ScopedLibraryName onlyCompress("zlib1.dll", ZLIB_WITHOUT_COMPRESS2);
  ScopedLibraryName noOther("zlib.dll", "");
  const auto image = RgbaImage(80, 4);
  cPNGwriter writer;
  const Bytes png = Written(writer, *image);
  EXPECT_EQ(ColourTypeOf(png), 6);
  int width = 0, height = 0;
  Bytes block;
  // Fatal on failure, because the block compared next is only meaningful after a good read.
  // Reading with libpng keeps the check independent of the project's own decoder.
  ASSERT_TRUE(LibpngPremultiplied(png, width, height, block));
  EXPECT_EQ(block, PixelBlock(*image));
}

}  // namespace
}  // namespace velumor::testing
