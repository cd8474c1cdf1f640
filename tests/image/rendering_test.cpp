// Render and its software engine. Expected pixels are computed here from the blending,
// resampling and grayscale formulas, not taken from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include <velumor/image/c32bppDIB.h>
#include <velumor/image/grayscale.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/gdiplus_graphics.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::FillImage;
using testing::GetBgra;
using testing::HandleSnapshot;
using testing::SetBgra;

// The three ways Render can draw. The tests steer it through the image's switches, since the
// engine is not an argument of Render.
enum class Engine { AlphaBlend, Bridge, Software };
const char* Name(Engine e) {
  return e == Engine::AlphaBlend ? "alpha-blend" : e == Engine::Bridge ? "graphics bridge" : "software";
}

// Switches capabilities off until the wanted engine is the one Render picks.
void UseEngine(c32bppDIB& image, Engine engine) {
  // Render prefers the alpha-blend service, then the bridge, then software. For AlphaBlend the
  // bridge stays enabled, so a request that the service cannot meet, such as mirroring, may land
  // there.
  image.isAlphaBlendFriendly(engine == Engine::AlphaBlend);
  image.isGDIplusEnabled(engine != Engine::Software);
}

// The software blender's formula for one byte (c: destination, s: source byte, sa: source alpha).
int BlendByte(int c, int s, int sa, int op) {
  // A transparent source byte never alters the destination, at any opacity.
  if (sa == 0) return c;
  int v;
  if (op == 255) {
    if (sa == 255) return s;
    // At full opacity only the destination's share is divided. With c 200, s 64 and sa 128 this is
    // 200 * 127 / 255 = 99, plus 64, giving 163.
    v = c * (255 - sa) / 255 + s;
  } else {
    // With a fade, the source alpha is scaled first, then both shares are added before one
    // division. White under opaque black at opacity byte 127 gives inv 128 and a result of 128.
    // Dividing the shares separately would truncate twice and could differ by one.
    const int inv = 255 - (sa * op) / 255;
    v = (c * inv + s * op) / 255;
  }
  // A sum above 255 can arise only from source bytes that exceed their alpha. The destination byte
  // is then kept, neither capped nor wrapped: 250 under 250 at alpha 10 sums to 490 and stays 250.
  return v > 255 ? c : v;
}

// Alpha goes through the same formula as the colours, with the source alpha as its source byte.
// Without withAlphaByte the destination's fourth byte is returned as it was, as for a plain device
// context.
Bgra BlendPixel(Bgra d, Bgra s, int op, bool withAlphaByte = true) {
  Bgra out = d;
  for (int i = 0; i < (withAlphaByte ? 4 : 3); ++i) out[i] = static_cast<std::uint8_t>(BlendByte(d[i], s[i], s[3], op));
  return out;
}

std::uint8_t GrayOf(Bgra p, std::int32_t formula) {
  float wR, wG, wB;
  GrayScaleWeights(formula, wR, wG, wB);
  // The order of the additions is part of the expectation: single-precision sums can round
  // differently when regrouped.
  const float sum = (p[0] * wB + p[1] * wG) + p[2] * wR;
  // The sum is scaled by 255, rounded to an integer and then divided with truncation. Blue 255
  // under formula 0 gives about 29.07, then 7413, and finally 29. Rounding the sum directly would
  // give other values just below a whole number.
  return static_cast<std::uint8_t>(static_cast<int>(std::nearbyint(sum * 255.0f)) / 255);
}

// Truncates as it scales, so no colour byte can exceed its alpha: 200 at alpha 100 is stored as
// 78.
Bgra Premultiplied(int b, int g, int r, int a) {
  return {static_cast<std::uint8_t>(b * a / 255), static_cast<std::uint8_t>(g * a / 255),
          static_cast<std::uint8_t>(r * a / 255), static_cast<std::uint8_t>(a)};
}

// A picture with opaque, transparent and translucent pixels and distinct colours.
Bgra Sprite(int x, int y) {
  // The test for transparency comes first and wins where both divisors fit. Pixel (0, 0) is
  // transparent, (0, 1) has 91 and is opaque, and (1, 0) gets alpha 53.
  const int a = (x * 37 + y * 91) % 5 == 0 ? 0 : (x * 37 + y * 91) % 7 == 0 ? 255 : (x * 53 + y * 29) % 256;
  return Premultiplied((x * 41) % 256, (y * 67) % 256, (x * y * 13 + 90) % 256, a);
}

// Opaque, with blue depending on x and green on y, so a pixel that was left alone or shifted can
// be recognised by its position.
Bgra Backdrop(int x, int y) { return {static_cast<std::uint8_t>(40 + x * 3), static_cast<std::uint8_t>(200 - y * 2), 128, 255}; }

// Wraps each test in two leak checks, one for handles and one for graphics bridge objects.
// TearDown runs after the test body's local images are destroyed, so whatever still counts there
// has leaked.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { objects_ = platform::LiveGdiplusObjectCount(); }
  void TearDown() override {
    handles_.ExpectUnchanged();
    EXPECT_EQ(platform::LiveGdiplusObjectCount(), objects_) << "graphics bridge objects left alive";
  }

  // Renders source into a fresh backdrop image through the engine, with destHostDIB given.
  static void RenderOnto(c32bppDIB& source, c32bppDIB& target, Engine engine, std::int32_t destX, std::int32_t destY,
                         std::int32_t destWidth, std::int32_t destHeight, std::int32_t opacity = 100,
                         std::int32_t gray = -1, bool halfTone = false) {
    // The engine is chosen anew on each call, so one source can be drawn through all three in a
    // loop. The switches stay set on the source afterwards.
    UseEngine(source, engine);
    const platform::HDC dc = target.LoadDIBinDC(true);
    // EXPECT lets the target be deselected even when drawing fails. Opacity 100 and gray -1 are
    // the neutral defaults: no fade and no grayscale.
    EXPECT_TRUE(source.Render(dc, destX, destY, destWidth, destHeight, 0, 0, 0, 0, opacity, true, halfTone, &target, gray))
        << Name(engine);
    target.LoadDIBinDC(false);
  }

  // Built together with the fixture, before the test body creates any image.
  HandleSnapshot handles_;
  std::size_t objects_ = 0;
};

TEST(GrayScaleWeights, TableRowsAndFallbacks) {
  struct Row {
    std::int32_t code;
    float r, g, b;
  };
  // Code -1 means no weighting and gives three ones. Codes outside the table, here 8, 100 and -2,
  // fall back to the weights of code 0.
  const Row rows[] = {{0, 0.299f, 0.587f, 0.114f}, {1, 0.213f, 0.715f, 0.072f}, {2, 0.333f, 0.334f, 0.333f},
                      {3, 0.8f, 0.1f, 0.1f},       {4, 0.1f, 0.8f, 0.1f},       {5, 0.1f, 0.1f, 0.8f},
                      {6, 0.45f, 0.45f, 0.1f},     {7, 0.1f, 0.45f, 0.45f},     {-1, 1, 1, 1},
                      {8, 0.299f, 0.587f, 0.114f}, {100, 0.299f, 0.587f, 0.114f}, {-2, 0.299f, 0.587f, 0.114f}};
  for (const Row& row : rows) {
    float r = 0, g = 0, b = 0;
    GrayScaleWeights(row.code, r, g, b);
    EXPECT_EQ(r, row.r) << row.code;
    EXPECT_EQ(g, row.g) << row.code;
    EXPECT_EQ(b, row.b) << row.code;
    // The weights of a real formula sum to one, so white stays white; the -1 row sums to three and
    // is left out.
    if (row.code != -1) {
      EXPECT_NEAR(r + g + b, 1.0f, 1e-6f) << row.code;
    }
  }
}

TEST(ScaleImage, ModesFitStretchAndKeep) {
  c32bppDIB wide, small;
  ASSERT_TRUE(wide.InitializeDIB(200, 50));
  ASSERT_TRUE(small.InitializeDIB(20, 10));
  struct Case {
    const c32bppDIB* image;
    std::int32_t mode, width, height;
  };
  // Fitting uses the smaller of the two ratios for both sides. For 200 x 50 in a 100 x 100 box
  // these are 0.5 and 2, giving 100 x 25. For 20 x 10 they are 5 and 10, giving 100 x 50, unless
  // only shrinking is allowed. An unknown mode such as -5 keeps the size.
  const Case cases[] = {{&wide, c32bppDIB::scaleFit, 100, 25},    {&wide, c32bppDIB::scaleFitShrinkOnly, 100, 25},
                        {&small, c32bppDIB::scaleFit, 100, 50},   {&small, c32bppDIB::scaleFitShrinkOnly, 20, 10},
                        {&small, c32bppDIB::scaleStretch, 100, 100}, {&small, c32bppDIB::scaleActual, 20, 10},
                        {&small, -5, 20, 10}};
  for (const Case& c : cases) {
    std::int32_t w = -1, h = -1;
    c.image->ScaleImage(100, 100, w, h, c.mode);
    EXPECT_EQ(w, c.width) << c.mode;
    EXPECT_EQ(h, c.height) << c.mode;
  }
  // One ratio above 1 and one below: the smaller wins even when shrinking only.
  std::int32_t w = 0, h = 0;
  // The ratios are 0.5 and 100; the default mode must follow the smaller one and not refuse to
  // scale because the other is above one.
  small.ScaleImage(10, 1000, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 5);
  // A ratio of 1/3 is rounded to single precision before the product is floored.
  c32bppDIB three;
  ASSERT_TRUE(three.InitializeDIB(3, 300));
  three.ScaleImage(1, 1000, w, h, c32bppDIB::scaleFit);
  // In single precision 1/3 lies slightly above the true value, so the products floor to 1 and
  // 100, not to 0 and 99.
  EXPECT_EQ(w, static_cast<std::int32_t>(std::floor(static_cast<double>(static_cast<float>(1.0 / 3)) * 3)));
  EXPECT_EQ(h, static_cast<std::int32_t>(std::floor(static_cast<double>(static_cast<float>(1.0 / 3)) * 300)));
  // A box at the end of the range rounds past it in single precision: the size stays a Long.
  c32bppDIB one;
  ASSERT_TRUE(one.InitializeDIB(1, 1));
  // INT32_MAX becomes 2147483648 in single precision, one more than the result type can hold, so
  // the size has to be capped before it is converted.
  one.ScaleImage(INT32_MAX, INT32_MAX, w, h, c32bppDIB::scaleFit);
  EXPECT_EQ(w, INT32_MAX);
  EXPECT_EQ(h, INT32_MAX);
  c32bppDIB none;
  w = h = 7;
  // An image without a size leaves both outputs alone, so callers must not rely on them being set.
  none.ScaleImage(100, 100, w, h);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 7);
}

