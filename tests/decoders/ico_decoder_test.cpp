// The ICO/CUR decoder: directory validation, entry choice, bitmap and PNG entries, platform icons.
#include <gtest/gtest.h>

#include <cstring>

#include <velumor/decoders/cICOparser.h>
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/raised.h"

namespace velumor {
namespace {

using testing::Argb;
using testing::Bytes;
using testing::IconEntryLayout;
using testing::Rgb;

std::uint32_t Pixel(const c32bppDIB& image, std::int32_t x, std::int32_t y) {
  return testing::ArgbAt(image.BitsPointer(), image.Width(), image.Height(), x, y);
}

// Mask rows (bottom row first) with the given pixels (x, y from the top) set.
Bytes MaskRows(std::int32_t w, std::int32_t h, const std::vector<std::pair<int, int>>& set = {}) {
  const std::int32_t stride = testing::RowBytes(1, w);
  Bytes rows(static_cast<std::size_t>(stride * h), 0);
  // In a 5 x 3 mask the stride is 4, so pixel (4, 2) lies in the bottom row, stored first: byte 0,
  // bit 0x80 >> 4 = 0x08. Pixel (0, 0) is in the last stored row: byte 8, bit 0x80.
  for (auto [x, y] : set) rows[static_cast<std::size_t>((h - 1 - y) * stride + x / 8)] |= 0x80 >> (x % 8);
  return rows;
}

// A 32-bit entry whose every pixel is argb.
IconEntryLayout Entry32(std::int32_t w, std::int32_t h, std::uint32_t argb, const Bytes& mask = {}) {
  Bytes rows;
  // With one colour throughout, the bottom-up row order makes no difference, and 32-bit rows need
  // no padding.
  for (std::int32_t i = 0; i < w * h; ++i) testing::Put32(rows, argb);
  const std::uint8_t wb = static_cast<std::uint8_t>(w == 256 ? 0 : w), hb = static_cast<std::uint8_t>(h == 256 ? 0 : h);
  // An empty mask argument stands for a full-sized mask with no bit set, so the entry data has its
  // mask rows in either case.
  return {wb, hb, 1, 32, testing::IconBitmapData(w, h, 32, {}, rows, mask.empty() ? MaskRows(w, h) : mask)};
}

// A palette entry (1, 4 or 8 bits) with pixel index (x + y) % colours, top row first.
IconEntryLayout PaletteEntry(std::int32_t w, std::int32_t h, int bits, const std::vector<Rgb>& palette,
                           const Bytes& mask) {
  const std::int32_t stride = testing::RowBytes(bits, w);
  Bytes rows(static_cast<std::size_t>(stride * h), 0);
  const int colours = 1 << bits;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const int index = (x + y) % colours;
      const std::int32_t bit = x * bits;
      // Pixels fill a byte from its high bits down. At 4 bits, x = 0 shifts by 4 and x = 1 by 0,
      // sharing byte 0; at 1 bit, x = 3 shifts by 4 and sets 0x10. The OR keeps the neighbours
      // already written.
      rows[static_cast<std::size_t>((h - 1 - y) * stride + bit / 8)] |=
          static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
    }
  }
  const std::uint8_t wb = static_cast<std::uint8_t>(w == 256 ? 0 : w), hb = static_cast<std::uint8_t>(h == 256 ? 0 : h);
  return {wb, hb, 1, static_cast<std::uint16_t>(bits), testing::IconBitmapData(w, h, bits, palette, rows, mask)};
}

std::vector<Rgb> Palette(int bits) {
  std::vector<Rgb> p;
  for (int i = 0; i < (1 << bits); ++i) {
    // Red and blue wrap past 255 in the 8-bit palette, but green is different for each i, so no
    // two entries are equal and a wrong index shows up as a wrong colour.
    p.push_back({static_cast<std::uint8_t>(i * 7 + 1), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3)});
  }
  return p;
}

bool Load(const Bytes& file, c32bppDIB* image, std::int32_t w = 32, std::int32_t h = 32, std::int32_t depth = 32) {
  // A length of 0 goes in and the parser takes the stream's own size;
  // TwoHundredFiftySixPixelEntries checks the value that is written back.
  std::int32_t length = 0;
  return cICOparser().LoadStream(file, w, h, image, 0, length, depth, 0);
}

