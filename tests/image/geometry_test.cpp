// Resize, TrimImage, MirrorImage, the rotations and SourceIconSizes. Expected pixels come from
// the geometric meaning of each operation (or, for scaling, from the resampling formulas).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/library.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::Bytes;
using testing::FillImage;
using testing::GetBgra;
using testing::SetBgra;

// Opaque, with a different colour at every position of a small image.
Bgra Distinct(int x, int y) {
  // Blue encodes the column, green the row, and red falls with both: (2, 1) gives {50, 30, 197,
  // 255}. Blue and green stay within a byte up to index 12, where they reach 250. Full alpha makes
  // the premultiplied and plain bytes equal.
  return {static_cast<std::uint8_t>(10 + x * 20), static_cast<std::uint8_t>(10 + y * 20),
          static_cast<std::uint8_t>(200 - x - y), 255};
}

// Returns void because ASSERT_TRUE leaves the function with a bare return.
void MakeDistinct(c32bppDIB& image, int width, int height) {
  ASSERT_TRUE(image.InitializeDIB(width, height));
  FillImage(image, Distinct);
}

// Capabilities that make the wanted route the one taken.
enum class Route { Bridge, AlphaBlend, Nearest, Bilinear };
// Sets all three switches on each call, so an image reused for another route keeps nothing from
// the last one. Nearest is the case with everything off; Bilinear differs from it by the
// interpolation flag alone, and Bridge has that flag on as well.
void UseRoute(c32bppDIB& image, Route route) {
  image.isGDIplusEnabled(route == Route::Bridge);
  image.isAlphaBlendFriendly(route == Route::AlphaBlend);
  image.HighQualityInterpolation(route == Route::Bridge || route == Route::Bilinear);
}

using GeometryTest = testing::LeakCheckedTest;

// --- Resize -------------------------------------------------------------------------------

TEST_F(GeometryTest, ResizeKeepsTheSameSizeAndRefusesWithoutAnImage) {
  c32bppDIB image, none;
  MakeDistinct(image, 3, 2);
  // Kept to show that a resize to the current size makes no new bitmap. A size of 0 stands for the
  // current one, so (0, 0), (3, 2) and (3, 0) all mean 3 x 2 here.
  const platform::HBITMAP handle = image.Handle();
  EXPECT_TRUE(image.Resize(0, 0));
  EXPECT_TRUE(image.Resize(3, 2));
  EXPECT_TRUE(image.Resize(3, 0));
  EXPECT_EQ(image.Handle(), handle);
  EXPECT_EQ(GetBgra(image, 2, 1), Distinct(2, 1));
  EXPECT_FALSE(none.Resize(4, 4));
  // A block that cannot be made leaves the image as it was.
  EXPECT_FALSE(image.Resize(70000, 70000));
  // The magnitude of the most negative 32-bit number does not fit in 32 bits, so mirroring by a
  // negative width cannot simply negate it.
  EXPECT_FALSE(image.Resize(std::numeric_limits<std::int32_t>::min(), 2));
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(GetBgra(image, 2, 1), Distinct(2, 1));
}

TEST_F(GeometryTest, ResizeNearestRepeatsPixelsOnEverySoftwareRoute) {
  // Doubling by nearest neighbour: output (x, y) is source (x / 2, y / 2).
  for (Route route : {Route::AlphaBlend, Route::Nearest}) {
    c32bppDIB image;
    MakeDistinct(image, 3, 2);
    UseRoute(image, route);
    ASSERT_TRUE(image.Resize(6, 4));
    ASSERT_EQ(image.Width(), 6);
    ASSERT_EQ(image.Height(), 4);
    for (int y = 0; y < 4; ++y) {
      // Integer division gives the source position: output (5, 3) comes from source (2, 1), the
      // last pixel of the 3 x 2 image.
      for (int x = 0; x < 6; ++x) EXPECT_EQ(GetBgra(image, x, y), Distinct(x / 2, y / 2)) << x << "," << y;
    }
  }
}

TEST_F(GeometryTest, ResizeBilinearMatchesTheSoftwareRendererAndKeepsTheImagesState) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(5, 4));
  FillImage(image, [](int x, int y) {
    // Mixes opaque pixels with alphas from 90 to 170. The colours are scaled by alpha to stay
    // premultiplied: at (1, 0) alpha is 110, blue is 40 * 110 / 255 = 17 and red is 55.
    const int a = (x + y) % 3 == 0 ? 255 : 90 + x * 20;
    return Bgra{static_cast<std::uint8_t>(x * 40 * a / 255), static_cast<std::uint8_t>(y * 60 * a / 255),
                static_cast<std::uint8_t>(a / 2), static_cast<std::uint8_t>(a)};
  });
  // The same scaling drawn by Render's software engine onto a clear image is the reference.
  // Also when the bridge is switched on but cannot draw (its library gone): the software stands in.
  for (auto [w, h, bridgeGone] : {std::tuple{12, 7, false}, std::tuple{3, 2, false}, std::tuple{12, 7, true}}) {
    // Resize changes the image in place, so each size starts from a new copy of the original
    // pixels.
    c32bppDIB copy, reference;
    ASSERT_TRUE(copy.InitializeDIB(5, 4));
    // 5 columns x 4 rows x 4 bytes is the whole 80-byte block; rows of 32-bit pixels need no
    // padding.
    std::memcpy(copy.BitsPointer(), image.BitsPointer(), 5 * 4 * 4);
    UseRoute(copy, Route::Bilinear);
    ASSERT_TRUE(reference.InitializeDIB(w, h));
    const platform::HDC dc = reference.LoadDIBinDC(true);
    // The reference must be drawn before Resize replaces the pixels of copy. At opacity 100 on a
    // cleared image, blending adds nothing to the scaled picture, so the bytes can be compared
    // directly.
    ASSERT_TRUE(copy.Render(dc, 0, 0, w, h, 0, 0, 0, 0, 100, true, false, &reference));
    reference.LoadDIBinDC(false);

    std::optional<platform::testing::WithoutGraphicsBridge> noBridge;
    if (bridgeGone) {
      // Switched on after the reference was drawn, so the reference comes from the software engine
      // while Resize first meets a bridge that is enabled but missing.
      copy.isGDIplusEnabled(true);
      noBridge.emplace();
    }
    ASSERT_TRUE(copy.Resize(w, h));
    ASSERT_EQ(copy.Width(), w);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) EXPECT_EQ(GetBgra(copy, x, y), GetBgra(reference, x, y)) << w << ":" << x << "," << y;
    }
  }

  // Type, alpha state and kept source bytes survive; so does a selection into the memory DC.
  c32bppDIB loaded;
  const auto png = testing::PngFile(2, 2, {0xFF102030u, 0x80FFFFFFu, 0xFF0000FFu, 0x00000000u});
  // The last argument asks the image to keep the source bytes, which GetOrginalFormat must still
  // return after each resize.
  ASSERT_TRUE(loaded.LoadPicture_Stream(png, 0, 0, 0, 0, true));
  const platform::HDC dc = loaded.LoadDIBinDC(true);
  for (Route route : {Route::Bridge, Route::AlphaBlend, Route::Bilinear}) {
    UseRoute(loaded, route);
    // Widths go 3, 4, 5 over the three routes, so each pass really resizes and does not end in the
    // same-size shortcut.
    ASSERT_TRUE(loaded.Resize(loaded.Width() + 1, 3));
    EXPECT_EQ(loaded.ImageType(), fmtPNG);
    EXPECT_TRUE(loaded.Alpha());
    std::vector<std::uint8_t> kept;
    EXPECT_TRUE(loaded.GetOrginalFormat(kept));
    EXPECT_EQ(kept, png);
    // A resize makes a new bitmap. It must be selected into the device context obtained before the
    // loop, or the caller's dc would still refer to the old one.
    EXPECT_EQ(platform::GetCurrentObject(dc, platform::OBJ_BITMAP), loaded.Handle());
  }
  EXPECT_EQ(loaded.LoadDIBinDC(true), dc);
  loaded.LoadDIBinDC(false);
}

TEST_F(GeometryTest, ResizeWithNegativeSizesMirrors) {
  struct Case {
    Route route;
    std::int32_t width, height;
    // Says which source pixel belongs at an output position. For -6 x -4, output (0, 0) is source
    // (2, 1) and output (5, 3) is source (0, 0).
    std::function<Bgra(int, int)> expected;  // of output (x, y), source 3 x 2
  };
  // The bilinear and bridge cases keep the original size, so each output pixel falls exactly on a
  // source pixel and can be compared without blended colours.
  const Case cases[] = {
      {Route::Nearest, -3, 2, [](int x, int y) { return Distinct(2 - x, y); }},
      {Route::Bilinear, 3, -2, [](int x, int y) { return Distinct(x, 1 - y); }},
      {Route::Nearest, -6, -4, [](int x, int y) { return Distinct(2 - x / 2, 1 - y / 2); }},
      {Route::Bridge, -3, -2, [](int x, int y) { return Distinct(2 - x, 1 - y); }},
  };
  for (const Case& c : cases) {
    c32bppDIB image;
    MakeDistinct(image, 3, 2);
    UseRoute(image, c.route);
    ASSERT_TRUE(image.Resize(c.width, c.height));
    // The sign of a requested size chooses mirroring; the image that results has the positive
    // size.
    ASSERT_EQ(image.Width(), std::abs(c.width));
    ASSERT_EQ(image.Height(), std::abs(c.height));
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        EXPECT_EQ(GetBgra(image, x, y), c.expected(x, y)) << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
  }
}

// --- TrimImage ----------------------------------------------------------------------------

struct Rect {
  std::int32_t x, y, width, height;
  // Compares all four fields, which lets the tests check a whole rectangle in one EXPECT_EQ.
  friend bool operator==(const Rect&, const Rect&) = default;
};
// Lets a failed comparison print the four numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

TEST_F(GeometryTest, TrimImageFindsTheVisibleRectanglePerSide) {
  // 10 x 10 with visible pixels at (3, 4) only, and at (3, 4) and (7, 8).
  struct Case {
    std::vector<std::pair<int, int>> visible;
    // Bits choose the sides to trim: 1 left, 2 top, 4 right, 8 bottom. 0 means all four, like 15,
    // while 16 has none of these bits and gives the whole image. With the pixel at (3, 4), method
    // 2 starts at row 4 and keeps 10 - 4 = 6 rows, and method 8 keeps rows 0 to 4.
    std::int32_t method;
    bool result;
    Rect rect;
  };
  const Case cases[] = {
      {{{3, 4}}, 0, true, {3, 4, 1, 1}},        {{{3, 4}}, 15, true, {3, 4, 1, 1}},
      {{{3, 4}}, 2, true, {0, 4, 10, 6}},       {{{3, 4}}, 8, true, {0, 0, 10, 5}},
      {{{3, 4}}, 1, true, {3, 0, 7, 10}},       {{{3, 4}}, 4, true, {0, 0, 4, 10}},
      {{{3, 4}}, 1 | 4, true, {3, 0, 1, 10}},   {{{3, 4}}, 16, true, {0, 0, 10, 10}},
      {{{3, 4}, {7, 8}}, 0, true, {3, 4, 5, 5}}, {{{3, 4}, {7, 8}}, 2 | 8, true, {0, 4, 10, 5}},
      {{{0, 9}}, 0, true, {0, 9, 1, 1}},        {{{9, 0}}, 0, true, {9, 0, 1, 1}},
      {{}, 0, false, {0, 0, 0, 0}},             {{}, 1, false, {0, 0, 0, 0}},
      {{}, 8, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    c32bppDIB image;
    ASSERT_TRUE(image.InitializeDIB(10, 10));
    for (auto [x, y] : c.visible) SetBgra(image, x, y, Distinct(x, y));
    // Starts with impossible values so that a rectangle left unwritten shows up. The cases with no
    // visible pixel expect zeros even though the call answers false.
    Rect r{-1, -1, -1, -1};
    EXPECT_EQ(image.TrimImage(false, c.method, r.x, r.y, r.width, r.height), c.result) << c.method;
    EXPECT_EQ(r, c.rect) << "method " << c.method << ", " << c.visible.size() << " visible";
    // With the first argument false the rectangle is just reported, and the image keeps its size.
    EXPECT_EQ(image.Width(), 10);
  }
}

TEST_F(GeometryTest, TrimImageCropsWithUpdateDIBAndAnswersWithoutAlpha) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(10, 10));
  SetBgra(image, 3, 4, Distinct(3, 4));
  // Translucent on purpose: any alpha above 0 counts as visible. With the pixel at (3, 4) it spans
  // columns 3 to 5 and rows 4 to 6, a 3 x 3 box.
  SetBgra(image, 5, 6, Bgra{0, 0, 50, 100});
  const platform::HDC dc = image.LoadDIBinDC(true);
  Rect r{};
  ASSERT_TRUE(image.TrimImage(true, 0, r.x, r.y, r.width, r.height));
  // After a crop the rectangle is given in the new image's coordinates, so it starts at (0, 0) and
  // not at the old (3, 4).
  EXPECT_EQ(r, (Rect{0, 0, 3, 3}));
  ASSERT_EQ(image.Width(), 3);
  ASSERT_EQ(image.Height(), 3);
  EXPECT_EQ(GetBgra(image, 0, 0), Distinct(3, 4));
  // The pixel from (5, 6) moves by the crop's origin: (5 - 3, 6 - 4) = (2, 2).
  EXPECT_EQ(GetBgra(image, 2, 2), (Bgra{0, 0, 50, 100}));
  EXPECT_EQ(GetBgra(image, 1, 1), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(platform::GetCurrentObject(dc, platform::OBJ_BITMAP), image.Handle());
  image.LoadDIBinDC(false);

  c32bppDIB opaque, none;
  // Four 24-bit pixels take 12 bytes, already a multiple of 4, so three rows need exactly 36 bytes
  // without padding.
  ASSERT_TRUE(opaque.LoadPicture_Stream(testing::BmpFile({.width = 4, .height = 3, .bitCount = 24, .rows = Bytes(36, 0x40)})));
  ASSERT_FALSE(opaque.Alpha());
  r = {};
  // An image without alpha has nothing to trim. That counts as success with the full rectangle,
  // unlike an image with alpha whose pixels are all transparent.
  EXPECT_TRUE(opaque.TrimImage(true, 0, r.x, r.y, r.width, r.height));
  EXPECT_EQ(r, (Rect{0, 0, 4, 3}));
  // A negative method is refused, although as a bit mask -1 would have all four side bits set.
  EXPECT_FALSE(image.TrimImage(false, -1, r.x, r.y, r.width, r.height));
  EXPECT_FALSE(none.TrimImage(false, 0, r.x, r.y, r.width, r.height));
}

// --- MirrorImage --------------------------------------------------------------------------

TEST_F(GeometryTest, MirrorImageFlipsAlongEachAxisAndTwiceRestores) {
  struct Case {
    // axisX reverses the columns and axisY the rows. Setting both equals a half turn, and setting
    // neither is refused further down.
    bool axisX, axisY;
    std::function<Bgra(int, int)> expected;
  };
  const Case cases[] = {
      {true, false, [](int x, int y) { return Distinct(3 - x, y); }},
      {false, true, [](int x, int y) { return Distinct(x, 2 - y); }},
      {true, true, [](int x, int y) { return Distinct(3 - x, 2 - y); }},
  };
  for (const Case& c : cases) {
    c32bppDIB image;
    MakeDistinct(image, 4, 3);
    ASSERT_TRUE(image.MirrorImage(c.axisX, c.axisY));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(GetBgra(image, x, y), c.expected(x, y)) << c.axisX << c.axisY;
    }
    // Repeating the same flip must give back the start exactly, which also shows that no pixel is
    // lost or blended on the way.
    ASSERT_TRUE(image.MirrorImage(c.axisX, c.axisY));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(GetBgra(image, x, y), Distinct(x, y));
    }
  }
  c32bppDIB image, none;
  MakeDistinct(image, 2, 2);
  EXPECT_FALSE(image.MirrorImage(false, false));
  EXPECT_FALSE(none.MirrorImage(true, true));
}

// --- Rotation -----------------------------------------------------------------------------

// The bounding box of the pixels with non-zero alpha.
Rect VisibleBox(const c32bppDIB& image) {
  // The box starts inside out, so the first visible pixel sets all four edges. If there is none,
  // right stays -1, which the return line takes as the sign for an empty box.
  int left = image.Width(), top = image.Height(), right = -1, bottom = -1;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (GetBgra(image, x, y)[3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // right and bottom are inclusive, hence the + 1: a single pixel at column 3 gives 3 - 3 + 1 = 1.
  return right < 0 ? Rect{0, 0, 0, 0} : Rect{left, top, right - left + 1, bottom - top + 1};
}

TEST_F(GeometryTest, SoftwareRotationTurnsClockwiseAboutTheDestinationCentre) {
  // A 5 x 3 image turned into a 40 x 40 host about (20, 20): (x, y) of the source lands at
  // box + the turned position.
  struct Case {
    float angle;
    int width, height;  // of the turned picture
    // Maps a source pixel to its place inside the turned box. At 90 degrees (0, 0) goes to (2, 0),
    // so the top-left corner becomes the top-right one, which is a clockwise turn on the screen.
    std::function<std::pair<int, int>(int, int)> at;
  };
  const Case cases[] = {
      {90, 3, 5, [](int x, int y) { return std::pair{2 - y, x}; }},
      {-270, 3, 5, [](int x, int y) { return std::pair{2 - y, x}; }},
      {180, 5, 3, [](int x, int y) { return std::pair{4 - x, 2 - y}; }},
      {270.4f, 3, 5, [](int x, int y) { return std::pair{y, 4 - x}; }},
      {-90, 3, 5, [](int x, int y) { return std::pair{y, 4 - x}; }},
  };
  // Both passes stay in software; the flag set after UseRoute switches just the sampling rule from
  // nearest to bilinear.
  for (bool highQuality : {false, true}) {
    for (const Case& c : cases) {
      c32bppDIB image, host;
      MakeDistinct(image, 5, 3);
      UseRoute(image, Route::Nearest);
      image.HighQualityInterpolation(highQuality);
      ASSERT_TRUE(host.InitializeDIB(40, 40));
      const platform::HDC dc = host.LoadDIBinDC(true);
      // The zero destination and source sizes stand for the picture's own: the turned box comes
      // out as 3 x 5 or 5 x 3, unscaled.
      ASSERT_TRUE(image.RotateAtCenterPoint(dc, c.angle, 20, 20, 0, 0, 0, 0, 0, 0, 100, &host)) << c.angle;
      host.LoadDIBinDC(false);
      // The box is measured, not computed, because rounding the centres may shift the picture by a
      // pixel. The pixel checks then work relative to the box.
      const Rect box = VisibleBox(host);
      EXPECT_EQ(box.width, c.width) << c.angle;
      EXPECT_EQ(box.height, c.height) << c.angle;
      // Centred on (20, 20) within the rounding of the centres to whole pixels.
      EXPECT_NEAR(box.x + box.width / 2.0, 20, 1.0) << c.angle;
      EXPECT_NEAR(box.y + box.height / 2.0, 20, 1.0) << c.angle;
      // At whole positions the bilinear rule reads memory row iy - 1 alone (memory row 0 where
      // iy is 0): the picture's next row down, the bottom row standing for itself.
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
          const auto [tx, ty] = c.at(x, y);
          // In the bilinear pass source rows 0, 1 and 2 appear as rows 1, 2 and 2, while the
          // nearest pass keeps them as they are. Columns are unaffected in both.
          const Bgra expected = highQuality ? Distinct(x, std::min(y + 1, 2)) : Distinct(x, y);
          EXPECT_EQ(GetBgra(host, box.x + tx, box.y + ty), expected) << c.angle << " " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(GeometryTest, RotationCanvasIsTheDiagonalSquareCentredOnTheRectangle) {
  // A 51 x 51 destination about (100, 100) starts at (75, 75); its canvas at 45 degrees is
  // round(sqrt(51^2 + 51^2)) = 72 pixels wide, drawn from 75 + 25 - 36 = 64, and the turned
  // opaque square reaches its edges (its corners are the canvas's mid-sides).
  c32bppDIB image, host;
  ASSERT_TRUE(image.InitializeDIB(51, 51));
  FillImage(image, [](int, int) { return Bgra{30, 60, 90, 255}; });
  UseRoute(image, Route::Nearest);
  ASSERT_TRUE(host.InitializeDIB(200, 200));
  const platform::HDC dc = host.LoadDIBinDC(true);
  ASSERT_TRUE(image.RotateAtCenterPoint(dc, 0, 100, 100, 51, 51, 0, 0, 0, 0, 100, &host));
  // The corner comes from integer halves: 100 - 51 / 2 = 100 - 25 = 75 on both axes.
  EXPECT_EQ(VisibleBox(host), (Rect{75, 75, 51, 51}));
  // Clears the unturned square, which would otherwise be part of the box measured after the
  // 45-degree turn.
  host.EraseDIB();
  ASSERT_TRUE(image.RotateAtCenterPoint(dc, 45, 100, 100, 51, 51, 0, 0, 0, 0, 100, &host));
  const Rect box = VisibleBox(host);
  // The canvas covers columns 64 to 135, so these two bounds show that nothing is drawn outside
  // it. The diagonal is about 72.1 pixels long, and asking for at least 70 leaves room for how the
  // tips of the corners are sampled.
  EXPECT_GE(box.x, 64);
  EXPECT_LE(box.x + box.width, 64 + 72);
  EXPECT_GE(box.width, 70);
  EXPECT_EQ(GetBgra(host, 100, 100), (Bgra{30, 60, 90, 255}));
  // Whole degrees: 45.4 draws exactly what 45 draws.
  std::vector<std::uint8_t> at45(host.BitsPointer(), host.BitsPointer() + 200 * 200 * 4);
  host.EraseDIB();
  ASSERT_TRUE(image.RotateAtCenterPoint(dc, 45.4f, 100, 100, 51, 51, 0, 0, 0, 0, 100, &host));
  EXPECT_TRUE(std::equal(at45.begin(), at45.end(), host.BitsPointer()));
  host.LoadDIBinDC(false);
}

TEST_F(GeometryTest, RotationOfWholeTurnsIsRenderAndBadArgumentsFail) {
  c32bppDIB image, none;
  MakeDistinct(image, 4, 3);
  UseRoute(image, Route::Nearest);
  // The angle is rounded to whole degrees before it is judged: 0.4 becomes 0 and -720.2 becomes
  // -720, both whole turns. Each must give the same bytes as a plain Render with the same
  // rectangle.
  for (float angle : {0.0f, 0.4f, 360.0f, -720.2f}) {
    c32bppDIB host, rendered;
    ASSERT_TRUE(host.InitializeDIB(10, 10));
    ASSERT_TRUE(rendered.InitializeDIB(10, 10));
    const platform::HDC dc = host.LoadDIBinDC(true);
    ASSERT_TRUE(image.RotateAtTopLeft(dc, angle, 2, 3, 8, 6, 0, 0, 0, 0, 100, &host)) << angle;
    host.LoadDIBinDC(false);
    const platform::HDC renderedDC = rendered.LoadDIBinDC(true);
    ASSERT_TRUE(image.Render(renderedDC, 2, 3, 8, 6, 0, 0, 0, 0, 100, true, false, &rendered));
    rendered.LoadDIBinDC(false);
    // 400 is the full host: 10 x 10 pixels of 4 bytes.
    EXPECT_TRUE(std::equal(host.BitsPointer(), host.BitsPointer() + 400, rendered.BitsPointer())) << angle;
  }
  c32bppDIB host;
  ASSERT_TRUE(host.InitializeDIB(10, 10));
  const platform::HDC dc = host.LoadDIBinDC(true);
  EXPECT_FALSE(none.RotateAtTopLeft(dc, 90));
  EXPECT_FALSE(image.RotateAtTopLeft(0, 90));
  // A negative source origin is refused, on either axis.
  EXPECT_FALSE(image.RotateAtTopLeft(dc, 90, 0, 0, 0, 0, -1, 0));
  EXPECT_FALSE(image.RotateAtTopLeft(dc, 90, 0, 0, 0, 0, 0, -1));
  EXPECT_FALSE(image.RotateAtTopLeft(dc, 90, 0, 0, 0, 0, 4, 0, 0, 0, 100, &host));  // rectangle outside
  EXPECT_FALSE(image.RotateAtTopLeft(dc, 90, 0, 0, 60000, 60000, 0, 0, 0, 0, 100, &host));  // no such canvas
  // NaN compares false with everything and has no nearest whole degree, so it needs a refusal of
  // its own before any conversion to an integer.
  EXPECT_FALSE(image.RotateAtTopLeft(dc, std::numeric_limits<float>::quiet_NaN()));
  // Drawing with opacity 0 succeeds and changes nothing, in contrast to the refusals above.
  EXPECT_TRUE(image.RotateAtTopLeft(dc, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, &host));      // opacity 0
  // The host was never cleared in this sequence, so an empty box also shows that none of the
  // refused calls had drawn part of its picture.
  EXPECT_EQ(VisibleBox(host), (Rect{0, 0, 0, 0}));
  host.LoadDIBinDC(false);
}

// Sizes and positions at the ends of the Long range: no arithmetic overflows on the way (the
// sanitizer build checks), nothing lands on the host and a size no block can hold answers False.
TEST_F(GeometryTest, ExtremeSizesAnswerWithoutOverflowing) {
  constexpr std::int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  c32bppDIB image, host;
  MakeDistinct(image, 4, 3);
  ASSERT_TRUE(host.InitializeDIB(10, 10));
  const platform::HDC dc = host.LoadDIBinDC(true);
  struct Case {
    const char* what;
    Route route;
    // Each call captures the shared image, host and dc, and runs after UseRoute has chosen its
    // route.
    std::function<bool()> call;
    // Being clipped away counts as success: the turn outside the host expects true, while sizes or
    // corners that cannot be represented expect false.
    bool result;
  } const cases[] = {
      {"Resize to the largest size", Route::Bilinear, [&] { return image.Resize(kMax, kMax); }, false},
      {"software turn onto the largest rectangle", Route::Bilinear,
       [&] { return image.RotateAtTopLeft(dc, 30, kMax, kMax, kMax, kMax, 0, 0, 0, 0, 100, &host); }, false},
      {"bridge turn of the most negative width", Route::Bridge,
       [&] { return image.RotateAtTopLeft(dc, 30, 0, 0, kMin, 4, 0, 0, 0, 0, 100, &host); }, false},
      {"bridge turn wholly outside the host (clipped away)", Route::Bridge,
       [&] { return image.RotateAtTopLeft(dc, 30, kMax, kMax, kMax - 1, kMax - 1); }, true},
      {"centre point that puts the corner below the range", Route::Bridge,
       [&] { return image.RotateAtCenterPoint(dc, 30, kMin, kMin, kMax, kMax); }, false},
  };
  for (const Case& c : cases) {
    UseRoute(image, c.route);
    EXPECT_EQ(c.call(), c.result) << c.what;
    // One image serves all the cases, so the refused Resize must leave it at 4 x 3 for the turns
    // that follow.
    EXPECT_EQ(image.Width(), 4) << c.what;
    EXPECT_EQ(VisibleBox(host), (Rect{0, 0, 0, 0})) << c.what;
  }
  host.LoadDIBinDC(false);
}

TEST_F(GeometryTest, RotationOfAMirroredScaledSubRectangle) {
  // A negative width cuts the rectangle (2, 0, 2, 2) out of the left-right mirrored image (as
  // every engine of Render does): original columns 1 and 0. Doubled to 4 x 4 and turned by 180
  // degrees, that is columns 0, 0, 1, 1 and rows 1, 1, 0, 0.
  c32bppDIB image, host;
  MakeDistinct(image, 4, 3);
  UseRoute(image, Route::Nearest);
  ASSERT_TRUE(host.InitializeDIB(20, 20));
  const platform::HDC dc = host.LoadDIBinDC(true);
  // The destination is 4 x 4 with a negative width, which asks for mirroring; the source rectangle
  // is 2 x 2, so each source pixel covers 2 x 2 output pixels.
  ASSERT_TRUE(image.RotateAtTopLeft(dc, 180, 12, 8, -4, 4, 2, 0, 2, 2, 100, &host));
  host.LoadDIBinDC(false);
  const Rect box = VisibleBox(host);
  ASSERT_EQ(box.width, 4);
  ASSERT_EQ(box.height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Traces the combined steps: output (0, 0) is source (0, 1) and output (3, 3) is source (1,
      // 0). The mirror and the half turn cancel out across, which leaves the columns in their
      // original order and the rows reversed.
      EXPECT_EQ(GetBgra(host, box.x + x, box.y + y), Distinct(x / 2, 1 - y / 2)) << x << "," << y;
    }
  }
}

TEST_F(GeometryTest, BridgeRotationDrawsAndFallsBackToSoftware) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(8, 4));
  // One solid colour is enough, since the checks concern the extent of the turned picture and its
  // middle pixel, not where single pixels go.
  FillImage(image, [](int, int) { return Bgra{0, 0, 255, 255}; });
  UseRoute(image, Route::Bridge);
  {
    c32bppDIB host;
    ASSERT_TRUE(host.InitializeDIB(30, 30));
    const platform::HDC dc = host.LoadDIBinDC(true);
    ASSERT_TRUE(image.RotateAtCenterPoint(dc, 90, 15, 15, 0, 0, 0, 0, 0, 0, 100, &host));
    host.LoadDIBinDC(false);
    const Rect box = VisibleBox(host);
    // The bridge's box may differ by one pixel from 4 x 8, whereas the software fallback below
    // must match exactly.
    EXPECT_NEAR(box.width, 4, 1);
    EXPECT_NEAR(box.height, 8, 1);
    EXPECT_EQ(GetBgra(host, 15, 15), (Bgra{0, 0, 255, 255}));
  }
  // Without the bridge library the same call draws in software.
  platform::testing::WithoutGraphicsBridge noBridge;
  c32bppDIB host;
  ASSERT_TRUE(host.InitializeDIB(30, 30));
  const platform::HDC dc = host.LoadDIBinDC(true);
  ASSERT_TRUE(image.RotateAtCenterPoint(dc, 90, 15, 15, 0, 0, 0, 0, 0, 0, 100, &host));
  host.LoadDIBinDC(false);
  EXPECT_EQ(VisibleBox(host).width, 4);
  EXPECT_EQ(VisibleBox(host).height, 8);
}

// --- SourceIconSizes ----------------------------------------------------------------------

TEST_F(GeometryTest, SourceIconSizesListsTheDirectoryWithColourCodes) {
  using testing::IconBitmapData;
  using testing::RowBytes;
  const std::vector<testing::Rgb> palette(16);
  // Builds a directory entry with colour rows of one repeated byte and an empty mask. The contents
  // do not matter, as the test compares sizes and depths, but both blocks need the right length
  // for the icon to load.
  const auto entry = [&](std::uint8_t size, int bits) {
    const Bytes colour(static_cast<std::size_t>(RowBytes(bits, size) * size), 0x11);
    const Bytes mask(static_cast<std::size_t>(RowBytes(1, size) * size), 0);
    return testing::IconEntryLayout{size, size, 1, static_cast<std::uint16_t>(bits),
                                    IconBitmapData(size, size, bits, bits <= 8 ? palette : std::vector<testing::Rgb>{},
                                                   colour, mask)};
  };
  // The entries follow neither size nor depth order, so the expected list also shows that the
  // directory's order is kept.
  const Bytes file = testing::IconFile({entry(16, 4), entry(32, 32), entry(24, 24), entry(8, 1)});

  c32bppDIB icon;
  // Keeping the source bytes is what makes all four entries available; the image itself holds a
  // single picture.
  ASSERT_TRUE(icon.LoadPicture_Stream(file, 0, 0, 0, 0, true));
  std::vector<c32bppDIB::IconSize> sizes;
  ASSERT_EQ(icon.SourceIconSizes(sizes), 4);
  // The fourth number is the colour code: 2 to the power of the depth for 4 and 1 bits, giving 16
  // and 2, then -1 for 32 bits. For 24 bits it is 0xFF000000 held in a signed 32-bit number, hence
  // the cast.
  const std::vector<c32bppDIB::IconSize> expected = {
      {16, 16, 4, 16}, {32, 32, 32, -1}, {24, 24, 24, static_cast<std::int32_t>(0xFF000000u)}, {8, 8, 1, 2}};
  EXPECT_EQ(sizes, expected);

  // Without kept bytes: the held image at 32 bits; not an icon, or no image: nothing listed.
  c32bppDIB unkept, png, none;
  ASSERT_TRUE(unkept.LoadPicture_Stream(file));
  // The list passed in still holds four entries from the call before, so a result of one entry
  // shows that a successful call replaces the list.
  EXPECT_EQ(unkept.SourceIconSizes(sizes), 1);
  EXPECT_EQ(sizes, (std::vector<c32bppDIB::IconSize>{{unkept.Width(), unkept.Height(), 32, -1}}));
  ASSERT_TRUE(png.LoadPicture_Stream(testing::PngFile(8, 8, std::vector<std::uint32_t>(64, 0xFF00FF00u)), 0, 0, 0,
                                     0, true));
  EXPECT_EQ(png.SourceIconSizes(sizes), 0);
  EXPECT_EQ(none.SourceIconSizes(sizes), 0);
  EXPECT_EQ(sizes.size(), 1u);  // untouched by the refusals
}

// --- Handles --------------------------------------------------------------------------------

TEST_F(GeometryTest, OperationsOnADCSelectedImageKeepTheSelectionAndLeakNothing) {
  // Each entry answers whether the operation succeeded. They share one signature so that the loop
  // can pair every operation with every route, though the turn is the one that uses the dc.
  const std::function<bool(c32bppDIB&, platform::HDC)> operations[] = {
      [](c32bppDIB& i, platform::HDC) { return i.Resize(9, 5); },
      [](c32bppDIB& i, platform::HDC) { return i.Resize(-4, 3); },
      [](c32bppDIB& i, platform::HDC) {
        // Needed as outputs but not checked here; the trimming tests above cover their values.
        std::int32_t x, y, w, h;
        return i.TrimImage(true, 0, x, y, w, h);
      },
      [](c32bppDIB& i, platform::HDC) { return i.MirrorImage(true, true); },
      [](c32bppDIB& i, platform::HDC dc) { return i.RotateAtTopLeft(dc, 30, 0, 0, 2, 2); },
  };
  for (Route route : {Route::Bridge, Route::AlphaBlend, Route::Nearest, Route::Bilinear}) {
    for (const auto& operation : operations) {
      // A new image for each pair, since most of the operations change the size or the pixels.
      c32bppDIB image;
      ASSERT_TRUE(image.InitializeDIB(4, 3));
      // Without a visible pixel TrimImage would answer false, as InitializeDIB leaves the image
      // fully transparent.
      SetBgra(image, 1, 1, Distinct(1, 1));
      UseRoute(image, route);
      const platform::HDC dc = image.LoadDIBinDC(true);
      // The turn draws onto the image's own device context, so the picture is source and
      // destination at once.
      EXPECT_TRUE(operation(image, dc));
      // Checked before LoadDIBinDC(false), which ends the selection. Operations that replace the
      // bitmap must have selected the new one into the same dc.
      EXPECT_EQ(platform::GetCurrentObject(dc, platform::OBJ_BITMAP), image.Handle());
      image.LoadDIBinDC(false);
    }
  }
}

}  // namespace
}  // namespace velumor