// Separates failure from having nothing to do. An image without bits, a zero DC and negative
// source sizes return false, whereas opacity 0 succeeds without touching a pixel.
TEST_F(RenderTest, RejectsBadArgumentsAndOpacityZeroDrawsNothing) {
  c32bppDIB source, target, empty;
  ASSERT_TRUE(source.InitializeDIB(2, 2));
  FillImage(source, [](int, int) { return Bgra{1, 2, 3, 255}; });
  ASSERT_TRUE(target.InitializeDIB(2, 2));
  const platform::HDC dc = target.LoadDIBinDC(true);
  EXPECT_FALSE(empty.Render(dc));
  EXPECT_FALSE(source.Render(0));
  EXPECT_FALSE(source.Render(dc, 0, 0, 0, 0, 0, 0, -1, 0));
  EXPECT_FALSE(source.Render(dc, 0, 0, 0, 0, 0, 0, 0, -1));
  for (Engine engine : {Engine::AlphaBlend, Engine::Bridge, Engine::Software}) {
    UseEngine(source, engine);
    EXPECT_TRUE(source.Render(dc, 0, 0, 0, 0, 0, 0, 0, 0, 0, true, true, &target)) << Name(engine);
    EXPECT_EQ(GetBgra(target, 0, 0), (Bgra{0, 0, 0, 0})) << Name(engine);
    // A source rectangle that starts beyond the image has nothing to draw.
    EXPECT_FALSE(source.Render(dc, 0, 0, 0, 0, 2, 0, 0, 0, 100, true, true, &target)) << Name(engine);
  }
  target.LoadDIBinDC(false);
}

// Multiples of 100 other than 0 mean fully opaque, 150 counts as 50, and the sign is dropped. -30
// becomes 30 percent, or byte 76, which leaves 255 * 179 / 255 = 179 of the white.
TEST_F(RenderTest, OpacityWrapsModulo100) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(1, 1));
  SetBgra(source, 0, 0, {0, 0, 0, 255});
  struct Case {
    std::int32_t opacity;
    int expected;  // white under opaque black
  };
  // 50 % is byte 127: (255 * (255 - 127) + 0) / 255 = 128.
  const Case cases[] = {{100, 0}, {200, 0}, {-100, 0}, {150, 128}, {50, 128}, {-30, BlendByte(255, 0, 255, 30 * 255 / 100)}};
  for (const Case& c : cases) {
    c32bppDIB target;
    ASSERT_TRUE(target.InitializeDIB(1, 1));
    // A white target under a black source makes the blue byte read directly as the share that the
    // destination keeps.
    SetBgra(target, 0, 0, {255, 255, 255, 255});
    RenderOnto(source, target, Engine::Software, 0, 0, 0, 0, c.opacity);
    EXPECT_EQ(GetBgra(target, 0, 0)[0], c.expected) << c.opacity;
  }
}

TEST_F(RenderTest, SoftwareBlendFollowsThePremultipliedFormulas) {
  struct Case {
    Bgra source, dest;
    std::int32_t opacity;  // percent
  };
  const Case cases[] = {
      {{64, 64, 64, 128}, {200, 200, 200, 200}, 100},  // 200 * 127 / 255 + 64 = 163
      {{10, 20, 30, 255}, {200, 100, 50, 90}, 100},    // replaced
      {{10, 20, 30, 0}, {200, 100, 50, 90}, 100},      // untouched
      {{0, 0, 0, 255}, {255, 255, 255, 255}, 50},      // 128
      {{60, 0, 120, 120}, {9, 99, 199, 255}, 33},
      {{10, 20, 30, 0}, {200, 100, 50, 90}, 40},
      {{250, 250, 250, 10}, {250, 250, 250, 250}, 100},  // not premultiplied: overflowing bytes stay
  };
  for (const Case& c : cases) {
    c32bppDIB source, target;
    ASSERT_TRUE(source.InitializeDIB(1, 1));
    ASSERT_TRUE(target.InitializeDIB(1, 1));
    SetBgra(source, 0, 0, c.source);
    SetBgra(target, 0, 0, c.dest);
    RenderOnto(source, target, Engine::Software, 0, 0, 0, 0, c.opacity);
    // The percentage turns into a byte by truncation, so 33 percent is 84 and 40 percent is 102.
    // The reference blend is given the byte, as its formula expects.
    EXPECT_EQ(GetBgra(target, 0, 0), BlendPixel(c.dest, c.source, c.opacity * 255 / 100)) << c.opacity;
  }
  // Pins the reference formula itself to a value worked out by hand, so a mistake in the helper
  // cannot go unseen.
  EXPECT_EQ(BlendByte(200, 64, 128, 255), 163);
}

