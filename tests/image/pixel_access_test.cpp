#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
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

constexpr std::int32_t Rgb(int r, int g, int b) { return r | g << 8 | b << 16; }

// An opaque image whose every byte tells its pixel: B = 10x + y, G = 50 + B, R = 100 + B.
Bgra Marked(int x, int y) {
  const auto b = static_cast<std::uint8_t>(10 * x + y);
  return {b, static_cast<std::uint8_t>(50 + b), static_cast<std::uint8_t>(100 + b), 255};
}

void MakeMarked(c32bppDIB& image, int width, int height) {
  ASSERT_TRUE(image.InitializeDIB(width, height));
  FillImage(image, Marked);
}

std::vector<std::uint8_t> Block(const c32bppDIB& image) {
  return {image.BitsPointer(), image.BitsPointer() + image.scanWidth() * image.Height()};
}

TEST(GetPixel, StraightOrStoredColourWithAlpha) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(3, 2));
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
    std::int32_t alpha = 99;
    EXPECT_EQ(image.GetPixel(c.x, c.y, alpha, c.premultiplied), c.colour) << c.x << "," << c.y;
    EXPECT_EQ(alpha, c.alpha) << c.x << "," << c.y;
  }
  std::int32_t alpha = 99;
  EXPECT_EQ(c32bppDIB().GetPixel(0, 0, alpha), -1);
  EXPECT_EQ(alpha, 0);
}

TEST(GetPixel, ColourAboveAlphaDoesNotSpillIntoTheNextChannel) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(1, 1));
  SetBgra(image, 0, 0, {0, 0, 200, 100});  // breaks the premultiplied rule
  std::int32_t alpha = 0;
  EXPECT_EQ(image.GetPixel(0, 0, alpha), Rgb(255, 0, 0));
}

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
    SetBgra(image, 1, 0, {9, 9, 9, 9});
    // The top byte of the colour is ignored.
    const std::int32_t colour = static_cast<std::int32_t>(0x7F000000u | static_cast<std::uint32_t>(Rgb(c.r, c.g, c.b)));
    EXPECT_EQ(image.SetPixel(1, 0, colour, c.alpha, c.premultiplied), PixelAt(image, 1, 0));
    EXPECT_EQ(GetBgra(image, 1, 0), c.stored) << c.r << "," << c.alpha << "," << c.premultiplied;
  }
}

TEST(SetPixel, AlphaFlagAndRefusals) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  EXPECT_TRUE(image.SetDIBbits(std::vector<std::uint8_t>(12, 0), true, false, false, false));
  ASSERT_FALSE(image.Alpha());
  EXPECT_NE(image.SetPixel(0, 0, Rgb(1, 2, 3), 255), nullptr);
  EXPECT_FALSE(image.Alpha()) << "an opaque pixel keeps an opaque image opaque";
  EXPECT_NE(image.SetPixel(0, 0, Rgb(1, 2, 3), 254), nullptr);
  EXPECT_TRUE(image.Alpha());

  const std::vector<std::uint8_t> before = Block(image);
  for (auto [x, y, alpha] : {std::tuple{0, 0, 256}, {0, 0, -1}, {2, 0, 255}, {0, 2, 255}, {-1, 0, 255}}) {
    EXPECT_EQ(image.SetPixel(x, y, 0xFFFFFF, alpha), nullptr) << x << "," << y << "," << alpha;
  }
  EXPECT_EQ(Block(image), before);
  EXPECT_EQ(c32bppDIB().SetPixel(0, 0, 0, 255), nullptr);
}

// Where pixel (x, y) of a rectangle lands in GetDIBbits output, and what it reads there.
struct Layout {
  bool as32bpp, bgr, wordAligned, bottomUp;
  std::int32_t rowBytes;  // for a 5-pixel-wide rectangle
};
constexpr Layout kLayouts[] = {
    {true, true, false, true, 20},   {true, false, true, false, 20}, {false, true, false, false, 15},
    {false, true, true, false, 16},  {false, false, true, true, 16}, {false, false, false, true, 15},
    {true, true, true, false, 20},   {false, true, true, true, 16},
};

TEST(GetDIBbits, EveryLayoutPlacesEveryPixel) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(::testing::Message() << "32bpp " << l.as32bpp << " bgr " << l.bgr << " aligned " << l.wordAligned
                                      << " bottom-up " << l.bottomUp);
    for (bool as2d : {false, true}) {
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(image.GetDIBbits(out, as2d, l.bgr, l.as32bpp, l.wordAligned, l.bottomUp));
      ASSERT_EQ(out.size(), static_cast<std::size_t>(l.rowBytes) * 3);
      const int step = l.as32bpp ? 4 : 3;
      for (int y = 0; y < 3; ++y) {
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
  ASSERT_EQ(out.size(), 2u * 4 * 2);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      const Bgra p = Marked(3 + j, 1 + k);
      EXPECT_EQ(0, std::memcmp(&out[(k * 2 + j) * 4], p.data(), 4)) << j << "," << k;
    }
  }
  // The whole-image 32-bit premultiplied bottom-up block is the pixel block itself.
  ASSERT_TRUE(image.GetDIBbits(out, true, true, true, false, true, 0, 0, 0, 0, true));
  EXPECT_EQ(out, Block(image));
}

