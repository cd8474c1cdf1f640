// MakeGrayScale, MakeImageInverse, MakeTransparent, the drop shadow and the checkerboard, with
// expected values worked out from the formulas.
#include <gtest/gtest.h>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::FillImage;
using testing::GetBgra;
using testing::SetBgra;

using EffectsTest = testing::LeakCheckedTest;

// A one-pixel image holding p.
void OnePixel(c32bppDIB& image, Bgra p) {
  ASSERT_TRUE(image.InitializeDIB(1, 1));
  SetBgra(image, 0, 0, p);
}

TEST_F(EffectsTest, MakeGrayScaleWeighsTheStoredBytes) {
  struct Case {
    Bgra pixel;
    std::int32_t formula;
    int gray;
  };
  const Case cases[] = {
      {{0, 0, 255, 255}, 0, 76},    // 255 * 0.299 = 76.2
      {{0, 255, 0, 255}, 0, 149},   // 255 * 0.587 = 149.7, the fraction dropped
      {{255, 0, 0, 255}, 0, 29},    // 255 * 0.114 = 29.1
      {{0, 0, 255, 255}, 9, 76},    // an unknown code weighs as 0
      {{0, 0, 255, 255}, 3, 204},   // 255 * 0.8
      {{100, 50, 20, 128}, 1, 47},  // premultiplied bytes: 20 * .213 + 50 * .715 + 100 * .072 = 47.21
      {{200, 200, 200, 200}, 2, 200},
  };
  for (const Case& c : cases) {
    c32bppDIB image;
    OnePixel(image, c.pixel);
    ASSERT_TRUE(image.MakeGrayScale(c.formula));
    const auto gray = static_cast<std::uint8_t>(c.gray);
    EXPECT_EQ(GetBgra(image, 0, 0), (Bgra{gray, gray, gray, c.pixel[3]})) << c.formula;
  }
  // -1 is refused; alpha 0 pixels keep whatever bytes they hold.
  c32bppDIB image, none;
  OnePixel(image, {9, 8, 7, 0});
  EXPECT_FALSE(image.MakeGrayScale(-1));
  EXPECT_TRUE(image.MakeGrayScale(0));
  EXPECT_EQ(GetBgra(image, 0, 0), (Bgra{9, 8, 7, 0}));
  EXPECT_FALSE(none.MakeGrayScale(0));
}

TEST_F(EffectsTest, MakeImageInverseKeepsPixelsPremultiplied) {
  struct Case {
    Bgra pixel, inverse;
  };
  const Case cases[] = {
      {{10, 20, 30, 128}, {118, 108, 98, 128}},
      {{0, 255, 7, 255}, {255, 0, 248, 255}},
      {{5, 6, 7, 0}, {5, 6, 7, 0}},          // transparent: skipped
      {{200, 20, 30, 100}, {200, 80, 70, 100}},  // a byte above its alpha is not a colour to invert
  };
  for (const Case& c : cases) {
    c32bppDIB image;
    OnePixel(image, c.pixel);
    ASSERT_TRUE(image.MakeImageInverse());
    EXPECT_EQ(GetBgra(image, 0, 0), c.inverse);
    ASSERT_TRUE(image.MakeImageInverse());
    EXPECT_EQ(GetBgra(image, 0, 0), c.pixel);
  }
  c32bppDIB none;
  EXPECT_FALSE(none.MakeImageInverse());
}

TEST_F(EffectsTest, MakeTransparentClearsOnlyOpaquePixelsOfTheColour) {
  // 0x00332211: red 0x11, green 0x22, blue 0x33.
  const std::int32_t color = 0x332211;
  c32bppDIB image;
  // A 2 x 2 24-bit BMP, opaque once loaded: rows bottom-up, B, G, R, padded to 8 bytes.
  const testing::Bytes rows = {0x33, 0x22, 0x11, 1, 2, 3, 0, 0, 0x33, 0x22, 0x11, 0x33, 0x22, 0x12, 0, 0};
  ASSERT_TRUE(image.LoadPicture_Stream(testing::BmpFile({.width = 2, .height = 2, .bitCount = 24, .rows = rows})));
  ASSERT_FALSE(image.Alpha());
  ASSERT_TRUE(image.MakeTransparent(color));
  EXPECT_TRUE(image.Alpha());
  EXPECT_EQ(GetBgra(image, 0, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(GetBgra(image, 1, 0), (Bgra{0x33, 0x22, 0x12, 255}));
  EXPECT_EQ(GetBgra(image, 0, 1), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(GetBgra(image, 1, 1), (Bgra{1, 2, 3, 255}));

  // The colour at alpha 200 never matches, and nothing changed leaves Alpha as it was.
  c32bppDIB translucent, none;
  OnePixel(translucent, {0x33, 0x22, 0x11, 200});
  ASSERT_TRUE(translucent.MakeTransparent(color));
  EXPECT_EQ(GetBgra(translucent, 0, 0), (Bgra{0x33, 0x22, 0x11, 200}));
  EXPECT_FALSE(none.MakeTransparent(color));
}

// The shadow's definition: alpha of shadow pixel (p, i), memory rows and columns, is the sum of
// the source alpha over columns p - n .. p and memory rows i - n .. i, divided by (n + 1)^2.
int BoxAlpha(const c32bppDIB& source, int depth, int p, int i) {
  const int n = 2 * depth;
  int sum = 0;
  for (int r = i - n; r <= i; ++r) {
    for (int x = p - n; x <= p; ++x) {
      if (x < 0 || x >= source.Width() || r < 0 || r >= source.Height()) continue;
      sum += source.BitsPointer()[(r * source.Width() + x) * 4 + 3];
    }
  }
  return sum / ((n + 1) * (n + 1));
}

TEST_F(EffectsTest, DropShadowIsTheBoxBlurredAlphaInTheColour) {
  // Colour 0x204080: red 0x80, green 0x40, blue 0x20.
  const std::int32_t color = 0x204080;
  const auto tinted = [](int a) {
    if (a == 0) return Bgra{0, 0, 0, 0};
    if (a == 255) return Bgra{0x20, 0x40, 0x80, 255};
    return Bgra{static_cast<std::uint8_t>(a * 0x20 / 255), static_cast<std::uint8_t>(a * 0x40 / 255),
                static_cast<std::uint8_t>(a * 0x80 / 255), static_cast<std::uint8_t>(a)};
  };
  {  // depth 0 of an opaque 3 x 3: the colour everywhere
    c32bppDIB image;
    ASSERT_TRUE(image.InitializeDIB(3, 3));
    FillImage(image, [](int, int) { return Bgra{1, 2, 3, 255}; });
    const auto shadow = image.CreateDropShadow(0, color);
    ASSERT_TRUE(shadow);
    ASSERT_EQ(shadow->Width(), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(GetBgra(*shadow, x, y), tinted(255));
    }
  }
  {  // depth 1 of one opaque pixel: 3 x 3 of 255 / 9 = 28
    c32bppDIB image;
    OnePixel(image, {9, 9, 9, 255});
    const auto shadow = image.CreateDropShadow(1, color);
    ASSERT_TRUE(shadow);
    ASSERT_EQ(shadow->Width(), 3);
    ASSERT_EQ(shadow->Height(), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(GetBgra(*shadow, x, y), tinted(28));
    }
    EXPECT_EQ(tinted(28), (Bgra{3, 7, 14, 28}));
  }
  // An irregular translucent shape against the definition, at depths that clamp too.
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(23, 17));
  FillImage(image, [](int x, int y) {
    const int a = (x * 7 + y * 3) % 11 < 4 ? 0 : (x * 31 + y * 17) % 256;
    return Bgra{0, 0, 0, static_cast<std::uint8_t>(a)};
  });
  image.gdiToken(77);
  struct Case {
    std::int32_t requested, used;
  };
  for (const Case c : {Case{3, 3}, Case{10, 10}, Case{15, 10}, Case{-2, 0}}) {
    const auto shadow = image.CreateDropShadow(c.requested, color);
    ASSERT_TRUE(shadow) << c.requested;
    ASSERT_EQ(shadow->Width(), 23 + 2 * c.used);
    ASSERT_EQ(shadow->Height(), 17 + 2 * c.used);
    EXPECT_TRUE(shadow->Alpha());
    EXPECT_EQ(shadow->ImageType(), fmtBitmapPremultiplied);
    EXPECT_EQ(shadow->gdiToken(), 77u);
    int mismatches = 0;
    for (int i = 0; i < shadow->Height(); ++i) {
      for (int p = 0; p < shadow->Width(); ++p) {
        const std::uint8_t* got = shadow->BitsPointer() + (i * shadow->Width() + p) * 4;
        const Bgra want = tinted(BoxAlpha(image, c.used, p, i));
        mismatches += Bgra{got[0], got[1], got[2], got[3]} != want;
      }
    }
    EXPECT_EQ(mismatches, 0) << "depth " << c.requested;
  }
  image.gdiToken(0);
  c32bppDIB none;
  EXPECT_FALSE(none.CreateDropShadow(2, color));
}

TEST_F(EffectsTest, RenderDropShadowDrawsTheShadowAtItsOwnSize) {
  c32bppDIB image, host, none;
  ASSERT_TRUE(image.InitializeDIB(4, 3));
  FillImage(image, [](int x, int) { return Bgra{0, 0, 0, static_cast<std::uint8_t>(x * 80)}; });
  const auto shadow = image.CreateDropShadow(2, 0xFF);
  ASSERT_TRUE(host.InitializeDIB(20, 20));
  const platform::HDC dc = host.LoadDIBinDC(true);
  ASSERT_TRUE(image.RenderDropShadow_JIT(dc, 5, 6, 2, 0xFF));
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 5 && x < 5 + 8 && y >= 6 && y < 6 + 7;
      EXPECT_EQ(GetBgra(host, x, y), (inside ? GetBgra(*shadow, x - 5, y - 6) : Bgra{0, 0, 0, 0})) << x << "," << y;
    }
  }
  EXPECT_FALSE(none.RenderDropShadow_JIT(dc, 0, 0, 2, 0));
  host.LoadDIBinDC(false);
}

TEST_F(EffectsTest, CheckerBoardPaintsCutSquaresAndAnySizeTerminates) {
  const std::int32_t first = 0x0000FF;   // red
  const std::int32_t second = 0xFF0000;  // blue
  const Bgra red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  struct Case {
    std::int32_t cell;
    int width, height;
    int squareSize;  // the size the squares take (the whole image for sizes below 1)
  };
  const Case cases[] = {{8, 20, 20, 8}, {3, 7, 5, 3}, {1, 4, 3, 1}, {50, 6, 4, 50}, {0, 5, 5, 5}, {-3, 6, 2, 6}};
  for (const Case& c : cases) {
    c32bppDIB image;
    ASSERT_TRUE(image.InitializeDIB(c.width, c.height));
    ASSERT_TRUE(image.CreateCheckerBoard(c.cell, first, second));
    EXPECT_EQ(image.ImageType(), fmtCheckerBoard);
    EXPECT_FALSE(image.Alpha());
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool isFirst = (x / c.squareSize + y / c.squareSize) % 2 == 0;
        EXPECT_EQ(GetBgra(image, x, y), isFirst ? red : blue) << c.cell << " at " << x << "," << y;
      }
    }
  }
  // The 20 x 20 board of 8-pixel squares ends in squares 4 pixels wide: (16, 0) starts the
  // third, which is the first colour again, and (19, 19) is in the bottom-right one.
  c32bppDIB image, none;
  ASSERT_TRUE(image.InitializeDIB(20, 20));
  ASSERT_TRUE(image.CreateCheckerBoard(8, first, second));
  EXPECT_EQ(GetBgra(image, 15, 0), blue);
  EXPECT_EQ(GetBgra(image, 16, 0), red);
  EXPECT_EQ(GetBgra(image, 19, 19), red);
  EXPECT_EQ(GetBgra(image, 19, 8), blue);
  EXPECT_FALSE(none.CreateCheckerBoard(8, first, second));
}

TEST_F(EffectsTest, EffectsOnADCSelectedImageLeaveTheSelection) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(6, 6));
  SetBgra(image, 2, 2, {0, 0, 255, 255});
  const platform::HDC dc = image.LoadDIBinDC(true);
  EXPECT_TRUE(image.MakeGrayScale(1));
  EXPECT_TRUE(image.MakeImageInverse());
  EXPECT_TRUE(image.MakeTransparent(0));
  EXPECT_TRUE(image.CreateDropShadow(4, 0));
  EXPECT_TRUE(image.RenderDropShadow_JIT(dc, -4, -4, 4, 0, 50));
  EXPECT_TRUE(image.CreateCheckerBoard(2, 0, 0xFFFFFF));
  EXPECT_EQ(platform::GetCurrentObject(dc, platform::OBJ_BITMAP), image.Handle());
  image.LoadDIBinDC(false);
}

}  // namespace
}  // namespace velumor