TEST(IcoDecoder, EntryChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // all 32-bit entries
    std::int32_t w, h;
    std::int32_t chosenWidth, chosenHeight;
  };
  // For 34 x 30, the entries 32 x 32 and 36 x 28 each miss by 2 in both dimensions, with opposite
  // signs, which gives the tie. In the score 0 row the exact 34 x 30 entry stands last and still
  // loses, because the search stops at 36 x 29. Order in the file is therefore part of the choice.
  const std::vector<Case> cases = {
      {"exact size wins", {{16, 16}, {32, 32}, {48, 48}}, 32, 32, 32, 32},
      {"smallest larger entry", {{16, 16}, {32, 32}, {48, 48}}, 40, 40, 48, 48},
      {"all smaller: second pass takes the closest", {{16, 16}, {32, 32}, {48, 48}}, 64, 64, 48, 48},
      {"tied negative scores keep the later entry", {{32, 32}, {36, 28}}, 34, 30, 36, 28},
      {"score 0 is taken at once", {{32, 32}, {36, 29}, {34, 30}}, 34, 30, 36, 29},
      {"a desired size below 1 counts as 32", {{16, 16}, {32, 32}, {48, 48}}, 0, -5, 32, 32},
      {"a single entry is always taken", {{16, 16}}, 256, 256, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IconEntryLayout> entries;
    // The entries of a case differ in size alone, so the size of the loaded image is enough to
    // identify the one chosen.
    for (auto [w, h] : c.sizes) entries.push_back(Entry32(w, h, Argb(255, 1, 2, 3)));
    c32bppDIB image;
    ASSERT_TRUE(Load(testing::IconFile(entries), &image, c.w, c.h));
    EXPECT_EQ(image.Width(), c.chosenWidth);
    EXPECT_EQ(image.Height(), c.chosenHeight);
  }
  // Bit depth counts too; an entry of more than 32 bits loses to any positive score.
  std::vector<IconEntryLayout> depths = {PaletteEntry(32, 32, 8, Palette(8), MaskRows(32, 32)),
                                       Entry32(32, 32, Argb(255, 1, 2, 3))};
  c32bppDIB image;
  // Both entries are 32 x 32, so the requested depth of 8 decides. The image type tells them
  // apart, since the 32-bit entry would give fmtAlphaIcon.
  ASSERT_TRUE(Load(testing::IconFile(depths), &image, 32, 32, 8));
  EXPECT_EQ(image.ImageType(), fmtIcon);  // the 8-bit entry
  IconEntryLayout wide = Entry32(16, 16, Argb(255, 1, 2, 3));
  // The directory still says 32 bits, so the bit count in the bitmap header has to take precedence
  // for this entry to lose. By size alone, 16 x 16 would be nearer to the requested 8 x 8 than 24
  // x 24.
  wide.data[14] = 40;  // header bit count 40
  ASSERT_TRUE(Load(testing::IconFile({wide, Entry32(24, 24, Argb(255, 1, 2, 3))}), &image, 8, 8));
  EXPECT_EQ(image.Width(), 24);
}

TEST(IcoDecoder, ThirtyTwoBitEntriesUseTheirAlphaAndIgnoreTheMask) {
  testing::HandleSnapshot snapshot;
  {
    struct Case {
      std::uint32_t argb;
      std::uint16_t type;
      std::int32_t imageType;
    };
    // The first case has colour under an alpha of 0 everywhere; it must come out clear and not be
    // taken for an opaque picture without alpha. In the second, red 200 at alpha 128 becomes 200 *
    // 128 / 255 = 100, with green 50 and blue 25.
    for (const Case& c : {Case{Argb(0, 90, 80, 70), 1, fmtAlphaIcon}, Case{Argb(128, 200, 100, 50), 1, fmtAlphaIcon},
                          Case{Argb(255, 200, 100, 50), 2, fmtAlphaCursor}}) {
      c32bppDIB image;
      // Every mask bit set: a 32-bit entry still takes its own alpha.
      const Bytes mask = MaskRows(4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {3, 0}});
      ASSERT_TRUE(Load(testing::IconFile({Entry32(4, 4, c.argb, mask)}, c.type), &image));
      EXPECT_EQ(image.ImageType(), c.imageType);
      // Holds for the fully opaque case too: the flag follows from the 32-bit format here, not
      // from the alpha values found.
      EXPECT_TRUE(image.Alpha());
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(image, x, y), testing::Premultiplied(c.argb)) << x << "," << y;
      }
    }
  }
  snapshot.ExpectUnchanged();
}