TEST(GetDIBbits, StraightColourFromPremultipliedPixels) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(3, 1));
  SetBgra(image, 0, 0, {64, 32, 16, 128});
  SetBgra(image, 1, 0, {0, 0, 0, 0});
  SetBgra(image, 2, 0, {200, 201, 202, 255});
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(image.GetDIBbits(out, false, false, true, false, false, 0, 0, 0, 0, false));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{31, 63, 127, 128, 0, 0, 0, 0, 202, 201, 200, 255}));
  ASSERT_TRUE(image.GetDIBbits(out, false, false, true, false, false, 0, 0, 0, 0, true));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{16, 32, 64, 128, 0, 0, 0, 0, 202, 201, 200, 255}));
}

TEST(GetDIBbits, FailuresAndRaisedErrors) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_FALSE(c32bppDIB().GetDIBbits(out, false, true, true, false, true));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(image.GetDIBbits(out, false, true, true, false, true, -1, 0));
  EXPECT_FALSE(image.GetDIBbits(out, false, true, true, false, true, 0, -1));
  // A rectangle of no columns or rows.
  for (auto [x, y] : {std::pair{5, 0}, {0, 3}, {9, 9}}) {
    out = {1};
    EXPECT_EQ(Raised([&] { image.GetDIBbits(out, false, true, true, false, true, x, y); }).Number(),
              kErrSubscriptOutOfRange);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Raised([&] { image.GetAlphaMask(out, false, false, true, x, y); }).Number(), kErrSubscriptOutOfRange);
  }
  // Straight colour of a pixel that breaks the premultiplied rule.
  SetBgra(image, 2, 2, {200, 0, 0, 100});
  EXPECT_EQ(Raised([&] { image.GetDIBbits(out, false, true, false, false, true); }).Number(), kErrOverflow);
  EXPECT_TRUE(out.empty());
}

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
  const std::uint8_t bottom[] = {10, 11, 12, 20, 21, 22};
  const std::uint8_t top[] = {30, 31, 32, 40, 41, 42};
  std::memcpy(&rows[0], bottom, 6);
  std::memcpy(&rows[6], top, 6);
  ASSERT_TRUE(image.SetDIBbits(rows, false, false, false, true, 2, 1, 5, 2));
  EXPECT_EQ(GetBgra(image, 2, 1), (Bgra{32, 31, 30, 255}));
  EXPECT_EQ(GetBgra(image, 3, 1), (Bgra{42, 41, 40, 255}));
  EXPECT_EQ(GetBgra(image, 2, 2), (Bgra{12, 11, 10, 255}));
  EXPECT_EQ(GetBgra(image, 3, 2), (Bgra{22, 21, 20, 255}));
  EXPECT_EQ(GetBgra(image, 1, 1), (Bgra{1, 1, 1, 255}));
  EXPECT_EQ(GetBgra(image, 2, 0), (Bgra{1, 1, 1, 255}));
}

TEST(SetDIBbits, AlphaAnalysisAfterTheWrite) {
  // 24 bits onto a fresh, fully transparent image: opaque.
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  ASSERT_TRUE(image.Alpha());
  ASSERT_TRUE(image.SetDIBbits(std::vector<std::uint8_t>(16, 7), true, false, true, false));
  EXPECT_FALSE(image.Alpha());
  EXPECT_EQ(GetBgra(image, 1, 1), (Bgra{7, 7, 7, 255}));
  EXPECT_EQ(image.ImageType(), fmtCreated);

  // Straight 32-bit input is premultiplied.
  ASSERT_TRUE(image.SetDIBbits({200, 100, 50, 128, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, true, true, false,
                               false));
  EXPECT_TRUE(image.Alpha());
  EXPECT_EQ(GetBgra(image, 0, 0), (Bgra{100, 50, 25, 128}));

  // A rectangle beyond the image copies nothing, yet the analysis runs over the whole image.
  c32bppDIB fresh;
  ASSERT_TRUE(fresh.InitializeDIB(2, 2));
  ASSERT_TRUE(fresh.SetDIBbits(std::vector<std::uint8_t>(1, 9), true, true, false, false, 5, 0));
  EXPECT_EQ(GetBgra(fresh, 0, 0), (Bgra{0, 0, 0, 255}));
  EXPECT_FALSE(fresh.Alpha());
}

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
  FillImage(image, [](int x, int y) { return Bgra{0, 0, 0, static_cast<std::uint8_t>(10 * y + x)}; });
  std::vector<std::uint8_t> mask;
  ASSERT_TRUE(image.GetAlphaMask(mask, false, true, false));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 0, 0, 0, 10, 11, 12, 13, 14, 0, 0, 0}));
  ASSERT_TRUE(image.GetAlphaMask(mask, true, false, true));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 0, 1, 2, 3, 4}));
  ASSERT_TRUE(image.GetAlphaMask(mask, false, false, false, 3, 1));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{13, 14}));
  EXPECT_FALSE(image.GetAlphaMask(mask, false, false, false, -1, 0));
  EXPECT_TRUE(mask.empty());
  EXPECT_FALSE(c32bppDIB().GetAlphaMask(mask, false, false, false));
}

TEST(PixelAccess, DcSelectedImageLeavesNoHandle) {
  c32bppDIB image;
  MakeMarked(image, 5, 3);
  const HandleSnapshot before;
  ASSERT_NE(image.LoadDIBinDC(true), 0u);
  std::vector<std::uint8_t> rows;
  std::int32_t alpha = 0;
  EXPECT_NE(image.GetPixel(1, 1, alpha), -1);
  EXPECT_NE(image.SetPixel(1, 1, 0x010203, 200), nullptr);
  EXPECT_TRUE(image.GetDIBbits(rows, false, true, false, true, true));
  EXPECT_TRUE(image.SetDIBbits(rows, true, false, true, true));
  EXPECT_TRUE(image.GetAlphaMask(rows, false, true, true));
  image.LoadDIBinDC(false);
  before.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor
