/*
 * Exercises pixel reads and writes, block transfers, alpha masks, regions and scaled copies of
 * c32bppDIB, checking returned values and stored bytes. Test images are filled from small position
 * formulas, so an expected value can be recomputed from its coordinates instead of being stored.
 * Layout tables drive the export test and the round trip back through SetDIBbits, and region tests
 * compare a region pixel by pixel with a predicate. Copies are checked against source pixels, or
 * against Render where the graphics bridge does the drawing. Handle snapshots are taken before the
 * calls under test and compared only after their results are deleted or deselected.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/regions.h>
#include "image/internal/alpha_region.h"
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"
#include "tests/support/raised.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::FillImage;
using testing::GetBgra;
using testing::HandleSnapshot;
using testing::PixelAt;
using testing::Raised;
using testing::SetBgra;

// Packs red into the lowest byte and blue into bits 16 to 23, the reverse of the B, G, R, A byte
// order in a pixel. Rgb(31, 63, 127) is 0x7F3F1F.
constexpr std::int32_t Rgb(int r, int g, int b) { return r | g << 8 | b << 16; }

// An opaque image whose every byte tells its pixel: B = 10x + y, G = 50 + B, R = 100 + B.
Bgra Marked(int x, int y) {
  // The largest image filled this way is 5 x 3, so b reaches 10 * 4 + 2 = 42 and red 142. No byte
  // wraps, and no two pixels share a value. Pixel (3, 1) is {31, 81, 131, 255}.
  const auto b = static_cast<std::uint8_t>(10 * x + y);
  return {b, static_cast<std::uint8_t>(50 + b), static_cast<std::uint8_t>(100 + b), 255};
}

// A failed ASSERT leaves only this helper; the calling test carries on with whatever the image
// then holds.
void MakeMarked(c32bppDIB& image, int width, int height) {
  ASSERT_TRUE(image.InitializeDIB(width, height));
  FillImage(image, Marked);
}

// Copies the bytes in memory order, which is bottom row first, so two blocks are comparable only
// for images of the same size.
std::vector<std::uint8_t> Block(const c32bppDIB& image) {
  return {image.BitsPointer(), image.BitsPointer() + image.scanWidth() * image.Height()};
}

// A transparent pixel and a position outside the image both report alpha 0. Only the colour tells
// them apart: 0 for the first, -1 for the second.
TEST(GetPixel, StraightOrStoredColourWithAlpha) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(3, 2));
  // Straight colour is byte * 255 / alpha, truncated: 64 gives 127, 32 gives 63 and 16 gives 31 at
  // alpha 128.
  SetBgra(image, 1, 0, {64, 32, 16, 128});
  SetBgra(image, 2, 1, {7, 8, 9, 255});
  struct Case {
    int x, y;
    bool premultiplied;
    std::int32_t colour, alpha;
  } const cases[] = {
      {1, 0, false, Rgb(31, 63, 127), 128},  // 16 * 255 div 128 = 31, ...
      {1, 0, true, Rgb(16, 32, 64), 128},
      {2, 1, false, Rgb(9, 8, 7), 255},
      {0, 0, false, 0, 0},
      {-1, 0, false, -1, 0},
      {3, 0, false, -1, 0},
      {0, -1, true, -1, 0},
      {0, 2, true, -1, 0},
  };
  for (const Case& c : cases) {
    // Seeded with a value that no case expects, so a call that leaves alpha unwritten fails the
    // check.
    std::int32_t alpha = 99;
    EXPECT_EQ(image.GetPixel(c.x, c.y, alpha, c.premultiplied), c.colour) << c.x << "," << c.y;
    EXPECT_EQ(alpha, c.alpha) << c.x << "," << c.y;
  }
  // An image that was never initialised answers like a position outside the image, and still
  // writes alpha.
  std::int32_t alpha = 99;
  EXPECT_EQ(c32bppDIB().GetPixel(0, 0, alpha), -1);
  EXPECT_EQ(alpha, 0);
}

// Red 200 at alpha 100 divides out to 200 * 255 / 100 = 510, or 0x1FE. Packed without a cap, its
// ninth bit would land in green; the result must be held at 255.
TEST(GetPixel, ColourAboveAlphaDoesNotSpillIntoTheNextChannel) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(1, 1));
  SetBgra(image, 0, 0, {0, 0, 200, 100});  // breaks the premultiplied rule
  std::int32_t alpha = 0;
  EXPECT_EQ(image.GetPixel(0, 0, alpha), Rgb(255, 0, 0));
}

// The premultiplied flag is honoured only when no channel exceeds the alpha. With alpha 100, the
// colour 50, 90, 100 is kept as given, while red 200 is scaled to 78 despite the flag. Straight
// input truncates per channel: 100, 90 and 50 become 39, 35 and 19.
TEST(SetPixel, StoresPremultipliedBytes) {
  struct Case {
    int r, g, b, alpha;
    bool premultiplied;
    Bgra stored;
  } const cases[] = {
      {200, 0, 0, 100, false, {0, 0, 78, 100}},    // 200 * 100 div 255
      {200, 0, 0, 100, true, {0, 0, 78, 100}},     // 200 exceeds the alpha: scaled as well
      {50, 90, 100, 100, true, {100, 90, 50, 100}},  // already premultiplied: kept
      {50, 90, 100, 100, false, {39, 35, 19, 100}},
      {1, 2, 3, 255, false, {3, 2, 1, 255}},
      {255, 255, 255, 0, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    c32bppDIB image;
    ASSERT_TRUE(image.InitializeDIB(2, 2));
    // Non-zero bytes beforehand make the alpha 0 case meaningful: the pixel has to be overwritten
    // with zeros, not skipped.
    SetBgra(image, 1, 0, {9, 9, 9, 9});
    // The top byte of the colour is ignored.
    const std::int32_t colour = static_cast<std::int32_t>(0x7F000000u | static_cast<std::uint32_t>(Rgb(c.r, c.g, c.b)));
    // Success is reported as the address of the written pixel, and refusal as null.
    EXPECT_EQ(image.SetPixel(1, 0, colour, c.alpha, c.premultiplied), PixelAt(image, 1, 0));
    EXPECT_EQ(GetBgra(image, 1, 0), c.stored) << c.r << "," << c.alpha << "," << c.premultiplied;
  }
}

// Alpha is a flag on the whole image. SetPixel raises it as soon as one alpha below 255 is stored,
// and leaves it alone for opaque pixels.
TEST(SetPixel, AlphaFlagAndRefusals) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  // A fresh image starts with Alpha set, so opaque 24-bit data is loaded first to clear it. Two
  // unpadded rows of 2 * 3 bytes make the 12 bytes.
  EXPECT_TRUE(image.SetDIBbits(std::vector<std::uint8_t>(12, 0), true, false, false, false));
  ASSERT_FALSE(image.Alpha());
  EXPECT_NE(image.SetPixel(0, 0, Rgb(1, 2, 3), 255), nullptr);
  EXPECT_FALSE(image.Alpha()) << "an opaque pixel keeps an opaque image opaque";
  EXPECT_NE(image.SetPixel(0, 0, Rgb(1, 2, 3), 254), nullptr);
  EXPECT_TRUE(image.Alpha());

  const std::vector<std::uint8_t> before = Block(image);
  // Two alphas just outside 0 to 255, then three positions just outside the 2 x 2 image. The first
  // element spells out std::tuple so that the list has an element type; the others convert to it.
  for (auto [x, y, alpha] : {std::tuple{0, 0, 256}, {0, 0, -1}, {2, 0, 255}, {0, 2, 255}, {-1, 0, 255}}) {
    EXPECT_EQ(image.SetPixel(x, y, 0xFFFFFF, alpha), nullptr) << x << "," << y << "," << alpha;
  }
  // A refusal must come before anything is written, so the whole block is compared and not just
  // the addressed pixel.
  EXPECT_EQ(Block(image), before);
  EXPECT_EQ(c32bppDIB().SetPixel(0, 0, 0, 255), nullptr);
}

// Where pixel (x, y) of a rectangle lands in GetDIBbits output, and what it reads there.
struct Layout {
  // Word alignment rounds a row up to a multiple of four bytes. It changes only the 24-bit rows
  // here, from 15 to 16 bytes; five 32-bit pixels already take 20.
  bool as32bpp, bgr, wordAligned, bottomUp;
  std::int32_t rowBytes;  // for a 5-pixel-wide rectangle
};
// Eight of the sixteen flag combinations, used for both reading and writing. A new row needs its
// rowBytes worked out by hand, because the tests take the row stride from it.
constexpr Layout kLayouts[] = {
    {true, true, false, true, 20},   {true, false, true, false, 20}, {false, true, false, false, 15},
    {false, true, true, false, 16},  {false, false, true, true, 16}, {false, false, false, true, 15},
    {true, true, true, false, 20},   {false, true, true, true, 16},
};

// Opaque pixels read the same straight or premultiplied, so this test isolates placement, channel
// order and padding from colour conversion.
TEST(GetDIBbits, EveryLayoutPlacesEveryPixel) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(::testing::Message() << "32bpp " << l.as32bpp << " bgr " << l.bgr << " aligned " << l.wordAligned
                                      << " bottom-up " << l.bottomUp);
    // The two-dimensional request must deliver the same flat byte sequence as the plain one.
    for (bool as2d : {false, true}) {
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(image.GetDIBbits(out, as2d, l.bgr, l.as32bpp, l.wordAligned, l.bottomUp));
      // The size is asserted before any row pointer is formed, since the loops below index the
      // buffer by rowBytes and would otherwise run past a short one.
      ASSERT_EQ(out.size(), static_cast<std::size_t>(l.rowBytes) * 3);
      const int step = l.as32bpp ? 4 : 3;
      for (int y = 0; y < 3; ++y) {
        // In a bottom-up buffer, output row 0 holds image row 2.
        const std::uint8_t* row = &out[static_cast<std::size_t>(l.bottomUp ? 2 - y : y) * l.rowBytes];
        for (int x = 0; x < 5; ++x) {
          const Bgra p = Marked(x, y);
          const std::uint8_t* q = row + x * step;
          EXPECT_EQ(q[0], l.bgr ? p[0] : p[2]);
          EXPECT_EQ(q[1], p[1]);
          EXPECT_EQ(q[2], l.bgr ? p[2] : p[0]);
          if (l.as32bpp) {
            EXPECT_EQ(q[3], 255);
          }
        }
        // Padding has to be written as zero. A 16-byte row of five 24-bit pixels has one such
        // byte, at index 15.
        for (int pad = 5 * step; pad < l.rowBytes; ++pad) EXPECT_EQ(row[pad], 0) << "padding";
      }
    }
  }
  // The worked example: 24-bit word-aligned rows of a 5-pixel image, top row first.
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(image.GetDIBbits(out, false, true, false, true, false));
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 16)),
            (std::vector<std::uint8_t>{0, 50, 100, 10, 60, 110, 20, 70, 120, 30, 80, 130, 40, 90, 140, 0}));
}

TEST(GetDIBbits, RectanglesAreDefaultedAndCutAtTheEdges) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  std::vector<std::uint8_t> out;
  // (3, 1) with a width reaching past the right edge and height 0 (the image's) cut to 2 x 2.
  ASSERT_TRUE(image.GetDIBbits(out, false, true, true, false, false, 3, 1, 10, 0, true));
  // Starting at column 3 of 5 leaves two columns, and at row 1 of 3 two rows, with four bytes per
  // pixel and no padding: 16 bytes.
  ASSERT_EQ(out.size(), 2u * 4 * 2);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      // The output starts at its own origin, so output pixel (0, 0) is image pixel (3, 1).
      const Bgra p = Marked(3 + j, 1 + k);
      EXPECT_EQ(0, std::memcmp(&out[(k * 2 + j) * 4], p.data(), 4)) << j << "," << k;
    }
  }
  // The whole-image 32-bit premultiplied bottom-up block is the pixel block itself.
  ASSERT_TRUE(image.GetDIBbits(out, true, true, true, false, true, 0, 0, 0, 0, true));
  EXPECT_EQ(out, Block(image));
}

// The last argument chooses between stored and straight colour. The input has one translucent, one
// transparent and one opaque pixel, and the output is in R, G, B, A order.
TEST(GetDIBbits, StraightColourFromPremultipliedPixels) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(3, 1));
  SetBgra(image, 0, 0, {64, 32, 16, 128});
  // Alpha 0 cannot be divided by; such a pixel comes out as four zeros in both modes.
  SetBgra(image, 1, 0, {0, 0, 0, 0});
  SetBgra(image, 2, 0, {200, 201, 202, 255});
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(image.GetDIBbits(out, false, false, true, false, false, 0, 0, 0, 0, false));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{31, 63, 127, 128, 0, 0, 0, 0, 202, 201, 200, 255}));
  ASSERT_TRUE(image.GetDIBbits(out, false, false, true, false, false, 0, 0, 0, 0, true));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{16, 32, 64, 128, 0, 0, 0, 0, 202, 201, 200, 255}));
}

// Two kinds of failure are kept apart. An uninitialised image or a negative origin returns false,
// while a rectangle left without columns or rows raises an error. The output is emptied in both.
TEST(GetDIBbits, FailuresAndRaisedErrors) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  // Starts non-empty, so that the emptiness check after the first failure proves the call cleared
  // it.
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_FALSE(c32bppDIB().GetDIBbits(out, false, true, true, false, true));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(image.GetDIBbits(out, false, true, true, false, true, -1, 0));
  EXPECT_FALSE(image.GetDIBbits(out, false, true, true, false, true, 0, -1));
  // A rectangle of no columns or rows.
  for (const auto& corner : {std::pair{5, 0}, {0, 3}, {9, 9}}) {
    const int x = corner.first, y = corner.second;  // clang 14 cannot capture structured bindings
    // Refilled on each round, so that an empty vector afterwards is the work of this call and not
    // of the previous one.
    out = {1};
    EXPECT_EQ(Raised([&] { image.GetDIBbits(out, false, true, true, false, true, x, y); }).Number(),
              kErrSubscriptOutOfRange);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Raised([&] { image.GetAlphaMask(out, false, false, true, x, y); }).Number(), kErrSubscriptOutOfRange);
  }
  // Straight colour of a pixel that breaks the premultiplied rule.
  SetBgra(image, 2, 2, {200, 0, 0, 100});
  // Blue 200 at alpha 100 would become 510, which does not fit a byte. GetPixel caps such a value
  // at 255, whereas the block export raises an overflow and hands back no partial rows.
  EXPECT_EQ(Raised([&] { image.GetDIBbits(out, false, true, false, false, true); }).Number(), kErrOverflow);
  EXPECT_TRUE(out.empty());
}

// Writing back what GetDIBbits produced must restore the block byte for byte. The copy starts out
// transparent, so its Alpha flag is cleared only if SetDIBbits examines what it wrote.
TEST(SetDIBbits, RoundTripsEveryLayout) {
  c32bppDIB source;
  MakeMarked(source, 5, 3);
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(::testing::Message() << "32bpp " << l.as32bpp << " bgr " << l.bgr << " aligned " << l.wordAligned
                                      << " bottom-up " << l.bottomUp);
    std::vector<std::uint8_t> rows;
    ASSERT_TRUE(source.GetDIBbits(rows, false, l.bgr, l.as32bpp, l.wordAligned, l.bottomUp));
    c32bppDIB copy;
    ASSERT_TRUE(copy.InitializeDIB(5, 3));
    ASSERT_TRUE(copy.SetDIBbits(rows, l.bgr, l.as32bpp, l.wordAligned, l.bottomUp));
    EXPECT_EQ(Block(copy), Block(source));
    EXPECT_FALSE(copy.Alpha());
  }
}

TEST(SetDIBbits, RectangleRowsAndChannelOrder) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(4, 3));
  FillImage(image, [](int, int) { return Bgra{1, 1, 1, 255}; });
  // R, G, B input rows, bottom row of the rectangle first; the buffer covers the image's height.
  std::vector<std::uint8_t> rows(6 * 3, 0);
  // The input is in R, G, B order, so 10, 11, 12 is stored as {12, 11, 10, 255}.
  const std::uint8_t bottom[] = {10, 11, 12, 20, 21, 22};
  const std::uint8_t top[] = {30, 31, 32, 40, 41, 42};
  std::memcpy(&rows[0], bottom, 6);
  std::memcpy(&rows[6], top, 6);
  // Width 5 at column 2 is cut to two pixels, which makes the rows 6 bytes long. The first input
  // row goes to image row 2 and the second to row 1; the third row of the buffer is not used.
  ASSERT_TRUE(image.SetDIBbits(rows, false, false, false, true, 2, 1, 5, 2));
  EXPECT_EQ(GetBgra(image, 2, 1), (Bgra{32, 31, 30, 255}));
  EXPECT_EQ(GetBgra(image, 3, 1), (Bgra{42, 41, 40, 255}));
  EXPECT_EQ(GetBgra(image, 2, 2), (Bgra{12, 11, 10, 255}));
  EXPECT_EQ(GetBgra(image, 3, 2), (Bgra{22, 21, 20, 255}));
  // Pixels directly left of and above the rectangle keep their old colour.
  EXPECT_EQ(GetBgra(image, 1, 1), (Bgra{1, 1, 1, 255}));
  EXPECT_EQ(GetBgra(image, 2, 0), (Bgra{1, 1, 1, 255}));
}

TEST(SetDIBbits, AlphaAnalysisAfterTheWrite) {
  // 24 bits onto a fresh, fully transparent image: opaque.
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  // Precondition for the next step: only an image that starts with Alpha set can show that loading
  // 24-bit data clears it.
  ASSERT_TRUE(image.Alpha());
  // Two 24-bit pixels take 6 bytes, padded to 8 by word alignment, so two rows need exactly 16.
  ASSERT_TRUE(image.SetDIBbits(std::vector<std::uint8_t>(16, 7), true, false, true, false));
  EXPECT_FALSE(image.Alpha());
  EXPECT_EQ(GetBgra(image, 1, 1), (Bgra{7, 7, 7, 255}));
  EXPECT_EQ(image.ImageType(), fmtCreated);

  // Straight 32-bit input is premultiplied.
  ASSERT_TRUE(image.SetDIBbits({200, 100, 50, 128, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, true, true, false,
                               false));
  EXPECT_TRUE(image.Alpha());
  // 200, 100 and 50 at alpha 128 scale to 100, 50 and 25, each truncated after the division by
  // 255. One translucent pixel among three opaque ones is enough to set Alpha.
  EXPECT_EQ(GetBgra(image, 0, 0), (Bgra{100, 50, 25, 128}));

  // A rectangle beyond the image copies nothing, yet the analysis runs over the whole image.
  c32bppDIB fresh;
  ASSERT_TRUE(fresh.InitializeDIB(2, 2));
  // A single input byte is accepted because no pixel lies in the rectangle. The analysis then
  // finds an image without any alpha and turns it opaque: pixel (0, 0) ends as opaque black.
  ASSERT_TRUE(fresh.SetDIBbits(std::vector<std::uint8_t>(1, 9), true, true, false, false, 5, 0));
  EXPECT_EQ(GetBgra(fresh, 0, 0), (Bgra{0, 0, 0, 255}));
  EXPECT_FALSE(fresh.Alpha());
}

// Input that is too short, empty or placed at a negative origin is refused before the first write,
// which the block comparison confirms.
TEST(SetDIBbits, Refusals) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(4, 3));
  const std::vector<std::uint8_t> before = Block(image);
  // Rows of 12 bytes for the whole image need 36 bytes, even for a one-row rectangle.
  EXPECT_FALSE(image.SetDIBbits(std::vector<std::uint8_t>(35, 9), true, false, false, false, 0, 0, 0, 1));
  EXPECT_FALSE(image.SetDIBbits({}, true, false, false, false));
  EXPECT_FALSE(image.SetDIBbits(std::vector<std::uint8_t>(64, 9), true, true, false, false, -1, 0));
  EXPECT_FALSE(image.SetDIBbits(std::vector<std::uint8_t>(64, 9), true, true, false, false, 0, -1));
  EXPECT_EQ(Block(image), before);
  EXPECT_FALSE(c32bppDIB().SetDIBbits(std::vector<std::uint8_t>(64, 9), true, true, false, false));
}

TEST(GetAlphaMask, OneBytePerPixel) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(5, 2));
  // The alpha bytes spell their position, 10y + x, so a mask shows directly which pixel each byte
  // came from.
  FillImage(image, [](int x, int y) { return Bgra{0, 0, 0, static_cast<std::uint8_t>(10 * y + x)}; });
  std::vector<std::uint8_t> mask;
  // Word alignment pads the five mask bytes of a row to eight, with zeros.
  ASSERT_TRUE(image.GetAlphaMask(mask, false, true, false));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 0, 0, 0, 10, 11, 12, 13, 14, 0, 0, 0}));
  ASSERT_TRUE(image.GetAlphaMask(mask, true, false, true));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 0, 1, 2, 3, 4}));
  // Without a width and height the rectangle runs to the image's edges, leaving columns 3 and 4 of
  // row 1.
  ASSERT_TRUE(image.GetAlphaMask(mask, false, false, false, 3, 1));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{13, 14}));
  EXPECT_FALSE(image.GetAlphaMask(mask, false, false, false, -1, 0));
  // The mask still held two bytes from the previous call, so a failed call must have emptied it.
  EXPECT_TRUE(mask.empty());
  EXPECT_FALSE(c32bppDIB().GetAlphaMask(mask, false, false, false));
}

// Each kind of access is made while the image is selected into a DC, and none may leave a handle
// behind or deselect the image.
TEST(PixelAccess, DcSelectedImageLeavesNoHandle) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  // Taken after the image exists but before it is selected. The image must therefore be deselected
  // again, and the copy destroyed, before the comparison.
  const HandleSnapshot before;
  ASSERT_NE(image.LoadDIBinDC(true), 0u);
  std::vector<std::uint8_t> rows;
  std::int32_t alpha = 0;
  EXPECT_NE(image.GetPixel(1, 1, alpha), -1);
  EXPECT_NE(image.SetPixel(1, 1, 0x010203, 200), nullptr);
  EXPECT_TRUE(image.GetDIBbits(rows, false, true, false, true, true));
  EXPECT_TRUE(image.SetDIBbits(rows, true, false, true, true));
  EXPECT_TRUE(image.GetAlphaMask(rows, false, true, true));
  // CreateRegion hands ownership to the caller, so each region is deleted in the same expression
  // that checks it.
  for (std::int32_t style : {0, 1, 2}) EXPECT_TRUE(platform::DeleteObject(image.CreateRegion(style, 1, 1)));
  std::unique_ptr<c32bppDIB> copy;
  image.CopyImageTo(copy, 7, -4);
  EXPECT_TRUE(copy);
  copy.reset();
  EXPECT_NE(image.LoadDIBinDC(true), 0u) << "still selected";
  image.LoadDIBinDC(false);
  before.ExpectUnchanged();
}

// --- Regions -------------------------------------------------------------------------------

using platform::HRGN;
using platform::PtInRegion;

// An image with Alpha whose alpha at (x, y) is 255 where shape(x, y) holds, else 0.
void MakeShape(c32bppDIB& image, int width, int height, const std::function<bool(int, int)>& shape) {
  ASSERT_TRUE(image.InitializeDIB(width, height));
  FillImage(image, [&](int x, int y) { return shape(x, y) ? Bgra{1, 2, 3, 255} : Bgra{0, 0, 0, 0}; });
  // Without Alpha, CreateRegion returns the full rectangle and ignores the alpha bytes, so the
  // shape tests would prove nothing.
  ASSERT_TRUE(image.Alpha());
}

// Every pixel of the image (and a one-pixel frame around it) is in the region exactly when
// expected(x, y) holds; the region is moved by (dx, dy).
void ExpectRegionIs(HRGN region, const c32bppDIB& image, const std::function<bool(int, int)>& expected, int dx = 0,
                    int dy = 0) {
  int wrong = 0;
  // The scan starts at -1 and includes Height, so a region that spills one pixel over an edge is
  // noticed as well.
  for (int y = -1; y <= image.Height(); ++y) {
    for (int x = -1; x <= image.Width(); ++x) {
      const bool inImage = x >= 0 && y >= 0 && x < image.Width() && y < image.Height();
      const bool want = inImage && expected(x, y);
      // The counter advances only on a mismatch, and just the first five are printed. The total is
      // checked at the end, so further mismatches still count.
      if (PtInRegion(region, x + dx, y + dy) != want && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << (want ? " missing" : " extra");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The three styles from their definitions: the pixels, each row's span, the bounding box.
void ExpectStyles(const c32bppDIB& image, const std::function<bool(int, int)>& shape) {
  const HandleSnapshot before;
  // The exact style takes any non-zero alpha as part of the shape.
  auto opaque = [&](int x, int y) { return GetBgra(image, x, y)[3] != 0; };
  // A row without shape pixels keeps first at the width and last at -1. No x satisfies both
  // limits, so such a row expects an empty span. The bounding box below starts from the same kind
  // of inverted limits.
  std::vector<int> first(image.Height(), image.Width()), last(image.Height(), -1);
  int left = image.Width(), right = -1, top = image.Height(), bottom = -1;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (!shape(x, y)) continue;
      first[y] = std::min(first[y], x);
      last[y] = std::max(last[y], x);
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  HRGN region = image.CreateRegion(c32bppDIB::regionShaped);
  ASSERT_NE(region, 0u);
  ExpectRegionIs(region, image, opaque);
  platform::DeleteObject(region);
  region = image.CreateRegion(c32bppDIB::regionRowSpans);
  ASSERT_NE(region, 0u);
  ExpectRegionIs(region, image, [&](int x, int y) { return x >= first[y] && x <= last[y]; });
  platform::DeleteObject(region);
  // Only this style is built with an offset, so the expectation is shifted by the same (-3, 7).
  region = image.CreateRegion(c32bppDIB::regionBounds, -3, 7);
  ASSERT_NE(region, 0u);
  ExpectRegionIs(region, image, [&](int x, int y) { return x >= left && x <= right && y >= top && y <= bottom; }, -3, 7);
  platform::DeleteObject(region);
  before.ExpectUnchanged("regions deleted by the caller");
}

TEST(CreateRegion, WorkedExamples) {
  c32bppDIB row;
  MakeShape(row, 3, 1, [](int x, int) { return x != 1; });
  // The shape is columns 0 and 2 of a single row. The exact region keeps the gap at column 1,
  // which the row-span region fills.
  const HRGN exact = row.CreateRegion(c32bppDIB::regionShaped);
  EXPECT_TRUE(PtInRegion(exact, 0, 0));
  EXPECT_FALSE(PtInRegion(exact, 1, 0));
  EXPECT_TRUE(PtInRegion(exact, 2, 0));
  platform::RECT box{};
  EXPECT_EQ(platform::GetRgnBox(exact, &box), platform::COMPLEXREGION) << "two one-pixel rectangles";
  const HRGN spans = row.CreateRegion(c32bppDIB::regionRowSpans);
  EXPECT_EQ(platform::GetRgnBox(spans, &box), platform::SIMPLEREGION);
  // Right and bottom are exclusive, so three columns and one row read as 0, 0, 3, 1.
  EXPECT_EQ((std::array{box.left, box.top, box.right, box.bottom}), (std::array{0, 0, 3, 1}));

  c32bppDIB column;
  MakeShape(column, 6, 5, [](int x, int y) { return x == 4 && y >= 1 && y <= 3; });
  const HRGN bounds = column.CreateRegion(c32bppDIB::regionBounds);
  EXPECT_EQ(platform::GetRgnBox(bounds, &box), platform::SIMPLEREGION);
  EXPECT_EQ((std::array{box.left, box.top, box.right, box.bottom}), (std::array{4, 1, 5, 4})) << "one pixel wide";

  // Without Alpha: the whole rectangle, moved by the offsets.
  c32bppDIB opaque;
  MakeMarked(opaque, 4, 2);
  // Clears Alpha by writing 24-bit data. Two rows of 12 bytes need 24; the 8 surplus bytes are
  // accepted.
  ASSERT_TRUE(opaque.SetDIBbits(std::vector<std::uint8_t>(32, 0), true, false, false, false));
  ASSERT_FALSE(opaque.Alpha());
  // Four columns moved by 5 cover 5 to 9, and two rows moved by -1 cover -1 to 1.
  const HRGN whole = opaque.CreateRegion(c32bppDIB::regionShaped, 5, -1);
  EXPECT_EQ(platform::GetRgnBox(whole, &box), platform::SIMPLEREGION);
  EXPECT_EQ((std::array{box.left, box.top, box.right, box.bottom}), (std::array{5, -1, 9, 1}));
  for (HRGN r : {exact, spans, bounds, whole}) EXPECT_TRUE(platform::DeleteObject(r));
}

// A zero handle is the answer for a fully transparent image, an unknown style, an uninitialised
// image or an offset beyond the coordinate range. Because nothing is returned to delete, any
// region made along the way has to be released inside the call.
TEST(CreateRegion, NothingToShapeLeavesNoHandle) {
  c32bppDIB clear;
  ASSERT_TRUE(clear.InitializeDIB(5, 5));  // Alpha, every pixel transparent
  c32bppDIB shaped;
  MakeShape(shaped, 5, 5, [](int x, int y) { return x == y; });
  const HandleSnapshot before;
  for (std::int32_t style : {0, 1, 2}) EXPECT_EQ(clear.CreateRegion(style), 0u) << style;
  for (std::int32_t style : {-1, 3}) EXPECT_EQ(shaped.CreateRegion(style), 0u) << style;
  EXPECT_EQ(c32bppDIB().CreateRegion(c32bppDIB::regionShaped), 0u);
  EXPECT_EQ(shaped.CreateRegion(c32bppDIB::regionShaped, 0x7FFFFFFF, 0), 0u) << "cannot be moved that far";
  before.ExpectUnchanged();
}

TEST(CreateRegion, IrregularShapesPixelByPixel) {
  struct Case {
    const char* what;
    int width, height;
    std::function<bool(int, int)> shape;
  };
  // The fixed seed makes the noise identical on each run, so a failing pixel can be reproduced.
  // About one pixel in three is set.
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(61 * 47);
  for (auto& n : noise) n = static_cast<std::uint8_t>(random() % 3 == 0);
  const Case cases[] = {
      {"ring with a notch", 40, 33,
       [](int x, int y) {
         // A ring between radius 7 and 15 around (20, 16), opened on the right where dy lies
         // between -2 and 2. Rows through the hole have two runs, so the exact and row-span styles
         // must differ.
         const int dx = x - 20, dy = y - 16, d = dx * dx + dy * dy;
         return d <= 225 && d >= 49 && !(dx > 0 && dy > -3 && dy < 3);
       }},
      {"noise", 61, 47, [&](int x, int y) { return noise[y * 61 + x] != 0; }},
      // Alternating pixels: 60 runs per row, 6000 rectangles, more than one build takes.
      {"checkerboard", 120, 100, [](int x, int y) { return (x + y) % 2 == 0; }},
      {"edges only", 9, 7, [](int x, int y) { return x == 0 || x == 8 || y == 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c32bppDIB image;
    MakeShape(image, c.width, c.height, c.shape);
    ExpectStyles(image, c.shape);
  }
}

TEST(CreateRegion, ChunkedBuildEqualsTheOneCallBuild) {
  // 4601 one-pixel rectangles down a diagonal band: three chunks, the last one short.
  std::vector<platform::RECT> rects(kFirstRegionRect);
  // Each entry is one row high and one to three pixels wide. Left edges repeat after 50 rows, and
  // right edges stay at or below 52.
  for (int i = 0; i < 4601; ++i) rects.push_back({i % 50, i, i % 50 + 1 + i % 3, i + 1});
  // The chunked build gets its own vector, so both builds start from equal input whatever either
  // does with it.
  std::vector<platform::RECT> copy = rects;
  const HandleSnapshot before;
  // The builders take the index of the last rectangle, inclusive, and not a count.
  const auto last = static_cast<std::int32_t>(rects.size()) - 1;
  const HRGN whole = RegionFromRects(rects, kFirstRegionRect, last, 0, 60);
  const HRGN chunked = RegionFromRectsChunked(copy, last, 0, 60);
  ASSERT_NE(whole, 0u);
  ASSERT_NE(chunked, 0u);
  EXPECT_TRUE(platform::EqualRgn(whole, chunked));
  platform::DeleteObject(whole);
  platform::DeleteObject(chunked);
  before.ExpectUnchanged();
}

// --- CopyImageTo -----------------------------------------------------------------------------

// Switches that pick each drawing route of a scaled copy.
void UseRoute(c32bppDIB& image, bool bridge, bool alphaBlend, bool highQuality) {
  image.isGDIplusEnabled(bridge);
  image.isAlphaBlendFriendly(alphaBlend);
  image.HighQualityInterpolation(highQuality);
  // The switches are read back, because a setting that did not take would let a case pass on a
  // different route.
  ASSERT_EQ(image.isGDIplusEnabled(), bridge);
  ASSERT_EQ(image.isAlphaBlendFriendly(), alphaBlend);
}

// 2 x 2 distinct opaque pixels.
void MakeQuad(c32bppDIB& image) {
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  // Blue is 20 and 60 in the top row, 120 and 160 in the bottom one, so a swapped row or column
  // shows.
  FillImage(image, [](int x, int y) { return Bgra{static_cast<std::uint8_t>(40 * x + 100 * y + 20), 0, 0, 255}; });
}

TEST(CopyImageTo, NewTargetSameSizeIsAnExactCopy) {
  c32bppDIB source;
  MakeMarked(source, 5, 3);
  // This pixel carries stored bytes that an exact copy must carry over unchanged, while the
  // SetPixel call below also raises the Alpha flag.
  SetBgra(source, 0, 0, {10, 10, 10, 20});
  source.SetPixel(1, 0, 0x102030, 100);  // sets Alpha
  const std::vector<std::uint8_t> original{1, 2, 3};
  std::unique_ptr<c32bppDIB> target;
  // Without sizes the copy takes the source's own, and no resampling is involved.
  source.CopyImageTo(target);
  ASSERT_TRUE(target);
  EXPECT_EQ(Block(*target), Block(source));
  EXPECT_EQ(target->ImageType(), source.ImageType());
  EXPECT_TRUE(target->Alpha());
  EXPECT_EQ(target->isGDIplusEnabled(), source.isGDIplusEnabled());
  EXPECT_EQ(target->HighQualityInterpolation(), source.HighQualityInterpolation());

  std::unique_ptr<c32bppDIB> none;
  c32bppDIB().CopyImageTo(none, 4, 4);
  EXPECT_FALSE(none) << "no image, no copy";
}

// A side of 50000 needs 50000 * 50000 * 4 bytes, or ten billion, and the larger side more still.
// The target pointer is set even so, to an object without bitmap or size, so callers should check
// Handle or Width and not just the pointer.
TEST(CopyImageTo, ANewTargetTooLargeForABlockIsReturnedEmpty) {
  c32bppDIB source;
  MakeQuad(source);
  for (const std::int32_t side : {50000, INT32_MAX}) {
    std::unique_ptr<c32bppDIB> target;
    source.CopyImageTo(target, side, side);
    ASSERT_TRUE(target) << side << ": callers go on to use the object";
    EXPECT_EQ(target->Handle(), 0u);
    EXPECT_EQ(target->Width(), 0);
  }
}

// What Render draws of the whole image at (0, 0, destWidth, destHeight) into a blank image.
std::vector<std::uint8_t> RenderedInto(c32bppDIB& source, int width, int height, int destWidth, int destHeight) {
  // Serves as the reference for bridge copies: those are compared with Render and not with a
  // formula. The checks are EXPECT because a function that returns a value cannot use ASSERT.
  c32bppDIB canvas;
  EXPECT_TRUE(canvas.InitializeDIB(width, height));
  EXPECT_TRUE(source.Render(canvas.LoadDIBinDC(true), 0, 0, destWidth, destHeight));
  canvas.LoadDIBinDC(false);
  return Block(canvas);
}

TEST(CopyImageTo, EveryRouteScalesIntoTheTarget) {
  struct Case {
    const char* route;
    bool bridge, alphaBlend, highQuality;
  } const cases[] = {
      {"alpha-blend service", false, true, false},
      {"nearest resampler", false, false, false},
      {"bridge", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    c32bppDIB source;
    MakeQuad(source);
    UseRoute(source, c.bridge, c.alphaBlend, c.highQuality);
    const HandleSnapshot before;
    std::unique_ptr<c32bppDIB> target;
    source.CopyImageTo(target, 4, 6);
    ASSERT_TRUE(target);
    ASSERT_EQ(target->Width(), 4);
    ASSERT_EQ(target->Height(), 6);
    if (c.bridge) {
      EXPECT_EQ(Block(*target), RenderedInto(source, 4, 6, 4, 6)) << "the bridge's high-quality drawing";
    } else {
      for (int y = 0; y < 6; ++y) {
        // Scaling 2 x 2 to 4 x 6 doubles columns and triples rows, so output (3, 5) must repeat
        // source (1, 1).
        for (int x = 0; x < 4; ++x) EXPECT_EQ(GetBgra(*target, x, y), GetBgra(source, x / 2, y / 3)) << x << "," << y;
      }
    }
    target.reset();
    before.ExpectUnchanged();
  }
  // The bilinear resampler: the leftmost output column is the source's left column (at the
  // bottom row, which the resampler reads alone up to a row position of 1).
  c32bppDIB source;
  MakeQuad(source);
  UseRoute(source, false, false, true);
  std::unique_ptr<c32bppDIB> target;
  source.CopyImageTo(target, 4, 2);
  EXPECT_EQ(GetBgra(*target, 0, 1), GetBgra(source, 0, 1));
  // Output column 1 lies at source position 0.5, halfway between 120 and 160 in blue, so it cannot
  // equal the left pixel.
  EXPECT_NE(GetBgra(*target, 1, 1), GetBgra(source, 0, 1)) << "blended towards the right neighbour";
}

TEST(CopyImageTo, NegativeSizesMirror) {
  c32bppDIB source;
  MakeMarked(source, 5, 3);
  UseRoute(source, false, false, false);
  std::unique_ptr<c32bppDIB> target;
  // The sign only selects mirroring; the target gets the absolute width, and output column 0 shows
  // source column 4.
  source.CopyImageTo(target, -5, 3);
  ASSERT_TRUE(target);
  ASSERT_EQ(target->Width(), 5);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(GetBgra(*target, x, y), Marked(4 - x, y)) << x << "," << y;
  }
  // Both axes at twice the size: a half turn, every pixel doubled.
  source.CopyImageTo(target, -10, -6);
  ASSERT_EQ(target->Width(), 10);
  ASSERT_EQ(target->Height(), 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(GetBgra(*target, x, y), Marked(4 - x / 2, 2 - y / 2)) << x << "," << y;
  }
  // The bridge mirrors as it draws.
  UseRoute(source, true, false, true);
  source.CopyImageTo(target, -10, 3);
  EXPECT_EQ(Block(*target), RenderedInto(source, 10, 3, -10, 3));
}

TEST(CopyImageTo, ExistingTargets) {
  c32bppDIB source;
  MakeQuad(source);
  UseRoute(source, false, true, false);
  SetBgra(source, 0, 0, {0, 0, 0, 0});  // a transparent pixel must not let old pixels through
  source.SetPixel(1, 1, 0x405060, 128);

  auto target = std::make_unique<c32bppDIB>();
  ASSERT_TRUE(target->InitializeDIB(4, 4));
  FillImage(*target, [](int, int) { return Bgra{9, 9, 9, 255}; });
  // Remembered to prove that the copy writes into the existing object; callers may hold pointers
  // to it.
  c32bppDIB* kept = target.get();
  source.CopyImageTo(target, 4, 4);
  ASSERT_EQ(target.get(), kept) << "the caller's object is reused";
  // The old {9, 9, 9, 255} is gone, so the copy replaces pixels and does not blend over them.
  EXPECT_EQ(GetBgra(*target, 0, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(GetBgra(*target, 3, 3), GetBgra(source, 1, 1));
  EXPECT_TRUE(target->Alpha());

  // Another size: re-initialised; the kept source bytes travel on request.
  ASSERT_TRUE(source.LoadDIBinDC(true));
  const HandleSnapshot before;
  // Zero sizes stand for the source's own, so the 4 x 4 target shrinks to 2 x 2. The source stays
  // selected during the copy, and the snapshot shows that this costs no handle.
  source.CopyImageTo(target, 0, 0, true);
  EXPECT_EQ(target->Width(), 2);
  EXPECT_EQ(Block(*target), Block(source));
  before.ExpectUnchanged("DC-selected source");
  source.LoadDIBinDC(false);

  // The target may be DC-selected; it stays so.
  const platform::HDC dc = target->LoadDIBinDC(true);
  ASSERT_NE(dc, 0u);
  source.CopyImageTo(target, 2, 2);
  // Asking for the DC again returns the same handle, which shows that a same-size copy did not
  // deselect the target.
  EXPECT_EQ(target->LoadDIBinDC(true), dc);
  source.CopyImageTo(target, 6, 4);  // scaled into a re-initialised target
  EXPECT_EQ(target->Width(), 6);
  // The target is destroyed without a deselecting call from the test.
  target.reset();
}

TEST(CopyImageTo, OntoItself) {
  auto image = std::make_unique<c32bppDIB>();
  MakeQuad(*image);
  UseRoute(*image, false, false, false);
  // Saved first, since source and target are one object and its pixels are replaced by the call.
  const Bgra corner = GetBgra(*image, 1, 1);
  // The enlarged picture must come from pixels read before the image takes its new size. Both (2,
  // 2) and (3, 3) then repeat the old (1, 1).
  image->CopyImageTo(image, 4, 4);
  ASSERT_EQ(image->Width(), 4);
  EXPECT_EQ(GetBgra(*image, 3, 3), corner);
  EXPECT_EQ(GetBgra(*image, 2, 2), corner);
}

}  // namespace
}  // namespace velumor
