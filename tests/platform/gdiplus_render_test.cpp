// Drawing through the graphics bridge: mirroring, opacity, rotation, colour matrix, sampling.
#include <gtest/gtest.h>

#include <cmath>

#include <velumor/image/c32bppDIB.h>
#include <velumor/image/grayscale.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/gdiplus_graphics.h>
#include <velumor/platform/library.h>
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::FillImage;
using testing::GetBgra;

// Each test draws from a source image into a 120 x 100 target through a DC. Counts taken at the
// start are compared after teardown, so a test that leaves a GDI handle or bridge object alive
// fails even when its pixels are right.
class BridgeRender : public ::testing::Test {
 protected:
  void SetUp() override {
    objects_ = platform::LiveGdiplusObjectCount();
    ASSERT_TRUE(target_.InitializeDIB(120, 100));
    dc_ = target_.LoadDIBinDC(true);
  }
  void TearDown() override {
    // The target has to leave its DC and be destroyed before the handles are compared; left to the
    // member's destructor, its release would come after the check and look like a leak.
    target_.LoadDIBinDC(false);
    target_.DestroyDIB();
    handles_.ExpectUnchanged();
    EXPECT_EQ(platform::LiveGdiplusObjectCount(), objects_) << "graphics bridge objects left alive";
  }
  // Draws the whole source into the box at (x, y). A negative w or h mirrors, opacity is a
  // percentage, gray -1 leaves the colours alone, and the closing 0 passes no token of the
  // caller's.
  bool Draw(c32bppDIB& source, float angle, std::int32_t opacity, std::int32_t x, std::int32_t y, std::int32_t w,
            std::int32_t h, bool quality = false, std::int32_t gray = -1) {
    return cGDIPlus().RenderGDIplus(source, dc_, angle, opacity, x, y, w, h, 0, 0, source.Width(), source.Height(),
                                    quality, gray, 0);
  }

  // Declared before target_, so it is constructed before the target can hold any handle.
  testing::HandleSnapshot handles_;
  std::size_t objects_ = 0;
  c32bppDIB target_;
  platform::HDC dc_ = 0;
};

// Gives red, green, blue and white for top left, top right, bottom left and bottom right, in B, G,
// R, A order. Called with a 2 x 2 size it names a quarter directly: Quadrant(1, 0, 2, 2) has 1 < 1
// false, so it is the top-right green.
Bgra Quadrant(int x, int y, int w, int h) {
  if (y < h / 2) return x < w / 2 ? Bgra{0, 0, 255, 255} : Bgra{0, 255, 0, 255};
  return x < w / 2 ? Bgra{255, 0, 0, 255} : Bgra{255, 255, 255, 255};
}

TEST_F(BridgeRender, OpacityZeroSucceedsWithoutDrawingEvenWithoutTheBridge) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(2, 2));
  FillImage(source, [](int, int) { return Bgra{1, 1, 1, 255}; });
  // With the bridge gone, a draw at opacity 0 must still report success, so that case cannot
  // depend on the bridge. The same draw at 100 fails, which shows that the removal took effect.
  platform::testing::WithoutGraphicsBridge removed;
  EXPECT_TRUE(Draw(source, 0, 0, 0, 0, 2, 2));
  EXPECT_EQ(GetBgra(target_, 0, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_FALSE(Draw(source, 0, 100, 0, 0, 2, 2));
}

TEST_F(BridgeRender, NegativeSizesMirror) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(4, 2));
  FillImage(source, [](int x, int y) { return Quadrant(x, y, 4, 2); });
  struct Case {
    std::int32_t w, h;
    bool flipX, flipY;
  };
  for (const Case& c : {Case{4, 2, false, false}, Case{-4, 2, true, false}, Case{4, -2, false, true},
                        Case{-4, -2, true, true}}) {
    target_.EraseDIB();
    // The box covers x 5 to 8 and y 6 to 7 whatever the signs; only its contents turn round. With
    // w = -4, target pixel (5, 6) shows source pixel (3, 0), which is green.
    ASSERT_TRUE(Draw(source, 0, 100, 5, 6, c.w, c.h));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(GetBgra(target_, 5 + x, 6 + y), GetBgra(source, c.flipX ? 3 - x : x, c.flipY ? 1 - y : y))
            << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
    // Column 9 is the first one right of the box and must stay clear.
    EXPECT_EQ(GetBgra(target_, 9, 6), (Bgra{0, 0, 0, 0}));
  }
}

