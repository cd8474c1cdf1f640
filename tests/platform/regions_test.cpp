// Regions: building, combining and moving them, and shaping a window with one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/regions.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"
#include "tests/support/x_session.h"

namespace velumor::platform {
namespace {

using velumor::testing::HandleSnapshot;
using velumor::testing::ScreenPixel;
using velumor::testing::XSession;

using Edges = std::array<std::int32_t, 4>;  // left, top, right, bottom

// std::array compares with ==, so one assertion can check all four edges of a rectangle at once.
Edges EdgesOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The result code is dropped, so callers that care about it call GetRgnBox themselves. The box
// starts at -1 on all sides, so a call that writes nothing cannot pass for the all-zero box of an
// empty region.
Edges Box(HRGN region) {
  RECT r{-1, -1, -1, -1};
  GetRgnBox(region, &r);
  return EdgesOf(r);
}

// Region data: the header followed by the rectangles.
std::vector<std::uint8_t> RegionData(const std::vector<RECT>& rects, std::uint32_t type = RDH_RECTANGLES) {
  // The bounding rectangle in the header is left at zero. The tests still expect the real box, so
  // the box has to come from the rectangles and not from this field.
  RGNDATAHEADER header{sizeof(RGNDATAHEADER), type, static_cast<std::uint32_t>(rects.size()),
                       static_cast<std::uint32_t>(rects.size() * sizeof(RECT)), RECT{0, 0, 0, 0}};
  // The header takes 32 bytes and each RECT 16, so the four rectangles used below make a buffer of
  // 32 + 64 = 96 bytes.
  std::vector<std::uint8_t> bytes(sizeof header + rects.size() * sizeof(RECT));
  std::memcpy(bytes.data(), &header, sizeof header);
  // An empty vector may return a null data(), which memcpy must not be given even for a length of
  // zero.
  if (!rects.empty()) std::memcpy(bytes.data() + sizeof header, rects.data(), rects.size() * sizeof(RECT));
  return bytes;
}

// The size is passed apart from the buffer so that a test can claim fewer bytes than the buffer
// really holds.
HRGN FromData(const std::vector<std::uint8_t>& bytes, std::uint32_t size) {
  return ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(bytes.data()));
}

TEST(Regions, RectanglesAndTheirBoxes) {
  const HandleSnapshot before;
  const HRGN rect = CreateRectRgn(2, 3, 10, 8);
  // A valid region does not help here: without a RECT to fill the call reports an error, which is
  // distinct from NULLREGION.
  EXPECT_EQ(GetRgnBox(rect, nullptr), RGN_ERROR);
  RECT box{};
  EXPECT_EQ(GetRgnBox(rect, &box), SIMPLEREGION);
  EXPECT_EQ(EdgesOf(box), (Edges{2, 3, 10, 8}));
  EXPECT_TRUE(PtInRegion(rect, 2, 3));
  EXPECT_FALSE(PtInRegion(rect, 10, 3)) << "right edge is exclusive";
  EXPECT_FALSE(PtInRegion(rect, 2, 8)) << "bottom edge is exclusive";

  // Left equals right, so the region has no area although its height is 4. It is still a real
  // object with a handle that must be deleted.
  const HRGN empty = CreateRectRgn(5, 5, 5, 9);
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  // The box of an empty region is reset to zeros; the edges 5, 5, 5, 9 it was created from are not
  // reported.
  EXPECT_EQ(EdgesOf(box), (Edges{0, 0, 0, 0}));
  EXPECT_EQ(GetObjectType(rect), OBJ_REGION);
  EXPECT_EQ(velumor::platform::LiveHandleCount(HandleKind::Region), before.Count(HandleKind::Region) + 2);
  EXPECT_TRUE(DeleteObject(rect));
  EXPECT_TRUE(DeleteObject(empty));
  EXPECT_FALSE(DeleteObject(rect)) << "already gone";
  EXPECT_EQ(GetRgnBox(rect, &box), RGN_ERROR);
  before.ExpectUnchanged();
}

TEST(Regions, CombineModes) {
  const HandleSnapshot before;
  // a = [0,10) x [0,10), b = [5,15) x [0,10): overlapping side by side.
  struct Case {
    int mode;
    // Only RGN_XOR leaves two separate pieces, [0,5) and [10,15), so it alone is COMPLEXREGION.
    // Its box still spans the gap from 0 to 15.
    int complexity;
    Edges box;
    // Points lie on both sides of the result's edges. For RGN_AND the result is [5,10), so x = 5
    // and 9 are inside while 4 and 10 are outside.
    std::vector<std::pair<int, int>> inside, outside;
  } const cases[] = {
      {RGN_AND, SIMPLEREGION, {5, 0, 10, 10}, {{5, 0}, {9, 9}}, {{4, 0}, {10, 0}}},
      {RGN_OR, SIMPLEREGION, {0, 0, 15, 10}, {{0, 0}, {14, 9}}, {{15, 0}, {0, 10}}},
      {RGN_XOR, COMPLEXREGION, {0, 0, 15, 10}, {{4, 0}, {10, 9}}, {{5, 0}, {9, 5}}},
      {RGN_DIFF, SIMPLEREGION, {0, 0, 5, 10}, {{0, 0}, {4, 9}}, {{5, 0}}},
      {RGN_COPY, SIMPLEREGION, {0, 0, 10, 10}, {{0, 0}, {9, 9}}, {{10, 0}}},
  };
  for (const Case& c : cases) {
    // The sources are made anew for each mode because the in-place combination below overwrites a.
    const HRGN a = CreateRectRgn(0, 0, 10, 10);
    const HRGN b = CreateRectRgn(5, 0, 15, 10);
    const HRGN dest = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(dest, a, b, c.mode), c.complexity) << c.mode;
    EXPECT_EQ(Box(dest), c.box) << c.mode;
    for (auto [x, y] : c.inside) EXPECT_TRUE(PtInRegion(dest, x, y)) << c.mode << ": " << x << "," << y;
    for (auto [x, y] : c.outside) EXPECT_FALSE(PtInRegion(dest, x, y)) << c.mode << ": " << x << "," << y;
    // The destination may be one of the sources.
    EXPECT_EQ(CombineRgn(a, a, b, c.mode), c.complexity) << c.mode;
    // Combining into a source has to give the same area as combining into a separate region. An
    // implementation that cleared the destination before reading the sources would fail here.
    EXPECT_TRUE(EqualRgn(a, dest)) << c.mode;
    for (HRGN r : {a, b, dest}) DeleteObject(r);
  }
  const HRGN a = CreateRectRgn(0, 0, 1, 1);
  // Both bad arguments are reported as errors: first a mode that is none of the five above, then a
  // second source that is not a region handle.
  EXPECT_EQ(CombineRgn(a, a, a, 99), RGN_ERROR);
  EXPECT_EQ(CombineRgn(a, a, 12345, RGN_OR), RGN_ERROR);
  DeleteObject(a);
  before.ExpectUnchanged();
}

