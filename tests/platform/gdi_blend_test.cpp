// Compositing primitives: AlphaBlend, stretching modes, BitBlt and SetDIBitsToDevice.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <velumor/platform/gdi.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "tests/support/leak_check.h"

namespace velumor::platform {
namespace {

using Px = std::array<std::uint8_t, 4>;

// A DIB section selected into its own memory DC, released on destruction.
class Canvas {
 public:
  // The sign of biHeight picks the row order: positive stores the bottom row first, negative the
  // top row first. The bitmap is selected at once, so dc() can be used as a source or a target
  // straight away.
  Canvas(int width, int height, int bits = 32, bool bottomUp = true) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, bottomUp ? height : -height, 1,
                      static_cast<std::uint16_t>(bits), BI_RGB, 0, 0, 0, 0, 0};
    void* pixels = nullptr;
    bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &pixels);
    dc_ = CreateCompatibleDC(0);
    previous_ = SelectObject(dc_, bitmap_);
    // From here on bits_ counts bytes per pixel, not bits: 4 for a 32-bit canvas, 3 for a 24-bit
    // one.
    bits_ = bits / 8;
  }
  ~Canvas() {
    // DeleteObject refuses a bitmap that a DC still holds, so the first object goes back in before
    // the DC and then the bitmap are deleted. Another order could leave a live handle behind and
    // upset the handle snapshots.
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  // RowFromTop hides the memory order, so y counts down from the top for either kind of canvas. x
  // and y must lie inside the bitmap, as nothing is checked here.
  std::uint8_t* At(int x, int y) const { return FindBitmap(bitmap_)->RowFromTop(y) + x * bits_; }
  // On a 24-bit canvas three bytes are copied and the fourth stays 0, which is why expectations
  // for such targets end in 0.
  Px Get(int x, int y) const {
    Px p{0, 0, 0, 0};
    std::copy_n(At(x, y), bits_, p.begin());
    return p;
  }
  void Set(int x, int y, Px p) { std::copy_n(p.begin(), bits_, At(x, y)); }
  template <class F>
  void Fill(F f) {
    const Bitmap* b = FindBitmap(bitmap_);
    for (int y = 0; y < b->height; ++y) {
      for (int x = 0; x < b->width; ++x) Set(x, y, f(x, y));
    }
  }

 private:
  HBITMAP bitmap_ = 0;
  HDC dc_ = 0;
  HGDIOBJ previous_ = 0;
  int bits_ = 4;
};

// Premultiplied source-over with constant alpha ca, in exact arithmetic; the result may differ
// by one step because the source and the kept destination are each rounded to a byte.
double Over(int d, int s, int sa, int ca) { return s * ca / 255.0 + d * (1.0 - sa * ca / 255.0 / 255.0); }

// A worked case: with ca 200, source byte 100, source alpha 128 and destination 60, the source
// gives 100 * 200 / 255 = 78.4 and the destination keeps 60 * (1 - 0.394) = 36.4, so a result near
// 114.8 is expected. The alpha byte goes through the same formula as the colours.
TEST(AlphaBlend, BlendsEveryByteOfA32BitTargetByTheSourceOverRule) {
  velumor::testing::HandleSnapshot before;
  const Px sources[] = {{0, 0, 0, 0}, {10, 20, 30, 40}, {100, 50, 0, 128}, {255, 200, 100, 255}};
  for (int ca : {255, 200, 1}) {
    for (const Px& s : sources) {
      Canvas source(1, 1), target(1, 1);
      source.Set(0, 0, s);
      const Px d{60, 120, 180, 220};
      target.Set(0, 0, d);
      ASSERT_TRUE(AlphaBlend(target.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 1, 1,
                             {AC_SRC_OVER, 0, static_cast<std::uint8_t>(ca), AC_SRC_ALPHA}));
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(target.Get(0, 0)[i], Over(d[i], s[i], s[3], ca), 1.0) << ca << " byte " << i;
      }
      // Without AC_SRC_ALPHA the source counts as opaque.
      target.Set(0, 0, d);
      ASSERT_TRUE(AlphaBlend(target.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 1, 1,
                             {AC_SRC_OVER, 0, static_cast<std::uint8_t>(ca), 0}));
      // The fourth byte becomes 255 as well, so the target's alpha is expected to blend towards
      // 255 whatever alpha the source pixel stores.
      const Px opaque{s[0], s[1], s[2], 255};
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(target.Get(0, 0)[i], Over(d[i], opaque[i], 255, ca), 1.0) << ca << " byte " << i;
      }
    }
  }
  // The canvases belong to the loop body, so each has given back its handles by the time the
  // snapshot is compared.
  before.ExpectUnchanged();
}