TEST_F(BridgeRender, HalfOpacityHalvesAlpha) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(2, 2));
  FillImage(source, [](int, int) { return Bgra{100, 0, 200, 255}; });
  ASSERT_TRUE(Draw(source, 0, 50, 0, 0, 2, 2));
  // Half of 255 is 127.5, so either rounding is accepted. The target is premultiplied, which is
  // why blue falls from 100 to 50 and red from 200 to 100 along with alpha.
  EXPECT_NEAR(GetBgra(target_, 1, 1)[3], 128, 1);
  EXPECT_NEAR(GetBgra(target_, 1, 1)[0], 50, 1);
  EXPECT_NEAR(GetBgra(target_, 1, 1)[2], 100, 1);
}

TEST_F(BridgeRender, AngleTurnsClockwiseAboutTheDestinationCentre) {
  // 100 x 50 at (10, 20): the centre is (60, 45); a quarter turn clockwise puts the picture's
  // left half above the centre and its top half on the right.
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(100, 50));
  FillImage(source, [](int x, int y) { return Quadrant(x, y, 100, 50); });
  ASSERT_TRUE(Draw(source, 90, 100, 10, 20, 100, 50));
  // Pixel (70, 20) lies (10, -25) from the centre. Turning it back a quarter gives (-25, -10),
  // which is source pixel (25, 15), in the red quarter.
  EXPECT_EQ(GetBgra(target_, 70, 20), Quadrant(0, 0, 2, 2)) << "top-left quarter lands top-right";
  EXPECT_EQ(GetBgra(target_, 70, 70), Quadrant(1, 0, 2, 2)) << "top-right quarter lands bottom-right";
  EXPECT_EQ(GetBgra(target_, 50, 70), Quadrant(1, 1, 2, 2));
  EXPECT_EQ(GetBgra(target_, 50, 20), Quadrant(0, 1, 2, 2));
  EXPECT_EQ(GetBgra(target_, 20, 45), (Bgra{0, 0, 0, 0})) << "outside the turned rectangle";
  EXPECT_EQ(GetBgra(target_, 60, 2)[3], 255) << "inside it: 50 wide, 100 tall about (60, 45)";
  // The turned picture spans y -5 to 95, so the target cuts off its top; row 88 is still inside
  // and row 97 is past the end.
  EXPECT_EQ(GetBgra(target_, 60, 88)[3], 255);
  EXPECT_EQ(GetBgra(target_, 60, 97)[3], 0);
}

TEST_F(BridgeRender, GrayscaleMatrixWeighsTheColours) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(3, 1));
  FillImage(source, [](int x, int) {
    return x == 0 ? Bgra{0, 0, 255, 255} : x == 1 ? Bgra{0, 128, 0, 128} : Bgra{0, 0, 0, 0};
  });
  for (std::int32_t formula : {0, 4}) {
    target_.EraseDIB();
    ASSERT_TRUE(Draw(source, 0, 100, 0, 0, 3, 1, false, formula));
    float wR, wG, wB;
    GrayScaleWeights(formula, wR, wG, wB);
    // Only red is set in this pixel, so its gray is the red weight alone, written to all three
    // channels.
    const auto red = static_cast<std::uint8_t>(std::nearbyint(255 * wR));
    EXPECT_EQ(GetBgra(target_, 0, 0), (Bgra{red, red, red, 255})) << formula;
    // Premultiplied half-transparent green: gray of the straight colour, premultiplied again.
    const double green = std::nearbyint(std::nearbyint(255 * wG) * 128 / 255.0);
    // Rounding happens once for the straight gray and again on premultiplying, so a difference of
    // one is allowed.
    EXPECT_NEAR(GetBgra(target_, 1, 0)[0], green, 1) << formula;
    EXPECT_EQ(GetBgra(target_, 1, 0)[3], 128);
    EXPECT_EQ(GetBgra(target_, 2, 0), (Bgra{0, 0, 0, 0}));
  }
}

TEST_F(BridgeRender, HighQualitySmoothsWhereNearestRepeats) {
  c32bppDIB source;
  ASSERT_TRUE(source.InitializeDIB(2, 1));
  FillImage(source, [](int x, int) { return x == 0 ? Bgra{0, 0, 0, 255} : Bgra{255, 255, 255, 255}; });
  ASSERT_TRUE(Draw(source, 0, 100, 0, 0, 16, 1, false));
  // Each source pixel fills 16 / 2 = 8 columns, with a hard edge between columns 7 and 8.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(GetBgra(target_, x, 0)[0], x < 8 ? 0 : 255) << x;
  target_.EraseDIB();
  ASSERT_TRUE(Draw(source, 0, 100, 0, 0, 16, 1, true));
  int between = 0;
  // Counts clearly mixed values; nearest sampling would give none, since it yields just 0 and 255.
  for (int x = 0; x < 16; ++x) between += GetBgra(target_, x, 0)[0] > 10 && GetBgra(target_, x, 0)[0] < 245;
  EXPECT_GE(between, 2);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(GetBgra(target_, x, 0)[3], 255) << "edges do not fade";
}

TEST_F(BridgeRender, HighQualityShrinkingAveragesAndMirroringMirrorsTheSameSamples) {
  c32bppDIB stripes;
  ASSERT_TRUE(stripes.InitializeDIB(16, 4));
  FillImage(stripes, [](int x, int) { return x % 2 ? Bgra{200, 200, 200, 255} : Bgra{0, 0, 0, 255}; });
  // Shrinking 16 columns to 4 puts four stripes under each pixel, two of 0 and two of 200, so the
  // mean is 100. Picking single samples would give 0 or 200 instead.
  ASSERT_TRUE(Draw(stripes, 0, 100, 0, 0, 4, 1, true));
  // Away from the edges (which repeat their outermost stripe) every pixel is the stripes' mean.
  for (int x = 1; x < 3; ++x) EXPECT_NEAR(GetBgra(target_, x, 0)[0], 100, 3) << x;

  c32bppDIB ramp;
  ASSERT_TRUE(ramp.InitializeDIB(5, 3));
  FillImage(ramp, [](int x, int y) {
    return Bgra{static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 100), 30, 255};
  });
  target_.EraseDIB();
  ASSERT_TRUE(Draw(ramp, 0, 100, 0, 0, 13, 7, true));
  // The mirrored copy occupies columns 20 to 32, clear of the first copy in 0 to 12, so both can
  // be compared in one target.
  ASSERT_TRUE(Draw(ramp, 0, 100, 20, 0, -13, -7, true));
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 13; ++x) {
      // Pixel (0, 0) is matched with (32, 6), the opposite corner. Equality is exact: mirroring
      // must not shift the sampling positions by a fraction.
      EXPECT_EQ(GetBgra(target_, 20 + 12 - x, 6 - y), GetBgra(target_, x, y)) << x << "," << y;
    }
  }
}

TEST_F(BridgeRender, FailsForATargetWithoutPixelsAndForAnEmptySource) {
  c32bppDIB source, empty;
  ASSERT_TRUE(source.InitializeDIB(2, 2));
  EXPECT_FALSE(cGDIPlus().RenderGDIplus(source, 0, 0, 100, 0, 0, 2, 2, 0, 0, 2, 2, false, -1, 0));
  EXPECT_FALSE(Draw(empty, 0, 100, 0, 0, 2, 2));
  EXPECT_FALSE(cGDIPlus().RenderGDIplus(source, dc_, 0, 100, 0, 0, 2, 2, 5, 5, 2, 2, false, -1, 0))
      << "source rectangle outside the picture";
  // A token supplied by the caller is used but not shut down by the draw, so it is still live
  // afterwards and the caller has to destroy it.
  const std::uint32_t token = source.CreateGDIplusToken();
  EXPECT_TRUE(cGDIPlus().RenderGDIplus(source, dc_, 0, 100, 0, 0, 2, 2, 0, 0, 2, 2, false, -1, token));
  EXPECT_TRUE(platform::IsGdiplusTokenLive(token));
  source.DestroyGDIplusToken(token);
}

}  // namespace
}  // namespace velumor