TEST(IcoDecoder, PaletteAndRgbEntriesUseTheAndMask) {
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    testing::HandleSnapshot snapshot;
    {
      // Five pixels fill no whole number of four-byte groups at any of these depths: the rows take
      // 4, 4, 8 and 16 bytes including padding, so a wrong stride would shift the rows above the
      // bottom one.
      const std::int32_t w = 5, h = 3;
      // Opposite corners: a mask read upside down would clear (0, 2) and (4, 0) instead.
      const std::vector<std::pair<int, int>> masked = {{0, 0}, {4, 2}};
      IconEntryLayout entry;
      std::vector<Rgb> palette;
      if (bits == 24) {
        Bytes rows;
        for (std::int32_t y = h - 1; y >= 0; --y) {
          for (std::int32_t x = 0; x < w; ++x) rows.insert(rows.end(), {std::uint8_t(x), std::uint8_t(y), 9});
          // Pads by growing the buffer to a whole number of rows. Each row has 15 bytes of colour
          // and a stride of 16, so the sizes are 16, 32 and 48 as y runs 2, 1, 0.
          rows.resize(static_cast<std::size_t>(testing::RowBytes(24, w) * (h - y)), 0);
        }
        entry = {w, h, 1, 24, testing::IconBitmapData(w, h, 24, {}, rows, MaskRows(w, h, masked))};
      } else {
        palette = Palette(bits);
        entry = PaletteEntry(w, h, bits, palette, MaskRows(w, h, masked));
      }
      for (std::uint16_t type : {1, 2}) {
        c32bppDIB image;
        ASSERT_TRUE(Load(testing::IconFile({entry}, type), &image));
        EXPECT_EQ(image.ImageType(), type == 1 ? fmtIcon : fmtCursor);
        EXPECT_TRUE(image.Alpha());
        for (std::int32_t y = 0; y < h; ++y) {
          for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t expected;
            if (bits == 24) {
              // The bytes were stored as blue, green, red, so x comes back as blue, y as green and
              // the constant 9 as red.
              expected = Argb(255, 9, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x));
            } else {
              const Rgb& c = palette[static_cast<std::size_t>((x + y) % (1 << bits))];
              expected = Argb(255, c.r, c.g, c.b);
            }
            const bool isMasked = (x == 0 && y == 0) || (x == 4 && y == 2);
            // A masked pixel must be zero in its colour bytes as well as in alpha, as
            // premultiplied storage requires.
            EXPECT_EQ(Pixel(image, x, y), isMasked ? 0u : expected) << x << "," << y;
          }
        }
      }
      // Nothing masked: opaque.
      c32bppDIB image;
      ASSERT_TRUE(Load(testing::IconFile({PaletteEntry(w, h, 4, Palette(4), MaskRows(w, h))}), &image));
      EXPECT_FALSE(image.Alpha());
    }
    snapshot.ExpectUnchanged();
  }
}

TEST(IcoDecoder, TwoHundredFiftySixPixelEntries) {
  // Width and height bytes 0 mean 256, for bitmap and PNG entries alike.
  c32bppDIB image;
  ASSERT_TRUE(Load(testing::IconFile({PaletteEntry(256, 256, 8, Palette(8), MaskRows(256, 256, {{255, 255}}))}),
                   &image, 256, 256));
  EXPECT_EQ(image.Width(), 256);
  // Pixel (255, 255) is the last bit of the first stored mask row: byte 31, bit 0x01. It tests the
  // far end of a 32-byte mask stride.
  EXPECT_EQ(Pixel(image, 255, 255), 0u);
  // The index is 509 % 256 = 253, which gives red 1772 % 256 = 236, green 2 and blue 759 % 256 =
  // 247. This pixel is directly above the masked one and must stay opaque.
  const Rgb c = Palette(8)[(255 + 254) % 256];
  EXPECT_EQ(Pixel(image, 255, 254), Argb(255, c.r, c.g, c.b));

  std::vector<std::uint32_t> png(256 * 256, Argb(255, 10, 20, 30));
  // One translucent pixel among opaque ones shows that the alpha inside the PNG survives and is
  // premultiplied.
  png[0] = Argb(128, 200, 100, 50);
  const Bytes file = testing::IconFile({IconEntryLayout{0, 0, 1, 32, testing::PngFile(256, 256, png)},
                                        Entry32(16, 16, Argb(255, 1, 1, 1))});
  cICOparser parser;
  std::int32_t length = 0;
  // With a null image the parser reads the directory and builds no bitmap, yet its entry
  // properties can be asked afterwards. Entries are numbered from 1.
  ASSERT_TRUE(parser.LoadStream(file, 256, 256, nullptr, 0, length, 32, 0));
  // The length went in as 0 and comes back as the size of the stream.
  EXPECT_EQ(length, static_cast<std::int32_t>(file.size()));
  EXPECT_EQ(parser.IconCount(), 2);
  EXPECT_TRUE(parser.IsIconPNG(1));
  EXPECT_FALSE(parser.IsIconPNG(2));
  EXPECT_EQ(parser.Width(1), 256);
  EXPECT_EQ(parser.Height(1), 256);
  EXPECT_EQ(parser.BitDepth(1), 32);
  // Loads into the image that still holds the 8-bit entry, so the new type, size and pixels also
  // show that a load replaces the earlier content.
  ASSERT_TRUE(Load(file, &image, 256, 256));
  EXPECT_EQ(image.ImageType(), fmtPNGIcon);
  EXPECT_EQ(image.Width(), 256);
  EXPECT_EQ(Pixel(image, 0, 0), testing::Premultiplied(Argb(128, 200, 100, 50)));
  EXPECT_EQ(Pixel(image, 1, 0), Argb(255, 10, 20, 30));
}

TEST(IcoDecoder, PngEntryDepthComesFromItsHeader) {
  struct Case {
    std::uint16_t directoryBits;
    std::uint8_t depth, colourType;
    std::uint16_t expected;
  };
  // Colour type 6 has four samples of 8 bits, hence 32, and type 2 has three, hence 24. Grey at 16
  // bits and grey with alpha report 32, not 16, while a palette image keeps its own depth of 4. In
  // the last case the directory's 24 is not zero and wins over the 32 of the header.
  for (const Case& c : {Case{0, 8, 6, 32}, Case{0, 8, 2, 24}, Case{0, 16, 0, 32}, Case{0, 4, 3, 4}, Case{0, 8, 4, 32},
                        Case{24, 8, 6, 24}}) {
    Bytes png = testing::PngFile(2, 2, std::vector<std::uint32_t>(4, Argb(255, 1, 2, 3)));
    // Offset 24 follows the 8-byte signature, the chunk's length and type, and the width and
    // height, 4 bytes each. The chunk's checksum is left as it was, which does no harm because the
    // null image below means no pixels are decoded.
    png[24] = c.depth;  // only the header is read for the depth
    png[25] = c.colourType;
    cICOparser parser;
    std::int32_t length = 0;
    ASSERT_TRUE(parser.LoadStream(testing::IconFile({{2, 2, 1, c.directoryBits, png}}), 0, 0, nullptr, 0, length, 32, 0));
    EXPECT_EQ(parser.BitDepth(1), c.expected) << int(c.depth) << "/" << int(c.colourType);
  }
}

