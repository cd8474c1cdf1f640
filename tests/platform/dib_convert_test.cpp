// DIB data of every form through CreateDIBitmap and back out with GetDIBits as 32-bpp rows.
#include <gtest/gtest.h>

#include <span>

#include <velumor/platform/dib_convert.h>
#include <velumor/platform/gdi.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"

namespace velumor::platform {
namespace {

using testing::Bytes;
using testing::DibLayout;
using testing::Rgb;

// Pixels as 0x00RRGGBB plus the fourth byte in the top byte, top row first.
std::vector<std::uint32_t> Convert(const DibLayout& layout) {
  const Bytes info = testing::DibInfo(layout);
  const HBITMAP bitmap = CreateDIBitmap(0, info, CBM_INIT, layout.rows, DIB_RGB_COLORS);
  if (bitmap == 0) return {};
  BITMAPINFO out{};
  GetDIBits(0, bitmap, 0, 0, nullptr, &out, DIB_RGB_COLORS);
  const std::int32_t w = out.bmiHeader.biWidth, h = out.bmiHeader.biHeight;
  out.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> bottomUp(static_cast<std::size_t>(w * h));
  EXPECT_EQ(GetDIBits(0, bitmap, 0, static_cast<std::uint32_t>(h), bottomUp.data(), &out, DIB_RGB_COLORS), h);
  DeleteObject(bitmap);
  std::vector<std::uint32_t> topFirst;
  for (std::int32_t y = h - 1; y >= 0; --y) {
    topFirst.insert(topFirst.end(), bottomUp.begin() + y * w, bottomUp.begin() + (y + 1) * w);
  }
  return topFirst;
}

std::uint32_t Px(Rgb c) { return (std::uint32_t{c.r} << 16) | (c.g << 8) | c.b; }

const std::vector<Rgb> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                   {9, 8, 7}, {10, 20, 30}, {40, 50, 60}, {70, 80, 90},
                                   {1, 1, 1}, {2, 2, 2},     {3, 3, 3},    {4, 4, 4},
                                   {5, 5, 5}, {6, 6, 6},     {7, 7, 7},    {200, 100, 50}};

TEST(DibConvert, PaletteDepthsExpandThroughTheirPalette) {
  testing::HandleSnapshot snapshot;
  // 1 bpp: 8 pixels 1,0,1,1,0,0,0,1 in one byte, two rows.
  DibLayout one{.width = 8, .height = 2, .bitCount = 1, .palette = {kPalette[0], kPalette[15]},
              .rows = {0x0F, 0, 0, 0, 0xB1, 0, 0, 0}};
  const auto p1 = Convert(one);
  ASSERT_EQ(p1.size(), 16u);
  const int topBits[] = {1, 0, 1, 1, 0, 0, 0, 1};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(p1[x], topBits[x] ? Px(kPalette[15]) : 0u) << x;
    EXPECT_EQ(p1[8 + x], x >= 4 ? Px(kPalette[15]) : 0u) << x;  // bottom row 0x0F
  }
  // 4 bpp: high nibble first; 3 pixels leave half a byte of padding.
  DibLayout four{.width = 3, .height = 1, .bitCount = 4, .palette = kPalette, .rows = {0x5F, 0x30, 0, 0}};
  EXPECT_EQ(Convert(four), (std::vector<std::uint32_t>{Px(kPalette[5]), Px(kPalette[15]), Px(kPalette[3])}));
  // 8 bpp with a short colour table: indices past it read as black.
  DibLayout eight{.width = 3, .height = 1, .bitCount = 8, .palette = {kPalette[1], kPalette[2]},
                .rows = {1, 0, 7, 0}, .colorsUsed = 2};
  EXPECT_EQ(Convert(eight), (std::vector<std::uint32_t>{Px(kPalette[2]), Px(kPalette[1]), 0u}));
  // Core header: RGBTRIPLE palette and 16-bit sizes.
  DibLayout core{.width = 2, .height = 1, .bitCount = 1, .headerSize = 12,
               .palette = {kPalette[6], kPalette[7]}, .rows = {0x40, 0, 0, 0}};
  EXPECT_EQ(Convert(core), (std::vector<std::uint32_t>{Px(kPalette[6]), Px(kPalette[7])}));
  snapshot.ExpectUnchanged();
}

TEST(DibConvert, DirectColourDepths) {
  // 24 bpp: B, G, R with rows padded to 4 bytes; the fourth byte comes out 0.
  DibLayout rgb{.width = 1, .height = 2, .bitCount = 24, .rows = {1, 2, 3, 0, 4, 5, 6, 0}};
  EXPECT_EQ(Convert(rgb), (std::vector<std::uint32_t>{0x060504u, 0x030201u}));
  // 16 bpp without masks is 5-5-5; each 5-bit value v scales to round(v * 255 / 31).
  DibLayout five{.width = 2, .height = 1, .bitCount = 16, .rows = {0x1F, 0x7C, 0x21, 0x04}};
  const std::uint32_t v1 = (1 * 255 + 15) / 31;
  EXPECT_EQ(Convert(five), (std::vector<std::uint32_t>{0xFF00FFu, (v1 << 16) | (v1 << 8) | v1}));
  // 16 bpp bit fields 5-6-5 after a 40-byte header.
  DibLayout six{.width = 1, .height = 1, .bitCount = 16, .compression = BI_BITFIELDS,
              .masks = {0xF800, 0x07E0, 0x001F}, .rows = {0xE0, 0x07, 0, 0}};
  EXPECT_EQ(Convert(six), (std::vector<std::uint32_t>{0x00FF00u}));
  // 32 bpp uncompressed keeps its fourth byte.
  DibLayout full{.width = 1, .height = 1, .bitCount = 32, .rows = {1, 2, 3, 77}};
  EXPECT_EQ(Convert(full), (std::vector<std::uint32_t>{0x4D030201u}));
  // 32 bpp bit fields in a v5 header, with alpha in the low byte.
  DibLayout v5{.width = 1, .height = 1, .bitCount = 32, .compression = BI_BITFIELDS, .headerSize = 124,
             .masks = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}, .rows = {0x80, 0x30, 0x20, 0x10}};
  EXPECT_EQ(Convert(v5), (std::vector<std::uint32_t>{0x80102030u}));
  // v4 header, bit fields taken from inside the header.
  DibLayout v4{.width = 1, .height = 1, .bitCount = 32, .compression = BI_BITFIELDS, .headerSize = 108,
             .masks = {0x000000FFu, 0x0000FF00u, 0x00FF0000u}, .rows = {0x11, 0x22, 0x33, 0x44}};
  EXPECT_EQ(Convert(v4), (std::vector<std::uint32_t>{0x00112233u}));
}