// Wide rows take the blender's vector path; every byte must still match the formula, including
// sources that are not premultiplied and runs of fully opaque or fully transparent pixels.
TEST_F(RenderTest, SoftwareBlendIsExactAcrossWholeRows) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(256, 24));
  FillImage(source, [](int x, int y) {
    // Three alpha patterns take turns by row: a ramp from 0 to 255, runs of eight transparent then
    // eight opaque pixels, and a scattered mix. The runs offer groups that a vector path could
    // treat as a whole, while the mix denies it any.
    const int a = y % 3 == 0 ? x : y % 3 == 1 ? (x / 8 % 2 ? 255 : 0) : (x * 7 + y) % 256;
    // In most rows c is at most a, which keeps blue and the other channels within the alpha. Where
    // y % 4 is 3 that limit is dropped, so sums may pass 255 and the rule of keeping the
    // destination byte is used.
    const int c = y % 4 == 3 ? (x * 13 + y * 5) % 256 : (x * 13 + y * 5) % (a + 1);  // row 3: not premultiplied
    return Bgra{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c / 2), static_cast<std::uint8_t>(a - c / 3 > 0 ? a - c / 3 : 0),
                static_cast<std::uint8_t>(a)};
  });
  const auto backdrop = [](int x, int y) {
    // Alpha varies across the backdrop too, since the fourth byte is either blended or must be
    // kept, depending on whether a host image is passed.
    return Bgra{static_cast<std::uint8_t>(y * 10), static_cast<std::uint8_t>(255 - x), static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x / 2 + 1)};
  };
  UseEngine(source, Engine::Software);
  for (bool intoImage : {true, false}) {  // without destHostDIB a DC's alpha bytes are not colours
    for (std::int32_t opacity : {100, 61}) {
      c32bppDIB target;
      ASSERT_TRUE(target.InitializeDIB(260, 24));
      FillImage(target, backdrop);
      const platform::HDC dc = target.LoadDIBinDC(true);
      // Drawing at column 1 shifts the destination against the source by a pixel, and the target
      // is wider than the source. Columns 0 and 257 to 259 must keep the backdrop.
      ASSERT_TRUE(source.Render(dc, 1, 0, 0, 0, 0, 0, 0, 0, opacity, true, true, intoImage ? &target : nullptr));
      target.LoadDIBinDC(false);
      for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 260; ++x) {
          const Bgra expected = x >= 1 && x < 257 ? BlendPixel(backdrop(x, y), GetBgra(source, x - 1, y),
                                                               opacity * 255 / 100, intoImage)
                                                  : backdrop(x, y);
          // ASSERT stops at the first wrong byte, where a systematic error would otherwise print
          // thousands of failures.
          ASSERT_EQ(GetBgra(target, x, y), expected) << intoImage << " " << opacity << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(RenderTest, SoftwareGrayscaleConvertsBlendedPixelsOnly) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(3, 1));
  SetBgra(source, 0, 0, {30, 120, 220, 255});  // replaced: gray of the source
  SetBgra(source, 1, 0, {20, 40, 60, 100});    // blended: gray of the result
  SetBgra(source, 2, 0, {0, 0, 0, 0});         // transparent: keeps its colour
  // Formula 42 is not in the table and has to act like formula 0.
  for (std::int32_t formula : {0, 3, 7, 42}) {
    for (std::int32_t opacity : {100, 60}) {
      c32bppDIB target;
      ASSERT_TRUE(target.InitializeDIB(3, 1));
      FillImage(target, [](int, int) { return Bgra{90, 160, 10, 255}; });
      RenderOnto(source, target, Engine::Software, 0, 0, 0, 0, opacity, formula);
      const int op = opacity * 255 / 100;
      for (int x = 0; x < 2; ++x) {
        const Bgra blended = BlendPixel({90, 160, 10, 255}, GetBgra(source, x, 0), op);
        // Gray is computed from the blended pixel, including the destination's share, and not from
        // the source before blending. The blended alpha is kept next to the three equal colour
        // bytes.
        const std::uint8_t g = GrayOf(blended, formula);
        EXPECT_EQ(GetBgra(target, x, 0), (Bgra{g, g, g, blended[3]})) << formula << " " << opacity << " " << x;
      }
      // A transparent source pixel leaves the destination as it was, so its colour must not turn
      // gray.
      EXPECT_EQ(GetBgra(target, 2, 0), (Bgra{90, 160, 10, 255}));
    }
  }
}

TEST_F(RenderTest, SoftwareEngineOnADeviceContextBlendsColoursAndKeepsAlphaBytes) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(4, 3));
  FillImage(source, Sprite);
  UseEngine(source, Engine::Software);
  // A 32-bit bitmap has a fourth byte that must survive; a 24-bit one has none, and tests the
  // three-byte pixel step.
  for (int depth : {32, 24}) {
    platform::BITMAPINFO info{};
    info.bmiHeader = {sizeof(platform::BITMAPINFOHEADER), 6, 5, 1, static_cast<std::uint16_t>(depth), 0, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const platform::HBITMAP bitmap = platform::CreateDIBSection(0, &info, platform::DIB_RGB_COLORS, &bits);
    const platform::HDC dc = platform::CreateCompatibleDC(0);
    // The DC's original bitmap is kept so that it can be put back before the DC and the bitmap are
    // deleted.
    const platform::HGDIOBJ old = platform::SelectObject(dc, bitmap);
    const platform::Bitmap* target = platform::FindBitmap(bitmap);
    const int step = depth / 8;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) {
        // RowFromTop hides the memory order: the positive height in the header makes the bitmap
        // bottom-up.
        std::uint8_t* p = target->RowFromTop(y) + x * step;
        const Bgra b = Backdrop(x, y);
        std::copy(b.begin(), b.begin() + step, p);
        // 77 is a marker and not an alpha that takes part in the blend; it must come back
        // unchanged.
        if (depth == 32) p[3] = 77;
      }
    }
    // No host image is passed, so Render has to find the pixels through the DC. Opacity 70 is byte
    // 178.
    ASSERT_TRUE(source.Render(dc, 1, 1, 0, 0, 0, 0, 0, 0, 70));
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) {
        Bgra expected = Backdrop(x, y);
        expected[3] = 77;
        if (x >= 1 && x < 5 && y >= 1 && y < 4) {
          expected = BlendPixel(expected, GetBgra(source, x - 1, y - 1), 70 * 255 / 100, false);
        }
        const std::uint8_t* p = target->RowFromTop(y) + x * step;
        // Compares step bytes only, so the marker is checked at 32 bits and ignored at 24.
        for (int i = 0; i < step; ++i) EXPECT_EQ(p[i], expected[i]) << depth << " " << x << "," << y << " byte " << i;
      }
    }
    // The bitmap has to leave the DC before it can be deleted; otherwise the handle check at the
    // end of the test would fail.
    platform::SelectObject(dc, old);
    platform::DeleteDC(dc);
    platform::DeleteObject(bitmap);
  }
}

// A picture placed at (-2, -1) loses two columns and one row, so target (0, 0) shows source (2,
// 1). The 3 x 3 part that remains must not slide back to the origin, and the uncovered edge stays
// blank.
TEST_F(RenderTest, NegativeDestinationOriginShiftsTheSource) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(5, 4));
  FillImage(source, [](int x, int y) { return Bgra{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 255}; });
  for (Engine engine : {Engine::AlphaBlend, Engine::Bridge, Engine::Software}) {
    c32bppDIB target;
    ASSERT_TRUE(target.InitializeDIB(5, 4));
    RenderOnto(source, target, engine, -2, -1, 0, 0);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        const Bgra expected = x < 3 && y < 3 ? GetBgra(source, x + 2, y + 1) : Bgra{0, 0, 0, 0};
        EXPECT_EQ(GetBgra(target, x, y), expected) << Name(engine) << " " << x << "," << y;
      }
    }
  }
}

TEST_F(RenderTest, SourceRectangleIsNormalised) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(4, 2));
  FillImage(source, [](int x, int y) { return Bgra{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(y), 0, 255}; });
  UseEngine(source, Engine::Software);
  // Nearest sampling keeps stretched pixels exact; interpolation would mix neighbouring values.
  source.HighQualityInterpolation(false);
  c32bppDIB target;
  ASSERT_TRUE(target.InitializeDIB(4, 2));
  const platform::HDC dc = target.LoadDIBinDC(true);
  // Width 0 on the destination is the image's width, so a 2-pixel rectangle is stretched to 4.
  ASSERT_TRUE(source.Render(dc, 0, 0, 0, 2, 2, 0, 2, 2, 100, true, true, &target));
  // Source columns 2 and 3 are each repeated, giving 20, 20, 30, 30.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GetBgra(target, x, 0)[0], 10 * (2 + x / 2)) << x;
  // A source width beyond the image is cut; a negative SrcX is 0 and keeps the width.
  target.EraseDIB();
  // From column 1 only three of the 99 requested columns exist. With a destination width of 3 this
  // is drawn unstretched as 10, 20, 30.
  ASSERT_TRUE(source.Render(dc, 0, 0, 3, 2, 1, 0, 99, 0, 100, true, true, &target));
  for (int x = 0; x < 3; ++x) EXPECT_EQ(GetBgra(target, x, 0)[0], 10 * (1 + x)) << x;
  // Erased between the draws, so pixels of the previous picture cannot satisfy the next check.
  target.EraseDIB();
  ASSERT_TRUE(source.Render(dc, 0, 0, 2, 2, -5, 0, 2, 0, 100, true, true, &target));
  EXPECT_EQ(GetBgra(target, 1, 0)[0], 10);
  EXPECT_EQ(GetBgra(target, 2, 0)[3], 0) << "still two columns wide";
  target.LoadDIBinDC(false);
}

TEST_F(RenderTest, NearestUpscalingRepeatsPixelsAndRows) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(3, 2));
  FillImage(source, Sprite);
  source.HighQualityInterpolation(false);
  for (Engine engine : {Engine::AlphaBlend, Engine::Bridge, Engine::Software}) {
    c32bppDIB target;
    ASSERT_TRUE(target.InitializeDIB(6, 4));
    RenderOnto(source, target, engine, 0, 0, 6, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        // The target starts blank, and blending onto zeros returns the source bytes unchanged.
        // That is why translucent pixels can be compared for equality here in all three engines.
        EXPECT_EQ(GetBgra(target, x, y), GetBgra(source, x / 2, y / 2)) << Name(engine) << " " << x << "," << y;
      }
    }
  }
}

// Recomputes the bilinear result from its definition. Columns mix with the right neighbour, and
// rows with the one below in the picture, which is the previous row in memory.
TEST_F(RenderTest, BilinearResamplingFollowsItsSamplingRule) {
  // 3 x 3 source, 6 x 6 output: xr = yr = 0.5.
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(3, 3));
  FillImage(source, [](int x, int y) {
    return Bgra{static_cast<std::uint8_t>(x * 100), static_cast<std::uint8_t>(y * 90), static_cast<std::uint8_t>(x * 30 + y * 40), 255};
  });
  UseEngine(source, Engine::Software);
  source.HighQualityInterpolation(true);
  c32bppDIB target;
  ASSERT_TRUE(target.InitializeDIB(6, 6));
  const platform::HDC dc = target.LoadDIBinDC(true);
  ASSERT_TRUE(source.Render(dc, 0, 0, 6, 6, 0, 0, 0, 0, 100, true, true, &target));
  target.LoadDIBinDC(false);
  // Source memory row r (0 = bottom) is image row 2 - r.
  const auto memory = [&](int column, int row) { return GetBgra(source, column, 2 - row); };
  for (int outRow = 0; outRow < 6; ++outRow) {  // output memory row
    const double py = outRow * 0.5;
    const int iy = static_cast<int>(std::floor(py));
    // The fraction is the weight of memory row iy, and the rest goes to row iy - 1. Output row 3
    // has py 1.5 and takes half of rows 1 and 0. For green that is (90 + 180) / 2 = 135.
    const double fy = py - iy;
    for (int x = 0; x < 6; ++x) {
      const double px = x * 0.5;
      const int ix = static_cast<int>(std::floor(px));
      const double fx = px - ix;
      for (int i = 0; i < 4; ++i) {
        double sum = 0;
        const auto add = [&](int column, double wc, int row, double wr) {
          // A zero weight skips the read altogether. In the last column ix + 1 would be 3, outside
          // the 3-pixel source, and must not be fetched.
          if (wc != 0 && wr != 0) sum += memory(column, row)[i] * wc * wr;
        };
        // The last source column has no right neighbour, so it gets the full weight and is not
        // blended with anything.
        const bool lastColumn = ix == 2;
        for (const auto& [column, wc] : {std::pair{ix, lastColumn ? 1.0 : 1 - fx}, std::pair{ix + 1, lastColumn ? 0.0 : fx}}) {
          // Memory row 0 has no row before it and is used alone; this covers output rows 0 and 1.
          if (iy == 0) {
            add(column, wc, 0, 1.0);
          } else {
            add(column, wc, iy, fy);
            add(column, wc, iy - 1, 1 - fy);
          }
        }
        // Only the final sum is floored. Flooring each of the up to four terms would lose
        // fractions and come out too dark.
        EXPECT_EQ(GetBgra(target, x, 5 - outRow)[i], static_cast<int>(std::floor(sum))) << x << "," << outRow << " " << i;
      }
    }
  }
  // The spot checks the rule implies: the left column is the source's, and the two bottom rows
  // both come from the bottom source row.
  EXPECT_EQ(GetBgra(target, 0, 5), GetBgra(source, 0, 2));
  EXPECT_EQ(GetBgra(target, 0, 4), GetBgra(source, 0, 2));
}

TEST_F(RenderTest, MirroringFlipsAlongTheNegativeAxes) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(4, 3));
  FillImage(source, Sprite);
  struct Case {
    std::int32_t destWidth, destHeight;
    bool flipX, flipY;
  };
  // A negative width flips columns and a negative height flips rows; the third case does both, a
  // half turn. The destination origin is not moved by the sign.
  const Case cases[] = {{-4, 3, true, false}, {4, -3, false, true}, {-4, -3, true, true}};
  for (Engine engine : {Engine::Bridge, Engine::Software}) {
    for (const Case& c : cases) {
      c32bppDIB target;
      ASSERT_TRUE(target.InitializeDIB(4, 3));
      RenderOnto(source, target, engine, 0, 0, c.destWidth, c.destHeight);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
          EXPECT_EQ(GetBgra(target, x, y), GetBgra(source, c.flipX ? 3 - x : x, c.flipY ? 2 - y : y))
              << Name(engine) << " " << c.destWidth << "x" << c.destHeight << " at " << x << "," << y;
        }
      }
    }
  }
  // A rectangle is cut from the mirrored picture; the alpha-blend service never mirrors, so the
  // engine falls to the software one when the bridge is off.
  c32bppDIB target;
  ASSERT_TRUE(target.InitializeDIB(2, 2));
  UseEngine(source, Engine::Software);
  // Turns the alpha-blend service back on while the bridge stays off, so Render has to pass over
  // the preferred engine because of the mirroring.
  source.isAlphaBlendFriendly(true);
  const platform::HDC dc = target.LoadDIBinDC(true);
  ASSERT_TRUE(source.Render(dc, 0, 0, -2, 2, 1, 1, 2, 2, 100, true, true, &target));
  target.LoadDIBinDC(false);
  // Mirroring happens before the cut: rectangle column 1 of the mirrored picture is source column
  // 2, so the output shows source columns 2 and 1, from rows 1 and 2.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(GetBgra(target, x, y), GetBgra(source, 3 - (1 + x), 1 + y)) << x << "," << y;
  }
}

TEST_F(RenderTest, MirroredAndStretchedAgreeBetweenBridgeAndSoftware) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(5, 3));
  FillImage(source, Sprite);
  source.HighQualityInterpolation(false);
  for (Engine engine : {Engine::Bridge, Engine::Software}) {
    c32bppDIB target;
    ASSERT_TRUE(target.InitializeDIB(12, 8));
    // Combines a doubled size, mirroring on both axes and a clipped top row, where an error in the
    // order of these steps would show. Target (1, 0) must be source (4, 2).
    RenderOnto(source, target, engine, 1, -1, -10, -6);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 12; ++x) {
        // Output (x, y) shows mirrored pixel ((x - 1) / 2, (y + 1) / 2) of the 10 x 6 picture.
        const bool inside = x >= 1 && x < 11 && y < 5;
        const Bgra expected = inside ? GetBgra(source, 4 - (x - 1) / 2, 2 - (y + 1) / 2) : Bgra{0, 0, 0, 0};
        EXPECT_EQ(GetBgra(target, x, y), expected) << Name(engine) << " " << x << "," << y;
      }
    }
  }
}

TEST_F(RenderTest, MirroredSourceIsCutAtANegativeOrigin) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(4, 3));
  FillImage(source, Sprite);
  for (Engine engine : {Engine::Bridge, Engine::Software}) {
    c32bppDIB target;
    ASSERT_TRUE(target.InitializeDIB(4, 3));
    // The part cut off at the left and top belongs to the mirrored picture. Target (0, 0) shows
    // its pixel (1, 2), which is source (2, 2), and only a 3 x 1 strip remains visible.
    RenderOnto(source, target, engine, -1, -2, -4, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const Bgra expected = x < 3 && y < 1 ? GetBgra(source, 3 - (x + 1), y + 2) : Bgra{0, 0, 0, 0};
        EXPECT_EQ(GetBgra(target, x, y), expected) << Name(engine) << " " << x << "," << y;
      }
    }
  }
}

// A 3 x 3 picture at (2, 2) in a 4 x 4 image has room for 2 x 2 pixels. The blend must stop at the
// right and bottom edges, without wrapping into the next row.
TEST_F(RenderTest, DestinationPartlyOutsideTheHostBlendsOnlyInside) {
  c32bppDIB source, target;
  ASSERT_TRUE(source.InitializeDIB(3, 3));
  FillImage(source, [](int, int) { return Bgra{5, 6, 7, 255}; });
  ASSERT_TRUE(target.InitializeDIB(4, 4));
  RenderOnto(source, target, Engine::Software, 2, 2, 0, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(GetBgra(target, x, y), (x >= 2 && y >= 2 ? Bgra{5, 6, 7, 255} : Bgra{0, 0, 0, 0})) << x << "," << y;
    }
  }
}

// Every engine ends in the same pixels: exactly for opaque and transparent source pixels, within
// one step of rounding where a translucent pixel is blended. The bridge fades by the percentage
// itself (0.70) where the others use the opacity byte (178 / 255), which may add one more step.
TEST_F(RenderTest, AllEnginesAgree) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(16, 12));
  FillImage(source, Sprite);
  source.HighQualityInterpolation(false);
  struct Case {
    const char* what;
    std::int32_t destX, destY, destWidth, destHeight, opacity;
    int scale;
  };
  // The negative origins add clipping to a fade and to a stretch, and scale is the factor by which
  // the expectation divides target coordinates.
  const Case cases[] = {{"unstretched", 3, 2, 16, 12, 100, 1},
                        {"faded", -2, 1, 16, 12, 45, 1},
                        {"stretched 2x", 1, -3, 32, 24, 100, 2},
                        {"stretched and faded", 0, 0, 32, 24, 70, 2}};
  for (const Case& c : cases) {
    c32bppDIB results[3];
    const Engine engines[] = {Engine::AlphaBlend, Engine::Bridge, Engine::Software};
    for (int e = 0; e < 3; ++e) {
      ASSERT_TRUE(results[e].InitializeDIB(40, 30));
      FillImage(results[e], Backdrop);
      RenderOnto(source, results[e], engines[e], c.destX, c.destY, c.destWidth, c.destHeight, c.opacity);
    }
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        const int sx = (x - c.destX) / c.scale;
        const int sy = (y - c.destY) / c.scale;
        // The lower limits are tested on x and y, not on sx and sy, because integer division
        // truncates towards zero. With destX 1 and scale 2, x = 0 gives (0 - 1) / 2 = 0, which
        // looks like a valid column.
        const bool inside = x >= c.destX && y >= c.destY && sx < 16 && sy < 12;
        const Bgra expected =
            inside ? BlendPixel(Backdrop(x, y), GetBgra(source, sx, sy), c.opacity * 255 / 100) : Backdrop(x, y);
        // Also guards the read: outside the picture the first operand ends the test before the
        // source is accessed.
        const bool exact = !inside || GetBgra(source, sx, sy)[3] == 0 || (GetBgra(source, sx, sy)[3] == 255 && c.opacity == 100);
        for (int e = 0; e < 3; ++e) {
          const Bgra got = GetBgra(results[e], x, y);
          const int tolerance = exact ? 0 : engines[e] == Engine::Bridge && c.opacity != 100 ? 2 : 1;
          for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], expected[i], tolerance)
                << c.what << " " << Name(engines[e]) << " at " << x << "," << y << " byte " << i;
          }
        }
      }
    }
  }
}

TEST_F(RenderTest, BridgeAndSoftwareGrayscaleAgree) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(8, 8));
  FillImage(source, Sprite);
  for (std::int32_t formula : {0, 1, 5}) {
    c32bppDIB bridge, software;
    for (auto* target : {&bridge, &software}) {
      ASSERT_TRUE(target->InitializeDIB(8, 8));
      FillImage(*target, [](int x, int y) {
        // A gray backdrop is unchanged by formulas whose weights sum to one. An engine may
        // therefore gray before or after blending and still end within the tolerance. The largest
        // value is 7 * 20 + 7 * 9 = 203.
        const auto v = static_cast<std::uint8_t>(x * 20 + y * 9);
        return Bgra{v, v, v, 255};
      });
    }
    RenderOnto(source, bridge, Engine::Bridge, 0, 0, 0, 0, 100, formula);
    RenderOnto(source, software, Engine::Software, 0, 0, 0, 0, 100, formula);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        for (int i = 0; i < 4; ++i) {
          EXPECT_NEAR(GetBgra(bridge, x, y)[i], GetBgra(software, x, y)[i], 2) << formula << " " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(RenderTest, AlphaBlendEngineIgnoresAlphaWhenToldTo) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(2, 1));
  SetBgra(source, 0, 0, {40, 50, 60, 0});  // colour bytes drawn as they stand
  SetBgra(source, 1, 0, {40, 50, 60, 128});
  UseEngine(source, Engine::AlphaBlend);
  c32bppDIB target;
  ASSERT_TRUE(target.InitializeDIB(2, 1));
  // The target alpha of 100 differs from the 255 expected later, so the check shows that the alpha
  // byte was written as well.
  FillImage(target, [](int, int) { return Bgra{200, 200, 200, 100}; });
  const platform::HDC dc = target.LoadDIBinDC(true);
  // With blending off, colour bytes are copied as they stand, even at alpha 0, and the result is
  // marked opaque.
  ASSERT_TRUE(source.Render(dc, 0, 0, 0, 0, 0, 0, 0, 0, 100, /*Blend=*/false));
  target.LoadDIBinDC(false);
  EXPECT_EQ(GetBgra(target, 0, 0), (Bgra{40, 50, 60, 255}));
  EXPECT_EQ(GetBgra(target, 1, 0), (Bgra{40, 50, 60, 255}));

  // A picture loaded as opaque (Alpha false) is drawn the same way whatever its alpha bytes say.
  c32bppDIB opaque;
  std::vector<std::uint8_t> jpeg;
  // JPEG stores no alpha, so a round trip through memory yields an image whose Alpha flag is
  // false.
  ASSERT_TRUE(cGDIPlus().SaveToJPG("", jpeg, source, 0));
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", jpeg, opaque, 0));
  ASSERT_FALSE(opaque.Alpha());
  // Writes alpha 0 into an image flagged as opaque. A draw that trusted the byte would skip this
  // pixel and leave the 200s of the target.
  SetBgra(opaque, 0, 0, {1, 2, 3, 0});
  UseEngine(opaque, Engine::AlphaBlend);
  FillImage(target, [](int, int) { return Bgra{200, 200, 200, 100}; });
  const platform::HDC again = target.LoadDIBinDC(true);
  ASSERT_TRUE(opaque.Render(again, 0, 0, 1, 1, 0, 0, 1, 1));
  target.LoadDIBinDC(false);
  EXPECT_EQ(GetBgra(target, 0, 0), (Bgra{1, 2, 3, 255}));
}