TEST(AlphaBlend, ClipsTheDestinationAndRefusesBadSourceRectangles) {
  Canvas source(2, 2), target(3, 3), onto24(3, 3, 24);
  source.Fill([](int x, int y) { return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 255}; });
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_TRUE(AlphaBlend(target.dc(), 2, -1, 2, 2, source.dc(), 0, 0, 2, 2, blend));
  // The block at (2, -1) overlaps the 3 x 3 target in one pixel. Target (2, 0) lies one row below
  // the block's top left corner, so it takes source pixel (0, 1).
  EXPECT_EQ(target.Get(2, 0), (Px{0, 1, 9, 255}));
  EXPECT_EQ(target.Get(1, 0), (Px{0, 0, 0, 0}));
  // Only the destination is clipped. A source rectangle from column 1 with width 2 needs column 2,
  // which a source two pixels wide lacks, so the whole call fails.
  EXPECT_FALSE(AlphaBlend(target.dc(), 0, 0, 2, 2, source.dc(), 1, 0, 2, 2, blend)) << "source beyond its pixels";
  EXPECT_FALSE(AlphaBlend(target.dc(), 0, 0, 2, 2, source.dc(), -1, 0, 2, 2, blend));
  EXPECT_FALSE(AlphaBlend(target.dc(), 0, 0, 0, 2, source.dc(), 0, 0, 2, 2, blend));
  EXPECT_FALSE(AlphaBlend(target.dc(), 0, 0, -2, 2, source.dc(), 0, 0, 2, 2, blend)) << "no mirroring";
  EXPECT_FALSE(AlphaBlend(target.dc(), 0, 0, 2, 2, 0, 0, 0, 2, 2, blend));
  // The first member is the blend operation, and 1 is not AC_SRC_OVER.
  EXPECT_FALSE(AlphaBlend(target.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 2, 2, {1, 0, 255, 0}));
  EXPECT_TRUE(AlphaBlend(onto24.dc(), 1, 1, 2, 2, source.dc(), 0, 0, 2, 2, blend));
  EXPECT_EQ(onto24.Get(2, 2), (Px{1, 1, 9, 0})) << "a 24-bit target takes the colour bytes";
}

TEST(AlphaBlend, StretchesByNearestPixelOrHalftoneFilter) {
  Canvas source(2, 1);
  source.Set(0, 0, {0, 0, 0, 255});
  source.Set(1, 0, {240, 240, 240, 255});
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  Canvas nearest(8, 2);
  // SetStretchBltMode returns the mode it replaces, so this also shows that a new DC starts in
  // BLACKONWHITE.
  EXPECT_EQ(SetStretchBltMode(nearest.dc(), COLORONCOLOR), BLACKONWHITE);
  ASSERT_TRUE(AlphaBlend(nearest.dc(), 0, 0, 8, 2, source.dc(), 0, 0, 2, 1, blend));
  // Two source pixels stretched over eight columns cover four each, so the step falls between
  // columns 3 and 4. Row 1 is read to show that the single source row fills both target rows.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(nearest.Get(x, 1)[0], x < 4 ? 0 : 240) << x;

  Canvas halftone(8, 2);
  EXPECT_EQ(SetStretchBltMode(halftone.dc(), HALFTONE), BLACKONWHITE);
  EXPECT_EQ(GetStretchBltMode(halftone.dc()), HALFTONE);
  ASSERT_TRUE(AlphaBlend(halftone.dc(), 0, 0, 8, 2, source.dc(), 0, 0, 2, 1, blend));
  EXPECT_EQ(halftone.Get(0, 0)[0], 0) << "edges repeat the outermost pixels";
  EXPECT_EQ(halftone.Get(7, 0)[0], 240);
  // The ends are fixed exactly, but between them only a rise without dips is required, so the
  // filter's intermediate values are not pinned down.
  for (int x = 1; x < 8; ++x) EXPECT_GE(halftone.Get(x, 0)[0], halftone.Get(x - 1, 0)[0]);
  EXPECT_GT(halftone.Get(4, 0)[0], 0);
  EXPECT_LT(halftone.Get(3, 0)[0], 240);
  EXPECT_EQ(halftone.Get(3, 0)[3], 255);

  // Shrinking with halftone averages what each destination pixel covers.
  Canvas stripes(8, 1), shrunk(2, 1);
  stripes.Fill([](int x, int) { return x % 2 ? Px{200, 200, 200, 255} : Px{0, 0, 0, 255}; });
  SetStretchBltMode(shrunk.dc(), HALFTONE);
  ASSERT_TRUE(AlphaBlend(shrunk.dc(), 0, 0, 2, 1, stripes.dc(), 0, 0, 8, 1, blend));
  // Each target pixel covers four stripes, here 0, 200, 0 and 200, whose mean is 100.
  EXPECT_NEAR(shrunk.Get(0, 0)[0], 100, 2);
  EXPECT_EQ(SetStretchBltMode(shrunk.dc(), 0), 0) << "unknown mode";
}