TEST(IcoDecoder, DirectoryValidation) {
  const IconEntryLayout good = Entry32(2, 2, Argb(255, 1, 2, 3));
  const Bytes file = testing::IconFile({good});
  // Each call works on a fresh copy with one byte changed, so a case fails validation for that
  // byte alone.
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = file;
    b[at] = value;
    return b;
  };
  Bytes noBits = file;
  // The directory header takes 6 bytes and each entry 16, with the bit count at 6, the data size
  // at 8 and the data offset at 12 within the entry. The single entry's bitmap header therefore
  // starts at 22 and its bit count is at 36.
  noBits[6 + 6] = 0;                // directory bit count 0
  noBits[6 + 16 + 14] = 0;          // header bit count 0
  Bytes directoryBitsOnly = file;
  directoryBitsOnly[6 + 16 + 14] = 0;
  Bytes longer = file;
  // The entry has 40 header bytes, 16 of colour and 8 of mask, 64 in all, so the size becomes 65
  // in a file of 86 bytes.
  longer[6 + 8] += 1;  // bytes in resource one more than the file holds
  // Setting byte 5 to 0x80 makes the count 0x8001, which is negative as a signed 16-bit number. A
  // count of 9 needs 6 + 9 * 16 = 150 bytes of directory, more than the 86 there are. The last
  // case has 5 bytes where the header alone takes 6.
  const std::vector<std::pair<const char*, Bytes>> declined = {
      {"reserved", with(0, 1)}, {"type 3", with(2, 3)}, {"type 0", with(2, 0)}, {"no entries", with(4, 0)},
      {"negative count", with(5, 0x80)}, {"directory too long", with(4, 9)}, {"data too long", longer},
      {"no bit count anywhere", noBits}, {"shorter than a header", Bytes{0, 0, 1, 0, 1}},
  };
  for (const auto& [name, bytes] : declined) {
    c32bppDIB image;
    // Gives the object some content first, so that a width still equal to 1 proves the declined
    // load left it alone.
    ASSERT_TRUE(image.InitializeDIB(1, 1));
    EXPECT_FALSE(Load(bytes, &image)) << name;
    EXPECT_EQ(image.Width(), 1) << name;
  }
  // A header bit count of 0 leaves the directory's to serve.
  c32bppDIB image;
  EXPECT_TRUE(Load(directoryBitsOnly, &image));
  EXPECT_EQ(image.ImageType(), fmtAlphaIcon);
}

TEST(IcoDecoder, ErrorsRaisedForDataOutsideTheStream) {
  const auto expectError = [](const Bytes& file, std::int32_t number) {
    c32bppDIB image;
    // The result of Load is dropped because these files must end in a raised error, not in a
    // return value of false.
    EXPECT_EQ(testing::Raised([&] { Load(file, &image); }).Number(), number);
  };
  Bytes file = testing::IconFile({Entry32(2, 2, Argb(255, 1, 2, 3))});
  Bytes farOffset = file;
  // Sets the third byte of the offset, which adds 0x100000 to the real offset of 22. The size is
  // cut from 64 to 0 below, so the entry no longer fails for being too long and the load gets as
  // far as using the offset.
  farOffset[6 + 12 + 2] = 0x10;  // image offset past the end
  farOffset[6 + 8] = 0;
  farOffset[6 + 9] = 0;
  expectError(farOffset, kErrSubscriptOutOfRange);

  Bytes overflow = testing::IconFile({Entry32(2, 2, 0), Entry32(2, 2, 0)});
  for (std::size_t entry : {0u, 1u}) {
    const std::size_t at = 6 + 16 * entry + 8;
    // Each size becomes 0x7FFFFFFF, the largest signed 32-bit value. One alone still fits; adding
    // the second does not, which is why the file needs two entries.
    overflow[at] = 0xFF, overflow[at + 1] = 0xFF, overflow[at + 2] = 0xFF, overflow[at + 3] = 0x7F;
  }
  expectError(overflow, kErrOverflow);

  // An 8-bit entry whose mask lies past the end of the stream.
  IconEntryLayout entry = PaletteEntry(4, 4, 8, Palette(8), MaskRows(4, 4));
  // A 4 x 4 mask takes 16 bytes, so half of it is lost while header, palette and colour rows stay
  // whole.
  entry.data.resize(entry.data.size() - 8);
  Bytes shortMask = testing::IconFile({entry});
  // The full size is 40 + 1024 + 16 + 16 = 1096, or 0x448, and the shortened one is 0x440, so
  // adding 8 to the low byte needs no carry.
  shortMask[6 + 8] += 8;  // the directory claims the full size...
  // Passing 8 more than the vector holds lets the directory checks succeed, so the error has to
  // come from reading the mask itself.
  std::int32_t length = static_cast<std::int32_t>(shortMask.size()) + 8;  // ...and so does the caller
  c32bppDIB image;
  EXPECT_EQ(testing::Raised([&] { cICOparser().LoadStream(shortMask, 32, 32, &image, 0, length, 32, 0); }).Number(),
            kErrSubscriptOutOfRange);
  // The error must leave no half-built bitmap behind in the caller's object.
  EXPECT_EQ(image.Handle(), 0u);
}