TEST_F(RenderTest, EngineChoiceFollowsCapabilitiesAndRequests) {
  // The alpha-blend engine honours SetHalfTone only; telling the engines apart by what they
  // can do: it cannot mirror or gray, so those requests must land elsewhere.
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(2, 1));
  SetBgra(source, 0, 0, {0, 0, 255, 255});
  SetBgra(source, 1, 0, {255, 0, 0, 255});
  source.isAlphaBlendFriendly(true);
  source.isGDIplusEnabled(false);
  c32bppDIB target;
  ASSERT_TRUE(target.InitializeDIB(2, 1));
  const platform::HDC dc = target.LoadDIBinDC(true);
  // The source is red then blue. Blue at target column 0 proves that the picture was mirrored,
  // which the alpha-blend service cannot do.
  ASSERT_TRUE(source.Render(dc, 0, 0, -2, 1, 0, 0, 0, 0, 100, true, true, &target));
  EXPECT_EQ(GetBgra(target, 0, 0), (Bgra{255, 0, 0, 255})) << "mirrored by the software engine";
  ASSERT_TRUE(source.Render(dc, 0, 0, 0, 0, 0, 0, 0, 0, 100, true, true, &target, 0));
  // Blue 255 weighs 0.114 under formula 0, so the expected gray is 29.
  const std::uint8_t g = GrayOf({255, 0, 0, 255}, 0);
  EXPECT_EQ(GetBgra(target, 1, 0), (Bgra{g, g, g, 255})) << "grayed by the software engine";
  target.LoadDIBinDC(false);
}

// Render may change the stretch mode or select the source while it draws. Both must be back as
// they were for every engine, at either interpolation setting.
TEST_F(RenderTest, LeavesTheImageAndTheDestinationAsFound) {
  c32bppDIB source, target;
  ASSERT_TRUE(source.InitializeDIB(4, 4));
  FillImage(source, Sprite);
  ASSERT_TRUE(target.InitializeDIB(8, 8));
  const platform::HDC dc = target.LoadDIBinDC(true);
  // Set explicitly, so that a mode left behind by an engine can be told from the caller's choice.
  platform::SetStretchBltMode(dc, platform::COLORONCOLOR);
  for (Engine engine : {Engine::AlphaBlend, Engine::Bridge, Engine::Software}) {
    UseEngine(source, engine);
    for (bool quality : {false, true}) {
      source.HighQualityInterpolation(quality);
      EXPECT_TRUE(source.Render(dc, 1, 1, 7, 7));
      // A mirrored, faded and gray request. Its result is required only under the bridge and
      // software settings, while the stretch mode is checked under all three.
      EXPECT_TRUE(source.Render(dc, 0, 0, -4, 4, 0, 0, 0, 0, 50, true, true, nullptr, 2) || engine == Engine::AlphaBlend);
      EXPECT_EQ(platform::GetStretchBltMode(dc), platform::COLORONCOLOR) << Name(engine);
    }
  }
  // A DIB that is already selected stays selected; one that is not stays unselected.
  const platform::HDC own = source.LoadDIBinDC(true);
  EXPECT_TRUE(source.Render(dc));
  // The source was already in its own DC before Render, so it must still be the current bitmap
  // there afterwards.
  EXPECT_EQ(platform::GetCurrentObject(own, platform::OBJ_BITMAP), source.Handle());
  source.LoadDIBinDC(false);
  // Repeats the draw with the image managing its own DC. After the deselecting call below, that DC
  // must no longer hold the image's bitmap.
  source.ManageOwnDC(true);
  EXPECT_TRUE(source.Render(dc));
  const platform::HDC kept = source.LoadDIBinDC(true);
  EXPECT_NE(kept, 0u);
  source.LoadDIBinDC(false);
  EXPECT_NE(platform::GetCurrentObject(kept, platform::OBJ_BITMAP), source.Handle());
  source.ManageOwnDC(false);
  target.LoadDIBinDC(false);
}

}  // namespace
}  // namespace velumor