TEST(DibConvert, TopDownAndBottomUpGiveTheSameRows) {
  const std::vector<std::vector<std::uint32_t>> picture = {{0x01020304, 0x05060708}, {0x090A0B0C, 0x0D0E0F10}};
  DibLayout up{.width = 2, .height = 2, .rows = testing::Rows32(picture, false)};
  DibLayout down{.width = 2, .height = -2, .rows = testing::Rows32(picture, true)};
  const auto a = Convert(up);
  EXPECT_EQ(a, (std::vector<std::uint32_t>{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}));
  EXPECT_EQ(Convert(down), a);
}

TEST(DibConvert, RunLengthEncodings) {
  // RLE8 on 4 x 3, bottom row first: a run of 3, end of line; a delta to (2, 2); a literal of 2.
  DibLayout rle8{.width = 4, .height = 3, .bitCount = 8, .compression = BI_RLE8, .palette = kPalette,
               .rows = {3, 1, 0, 0, 0, 2, 2, 1, 0, 3, 5, 6, 7, 0, 0, 1}, .colorsUsed = 16};
  const std::uint32_t r = Px(kPalette[1]);
  // Row 0 (bottom): 1 1 1 _; row 1 empty; after the delta x=2,y=2: literal 5 6 7 clipped at x=4.
  EXPECT_EQ(Convert(rle8), (std::vector<std::uint32_t>{0, 0, Px(kPalette[5]), Px(kPalette[6]),  // top
                                                       0, 0, 0, 0, r, r, r, 0}));
  // RLE4: a run alternates the two nibbles; an odd literal is padded to a 16-bit boundary.
  DibLayout rle4{.width = 5, .height = 2, .bitCount = 4, .compression = BI_RLE4, .palette = kPalette,
               .rows = {5, 0x12, 0, 0, 0, 3, 0xF4, 0x50, 0, 1}};
  const std::uint32_t a = Px(kPalette[1]), b = Px(kPalette[2]);
  EXPECT_EQ(Convert(rle4), (std::vector<std::uint32_t>{Px(kPalette[15]), Px(kPalette[4]), Px(kPalette[5]), 0, 0,
                                                       a, b, a, b, a}));
  // Data that stops early leaves the rest black instead of failing.
  DibLayout cut{.width = 2, .height = 2, .bitCount = 8, .compression = BI_RLE8, .palette = kPalette, .rows = {1, 3}, .colorsUsed = 16};
  EXPECT_EQ(Convert(cut), (std::vector<std::uint32_t>{0, 0, Px(kPalette[3]), 0}));
}

TEST(DibConvert, RejectsWhatCannotBeRead) {
  testing::HandleSnapshot snapshot;
  const auto fails = [](const DibLayout& layout) {
    const Bytes info = testing::DibInfo(layout);
    return CreateDIBitmap(0, info, CBM_INIT, layout.rows, DIB_RGB_COLORS) == 0;
  };
  EXPECT_TRUE(fails({.width = 2, .height = 2, .bitCount = 32, .rows = Bytes(15)}));  // one byte short
  EXPECT_TRUE(fails({.width = 1, .height = 1, .bitCount = 2, .rows = Bytes(4)}));
  EXPECT_TRUE(fails({.width = 0, .height = 1, .bitCount = 32, .rows = Bytes(4)}));
  EXPECT_TRUE(fails({.width = 1, .height = 0, .bitCount = 32, .rows = Bytes(4)}));
  EXPECT_TRUE(fails({.width = 1, .height = 1, .bitCount = 24, .compression = BI_RLE8, .rows = Bytes(4)}));
  EXPECT_TRUE(fails({.width = 1, .height = -1, .bitCount = 8, .compression = BI_RLE8, .palette = kPalette,
                     .rows = {0, 1}}));  // compressed rows are always bottom-up
  EXPECT_TRUE(fails({.width = 1, .height = 1, .bitCount = 32, .headerSize = 64, .rows = Bytes(4)}));
  EXPECT_TRUE(fails({.width = 1 << 14, .height = 1 << 13, .bitCount = 8, .compression = BI_RLE8,
                     .palette = kPalette, .rows = {0, 1}, .colorsUsed = 16}));  // beyond the pixel cap
  // A colour table cut short.
  Bytes info = testing::DibInfo({.width = 1, .height = 1, .bitCount = 8, .palette = kPalette});
  info.resize(40 + 4 * 15);
  EXPECT_EQ(CreateDIBitmap(0, info, CBM_INIT, Bytes(4), DIB_RGB_COLORS), 0u);
  EXPECT_EQ(CreateDIBitmap(0, std::span(info).first(20), CBM_INIT, Bytes(4), DIB_RGB_COLORS), 0u);
  snapshot.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor::platform