TEST(IcoDecoder, UnconvertibleEntriesEmptyTheImageAndTheBufferStaysUnchanged) {
  testing::HandleSnapshot snapshot;
  {
    // Colour rows cut short: the directory is fine, the entry cannot be converted.
    IconEntryLayout entry = Entry32(4, 4, Argb(255, 1, 2, 3));
    // Leaves the 40-byte header and 20 of the 64 colour bytes. The cut is made before IconFile
    // builds the directory, which therefore states the short size and passes validation.
    entry.data.resize(40 + 20);
    c32bppDIB image;
    EXPECT_TRUE(Load(testing::IconFile({entry}), &image));
    EXPECT_EQ(image.Handle(), 0u);

    const Bytes file = testing::IconFile({PaletteEntry(6, 6, 4, Palette(4), MaskRows(6, 6, {{1, 1}})),
                                          Entry32(16, 16, Argb(100, 50, 40, 30))});
    const Bytes copy = file;
    c32bppDIB first, second;
    ASSERT_TRUE(Load(file, &first, 6, 6, 4));
    ASSERT_TRUE(Load(file, &second, 6, 6, 4));
    // Parsing must not alter the caller's buffer. The second load reads the same bytes, so a
    // change made in place during the first could also show as a difference in the bitmaps.
    EXPECT_EQ(file, copy);
    ASSERT_EQ(first.Width(), second.Width());
    EXPECT_EQ(0, std::memcmp(first.BitsPointer(), second.BitsPointer(),
                             static_cast<std::size_t>(first.scanWidth() * first.Height())));
  }
  snapshot.ExpectUnchanged();
}

TEST(IcoDecoder, EntryPropertiesOutsideALoad) {
  const Bytes file = testing::IconFile({PaletteEntry(8, 8, 4, Palette(4), MaskRows(8, 8)), Entry32(16, 16, 0)});
  cICOparser parser;
  std::int32_t length = 0;
  // No image is passed, and by the time the properties are asked the load is over: facts gathered
  // from the directory are still there, the stream is not.
  ASSERT_TRUE(parser.LoadStream(file, 0, 0, nullptr, 0, length, 32, 0));
  EXPECT_EQ(parser.BitDepth(1), 4);
  EXPECT_EQ(parser.ColorCount(2), 0);  // above 8 bits: no file read needed
  const auto expectOutOfRange = [](auto call) { EXPECT_EQ(testing::Raised(call).Number(), kErrSubscriptOutOfRange); };
  // A 4-bit entry has a colour table, and its count and offset have to be read from the stream,
  // which is available only during a load.
  expectOutOfRange([&] { parser.ColorCount(1); });
  expectOutOfRange([&] { parser.ColorByteOffset(1); });
  // With two entries the valid indexes are 1 and 2, so 3 and 0 test both ends.
  expectOutOfRange([&] { parser.Width(3); });
  expectOutOfRange([&] { parser.Width(0); });
}

// --- Platform icons -------------------------------------------------------------------------------

platform::HBITMAP Dib32(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& topFirst) {
  platform::BITMAPINFO info{};
  // A positive height makes the bitmap bottom-up, which is why the copy below turns the rows over:
  // with h = 2, the top row goes to the second half of the memory.
  info.bmiHeader = {sizeof(platform::BITMAPINFOHEADER), w, h, 1, 32, platform::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  // The pixel memory belongs to the bitmap, so nothing is freed here; the caller has to pass the
  // returned handle to DeleteObject or hand it on.
  const platform::HBITMAP bitmap = platform::CreateDIBSection(0, &info, platform::DIB_RGB_COLORS, &bits);
  auto* p = static_cast<std::uint32_t*>(bits);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) p[(h - 1 - y) * w + x] = topFirst[static_cast<std::size_t>(y * w + x)];
  }
  return bitmap;
}

TEST(IcoDecoder, ConvertsPlatformIconsThroughTheirMask) {
  testing::HandleSnapshot snapshot;
  {
    const std::uint32_t white = 0x00FFFFFF;
    // Colour pixels carry alpha, which the mask replaces.
    const platform::HBITMAP colour = Dib32(2, 2, {Argb(10, 200, 0, 0), Argb(255, 0, 200, 0), 0x00123456, 0x00ABCDEF});
    // White marks (0, 0) and (1, 1) as clear. The other two become opaque whatever alpha they
    // carried, so 0x00123456 at (0, 1) turns into 0xFF123456.
    const platform::HBITMAP mask = Dib32(2, 2, {white, 0, 0, white});
    for (bool isIcon : {true, false}) {
      platform::ICONINFO info{isIcon, 0, 0, mask, colour};
      // The icon gets its own copies of the two bitmaps, so they serve both passes and are deleted
      // after the loop. Nothing here destroys the icon, so the picture has to release it for the
      // snapshot to match.
      const auto picture = PictureFromHandle(platform::CreateIconIndirect(&info), platform::PICTYPE_ICON);
      ASSERT_NE(picture, nullptr);
      c32bppDIB image;
      ASSERT_TRUE(cICOparser().ConvertstdPicTo32bpp(picture.get(), image));
      EXPECT_EQ(image.ImageType(), isIcon ? fmtIcon : fmtCursor);
      EXPECT_TRUE(image.Alpha());
      EXPECT_EQ(Pixel(image, 0, 0), 0u);
      EXPECT_EQ(Pixel(image, 1, 0), Argb(255, 0, 200, 0));
      EXPECT_EQ(Pixel(image, 0, 1), 0xFF123456u);
      EXPECT_EQ(Pixel(image, 1, 1), 0u);
    }
    platform::DeleteObject(colour);
    platform::DeleteObject(mask);

    // A monochrome icon: AND mask on top, XOR image below, in one bitmap twice as tall.
    const platform::HBITMAP mono = Dib32(2, 4, {white, 0, 0, 0, 0, 0, white, 0});
    // A colour bitmap of 0 is what marks the icon as monochrome and makes the mask bitmap count as
    // two halves.
    platform::ICONINFO info{true, 0, 0, mono, 0};
    const auto picture = PictureFromHandle(platform::CreateIconIndirect(&info), platform::PICTYPE_ICON);
    platform::DeleteObject(mono);
    c32bppDIB image;
    ASSERT_TRUE(cICOparser().ConvertstdPicTo32bpp(picture.get(), image));
    ASSERT_EQ(image.Height(), 2);
    EXPECT_EQ(Pixel(image, 0, 0), 0u);                     // masked
    EXPECT_EQ(Pixel(image, 1, 0), Argb(255, 0, 0, 0));     // black
    EXPECT_EQ(Pixel(image, 0, 1), Argb(255, 255, 255, 255));  // white from the XOR image

    // Not an icon.
    const auto bitmapPicture = PictureFromHandle(Dib32(1, 1, {0}), platform::PICTYPE_BITMAP);
    // Refusal is a return value of false, both for a picture of another type and for a null
    // pointer; no error is raised.
    EXPECT_FALSE(cICOparser().ConvertstdPicTo32bpp(bitmapPicture.get(), image));
    EXPECT_FALSE(cICOparser().ConvertstdPicTo32bpp(nullptr, image));
  }
  snapshot.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor
