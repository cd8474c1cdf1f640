// Pictures 32,767 pixels or more on a side (past pixman's 16-bit coordinates) draw like small
// ones on every route that composites through it, and a draw that cannot happen answers False.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include "tests/support/pixel_image.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::FillImage;
using testing::GetBgra;

constexpr int kLong = 40000;
constexpr int kShort = 4;  // even: a half turn about the centre lands on whole pixels
constexpr Bgra kFirst{40, 80, 120, 255};
constexpr Bgra kSecond{200, 150, 100, 255};

// Long along x (wide) or along y (tall); the first half kFirst, the second kSecond.
struct Shape {
  const char* name;
  bool wide;
  int Width(int along) const { return wide ? along : kShort; }
  int Height(int along) const { return wide ? kShort : along; }
};

void MakeHalves(c32bppDIB& image, const Shape& shape, int along) {
  ASSERT_TRUE(image.InitializeDIB(shape.Width(along), shape.Height(along)));
  FillImage(image, [&](int x, int y) { return (shape.wide ? x : y) < along / 2 ? kFirst : kSecond; });
}

void UseRoute(c32bppDIB& image, bool bridge) {
  image.isGDIplusEnabled(bridge);
  image.isAlphaBlendFriendly(!bridge);
  image.HighQualityInterpolation(bridge);
}

// Draws `source` onto a new image of the given size through its DC; the drawing answers.
using Draw = std::function<bool(c32bppDIB& source, platform::HDC dc, c32bppDIB& target)>;

TEST(WideImages, EveryCompositingRouteDrawsTheWholePicture) {
  struct Case {
    const char* what;
    int sourceAlong, targetAlong;
    bool bridge;
    Draw draw;
  } const cases[] = {
      {"Render unstretched (alpha-blend engine)", kLong, kLong, false,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB&) { return s.Render(dc, 0, 0); }},
      {"Render unstretched at half opacity", kLong, kLong, false,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB&) { return s.Render(dc, 0, 0, 0, 0, 0, 0, 0, 0, 50); }},
      {"Render unstretched (graphics bridge)", kLong, kLong, true,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB&) { return s.Render(dc, 0, 0); }},
      {"Render stretched up (bridge, bicubic)", 100, kLong, true,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB& t) { return s.Render(dc, 0, 0, t.Width(), t.Height()); }},
      {"Render stretched down (bridge, bicubic)", kLong, 100, true,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB& t) { return s.Render(dc, 0, 0, t.Width(), t.Height()); }},
      {"Render stretched up (alpha-blend, nearest)", 100, kLong, false,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB& t) {
         return s.Render(dc, 0, 0, t.Width(), t.Height(), 0, 0, 0, 0, 100, true, false);
       }},
      {"Render stretched down (alpha-blend, halftone)", kLong, 100, false,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB& t) { return s.Render(dc, 0, 0, t.Width(), t.Height()); }},
      {"bridge half turn", kLong, kLong, true,
       [](c32bppDIB& s, platform::HDC dc, c32bppDIB& t) {
         // Turned about the centre, the second half lands first: mirror the expectation below.
         return s.RotateAtTopLeft(dc, 180, 0, 0, t.Width(), t.Height(), 0, 0, 0, 0, 100, &t);
       }},
  };
  for (const Shape shape : {Shape{"wide", true}, Shape{"tall", false}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << shape.name << ": " << c.what);
      c32bppDIB source, target;
      MakeHalves(source, shape, c.sourceAlong);
      UseRoute(source, c.bridge);
      ASSERT_TRUE(target.InitializeDIB(shape.Width(c.targetAlong), shape.Height(c.targetAlong)));
      const platform::HDC dc = target.LoadDIBinDC(true);
      ASSERT_TRUE(c.draw(source, dc, target));
      target.LoadDIBinDC(false);
      const bool turned = std::string_view(c.what).find("turn") != std::string_view::npos;
      const bool half = std::string_view(c.what).find("half opacity") != std::string_view::npos;
      // Positions along the long side, away from the seam and the ends' filter margins.
      for (const int at : {c.targetAlong / 8, c.targetAlong * 3 / 8, c.targetAlong * 5 / 8, c.targetAlong * 7 / 8}) {
        Bgra expected = (at < c.targetAlong / 2) != turned ? kFirst : kSecond;
        if (half) {
          for (std::uint8_t& byte : expected) byte = static_cast<std::uint8_t>(byte * 127 / 255);
        }
        const Bgra got = shape.wide ? GetBgra(target, at, 1) : GetBgra(target, 1, at);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 1) << "at " << at << " byte " << i;
      }
    }
  }
}

TEST(WideImages, ResizeAndShadowOfAWidePicture) {
  c32bppDIB small;
  MakeHalves(small, {"wide", true}, 100);
  for (const bool bridge : {false, true}) {
    c32bppDIB image;
    MakeHalves(image, {"wide", true}, 100);
    UseRoute(image, bridge);
    image.HighQualityInterpolation(bridge);
    ASSERT_TRUE(image.Resize(kLong, kShort)) << bridge;
    EXPECT_EQ(GetBgra(image, kLong / 4, 1), kFirst) << bridge;
    EXPECT_EQ(GetBgra(image, kLong - 1, 1), kSecond) << bridge;
  }
  // A drop shadow drawn under a wide picture covers all of it.
  c32bppDIB wide, canvas;
  MakeHalves(wide, {"wide", true}, kLong);
  ASSERT_TRUE(canvas.InitializeDIB(kLong + 4, kShort + 4));
  const platform::HDC dc = canvas.LoadDIBinDC(true);
  ASSERT_TRUE(wide.RenderDropShadow_JIT(dc, 0, 0, 2, 0x000000, 100));
  canvas.LoadDIBinDC(false);
  for (const int at : {10, kLong / 2, kLong - 10}) EXPECT_GT(GetBgra(canvas, at, kShort)[3], 0) << at;
}

}  // namespace
}  // namespace velumor