TEST(Regions, OffsetMovesOrRefuses) {
  const HRGN r = CreateRectRgn(1, 2, 4, 6);
  // Both edges of each axis move by the same amount: 1 + 10 = 11 and 4 + 10 = 14 across, 2 - 2 = 0
  // and 6 - 2 = 4 down.
  EXPECT_EQ(OffsetRgn(r, 10, -2), SIMPLEREGION);
  EXPECT_EQ(Box(r), (Edges{11, 0, 14, 4}));
  // 14 + 0x7FFFFFF5 is 0x80000003, beyond the largest signed 32-bit value 0x7FFFFFFF. The
  // unchanged box checked next shows that a refused move is not applied in part.
  EXPECT_EQ(OffsetRgn(r, 0x7FFFFFF5, 0), RGN_ERROR) << "the right edge would leave the 32-bit range";
  EXPECT_EQ(Box(r), (Edges{11, 0, 14, 4}));
  EXPECT_EQ(OffsetRgn(0, 1, 1), RGN_ERROR);
  DeleteObject(r);
}

TEST(Regions, ExtCreateRegionFromRectangleData) {
  const HandleSnapshot before;
  // Row 0 gets [0,2) and [5,6), row 1 gets [1,6). The third rectangle has no width; if it were
  // counted, the bottom of the box would be 9 instead of 2.
  const std::vector<RECT> rects{{0, 0, 2, 1}, {5, 0, 6, 1}, {3, 3, 3, 9} /* empty, skipped */, {1, 1, 6, 2}};
  const std::vector<std::uint8_t> data = RegionData(rects);
  const HRGN r = FromData(data, static_cast<std::uint32_t>(data.size()));
  ASSERT_NE(r, 0u);
  EXPECT_EQ(Box(r), (Edges{0, 0, 6, 2}));
  // The scan goes one column and one row past the box, so stray pixels at x = 6 or y = 2 would be
  // noticed too.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool expected = (y == 0 && (x < 2 || x == 5)) || (y == 1 && x >= 1 && x < 6);
      EXPECT_EQ(PtInRegion(r, x, y), expected) << x << "," << y;
    }
  }
  DeleteObject(r);

  // Refused: too few bytes for the count, another data type, a transformation, a short header.
  EXPECT_EQ(FromData(data, static_cast<std::uint32_t>(data.size() - 1)), 0u);
  // The length is right here, so the type value 2 in place of RDH_RECTANGLES is the sole reason
  // for the refusal.
  EXPECT_EQ(FromData(RegionData(rects, 2), static_cast<std::uint32_t>(data.size())), 0u);
  // An identity matrix would leave the rectangles as they are, yet it is refused as well: passing
  // a transformation at all is enough.
  const XFORM identity{1, 0, 0, 1, 0, 0};
  EXPECT_EQ(ExtCreateRegion(&identity, static_cast<std::uint32_t>(data.size()),
                            reinterpret_cast<const RGNDATA*>(data.data())),
            0u);
  // One byte less than the 32-byte header, so not even the rectangle count can be relied on.
  EXPECT_EQ(FromData(data, 31), 0u);
  EXPECT_EQ(ExtCreateRegion(nullptr, 64, nullptr), 0u);
  // No rectangles at all is an empty region, not a failure.
  const HRGN none = FromData(RegionData({}), 32);
  // The 32 bytes passed are the header alone with a count of 0, the smallest input that is
  // accepted.
  EXPECT_NE(none, 0u);
  EXPECT_EQ(GetRgnBox(none, nullptr), RGN_ERROR);
  RECT box{};
  EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);
  DeleteObject(none);
  before.ExpectUnchanged();
}

// Paints the whole client area one opaque colour.
struct SolidPainter : WindowListener {
  void OnPaint(HDC dc) override {
    const auto s = SurfaceOf(dc);
    if (!s) return;
    for (int y = 0; y < s->height; ++y) {
      std::uint8_t* row = s->bits + static_cast<std::ptrdiff_t>(y) * s->stride;
      for (int x = 0; x < s->width; ++x) {
        // Surface bytes run blue, green, red, alpha, so this is the colour the test below writes
        // as ScreenPixel{0xE0, 0xC0, 0x20}.
        const std::uint8_t bgra[4] = {0x20, 0xC0, 0xE0, 0xFF};
        std::memcpy(row + x * 4, bgra, 4);
      }
    }
  }
};

TEST(WindowRegion, AnImagesAlphaShapesTheWindow) {
  XSession session;
  ASSERT_TRUE(session.ok());
  const ScreenPixel painted{0xE0, 0xC0, 0x20};
  // A ring: opaque except a 10 x 10 hole in the middle and the top-left corner pixel block.
  c32bppDIB shape;
  ASSERT_TRUE(shape.InitializeDIB(30, 30));
  velumor::testing::FillImage(shape, [](int x, int y) {
    // The image is black everywhere and differs in alpha only. The colour later seen on screen
    // therefore comes from the painter, and the image gives nothing but the outline.
    const bool hole = (x >= 10 && x < 20 && y >= 10 && y < 20) || (x < 4 && y < 4);
    return velumor::testing::Bgra{0, 0, 0, static_cast<std::uint8_t>(hole ? 0 : 255)};
  });
  SolidPainter painter;
  // Taken after the image is set up, so whatever the image holds belongs to the baseline and just
  // the window and the regions are measured.
  const HandleSnapshot before;
  const HWND w = CreateWindowExA(0, "shaped", WS_POPUP, 40, 40, 30, 30, 0, &painter);
  ASSERT_NE(w, 0u);
  const HRGN region = shape.CreateRegion(c32bppDIB::regionShaped);
  ASSERT_NE(region, 0u);
  ASSERT_NE(SetWindowRgn(w, region, true), 0);
  EXPECT_EQ(GetObjectType(region), 0u) << "the window owns the region now";
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  // Window coordinates are offset by its position at 40, 40. The first checks wait because
  // painting reaches the screen with a delay; once they have passed, the others can read the pixel
  // directly. Column 5 lies just right of the 4-pixel corner cut.
  EXPECT_EQ(session.WaitForPixel(40 + 25, 40 + 25, painted), painted);
  EXPECT_EQ(session.WaitForPixel(40 + 15, 40 + 15, XSession::kRoot), XSession::kRoot) << "the hole shows the root";
  EXPECT_EQ(session.PixelAt(40 + 1, 40 + 1), XSession::kRoot) << "the cut corner shows the root";
  EXPECT_EQ(session.PixelAt(40 + 5, 40 + 1), painted);

  // No region gives the window its whole rectangle back.
  ASSERT_NE(SetWindowRgn(w, 0, true), 0);
  // The hole and the corner were clipped away before, so they have to be painted now that they
  // belong to the window.
  UpdateWindow(w);
  EXPECT_EQ(session.WaitForPixel(40 + 15, 40 + 15, painted), painted);
  EXPECT_EQ(session.PixelAt(40 + 1, 40 + 1), painted);

  // A failed call leaves the region with the caller.
  const HRGN kept = CreateRectRgn(0, 0, 5, 5);
  // First the window is invalid, then the region. That kept can still be deleted shows that the
  // failed call did not take ownership of it.
  EXPECT_EQ(SetWindowRgn(0, kept, true), 0);
  EXPECT_EQ(SetWindowRgn(w, 0x12345, true), 0);
  EXPECT_TRUE(DeleteObject(kept));
  DestroyWindow(w);
  before.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor::platform