TEST(BitBlt, CopiesBetweenDepthsAndKeepsTheTargetsAlpha) {
  Canvas rgba(3, 2), rgb(3, 2, 24), back(3, 2);
  rgba.Fill([](int x, int y) { return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 99}; });
  back.Fill([](int, int) { return Px{0, 0, 0, 44}; });
  ASSERT_TRUE(BitBlt(rgb.dc(), 0, 0, 3, 2, rgba.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(rgb.Get(2, 1), (Px{2, 1, 7, 0}));
  // The 5 x 5 request is larger than both bitmaps. Clipping to the target leaves columns 1 and 2
  // and rows 0 and 1, which read source columns 0 and 1, so the call succeeds.
  ASSERT_TRUE(BitBlt(back.dc(), 1, 0, 5, 5, rgb.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(back.Get(1, 1), (Px{0, 1, 7, 44}));
  EXPECT_EQ(back.Get(2, 0), (Px{1, 0, 7, 44}));
  EXPECT_EQ(back.Get(0, 0), (Px{0, 0, 0, 44}));
  // This raster operation differs from SRCCOPY and is refused.
  EXPECT_FALSE(BitBlt(back.dc(), 0, 0, 1, 1, rgb.dc(), 0, 0, 0x00EE0086));
}

TEST(SetDIBitsToDevice, WritesBottomUpAndTopDownBlocksTheRightWayUp) {
  Canvas target(2, 2);
  // Two rows of 24-bit pixels, rows padded to 8 bytes.
  const std::vector<std::uint8_t> rows{1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0};
  for (bool bottomUp : {true, false}) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, bottomUp ? 2 : -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // Refilling with alpha 50 before each pass clears the previous pixels and shows that 24-bit
    // data leaves the target's fourth byte alone.
    target.Fill([](int, int) { return Px{0, 0, 0, 50}; });
    EXPECT_EQ(SetDIBitsToDevice(target.dc(), 0, 0, 2, 2, 0, 0, 0, 2, rows.data(), &info, DIB_RGB_COLORS), 2);
    // Bottom-up data starts with the bottom row, so the second row in memory, 3 and 4, lands on
    // top. Top-down data puts the first row, 1 and 2, there.
    const int top = bottomUp ? 3 : 1;
    EXPECT_EQ(target.Get(0, 0), (Px{static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(top),
                                    static_cast<std::uint8_t>(top), 50}));
    EXPECT_EQ(target.Get(1, 1)[0], bottomUp ? 2 : 4);
  }
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // The result counts rows written: a 2 x 2 block placed at (1, 1) has one row left inside the 2 x
  // 2 target.
  EXPECT_EQ(SetDIBitsToDevice(target.dc(), 1, 1, 2, 2, 0, 0, 0, 2, rows.data(), &info, DIB_RGB_COLORS), 1)
      << "only the row inside the target";
  EXPECT_EQ(SetDIBitsToDevice(target.dc(), 0, 0, 2, 2, 0, 0, 0, 2, nullptr, &info, DIB_RGB_COLORS), 0);
}

}  // namespace
}  // namespace velumor::platform
