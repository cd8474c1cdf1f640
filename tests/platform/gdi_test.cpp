/*
 * Exercises the handle-based drawing layer from the handle table up through DIB sections, memory
 * DCs, the screen DC and GetDIBits. Objects are made through the public calls, and FindBitmap and
 * SurfaceOf then look behind the handles to check row direction and pixel address. Live handles
 * are state shared between tests, so most tests that create bitmaps or DCs compare a snapshot or
 * count taken beforehand with one taken at the end. A bitmap must leave its DC, by reselecting the
 * earlier object or deleting the DC, before DeleteObject accepts it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <velumor/platform/gdi.h>
#include <velumor/platform/handles.h>
#include "platform/gdi/internal/gdi_objects.h"
#include <velumor/platform/screen.h>
#include "tests/support/leak_check.h"

namespace velumor::platform {
namespace {

// A positive height describes a bottom-up image and a negative one a top-down image. Tests that
// need another depth overwrite biBitCount afterwards.
BITMAPINFO Header32(std::int32_t width, std::int32_t height) { return UncompressedDibInfo(width, height, 32); }

TEST(HandleTable, StaleAndMismatchedHandlesFindNothing) {
  auto& table = HandleTable::Get();
  const auto handle = table.Insert(HandleKind::Brush, std::make_unique<HandleObject>());
  // A lookup must match both value and kind: a live brush handle asked for as a bitmap yields
  // null.
  EXPECT_EQ(table.Find(handle, HandleKind::Bitmap), nullptr);
  EXPECT_NE(table.Find(handle, HandleKind::Brush), nullptr);
  EXPECT_TRUE(table.Erase(handle));
  EXPECT_EQ(table.Find(handle, HandleKind::Brush), nullptr);
  EXPECT_FALSE(table.Erase(handle));
  // Inserting the same kind straight after the erase is the case where a recycled value would show
  // up.
  const auto next = table.Insert(HandleKind::Brush, std::make_unique<HandleObject>());
  EXPECT_NE(next, handle) << "handle values are never reused";
  table.Erase(next);
}

TEST(DibSection, IsZeroFilledAtAStableAddressWithAlignedRows) {
  testing::HandleSnapshot before;
  for (std::int32_t height : {3, -3}) {
    BITMAPINFO info = Header32(5, height);
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
    ASSERT_NE(bitmap, 0u);
    ASSERT_NE(bits, nullptr);
    BITMAP described{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.bmWidthBytes, 16) << "24-bit rows of 5 pixels round up to 16 bytes";
    // The height is reported as 3 for the top-down section too. The sign given at creation
    // survives only in the bottomUp flag checked below.
    EXPECT_EQ(described.bmHeight, 3);
    EXPECT_EQ(described.bmBits, bits);
    // Three rows of 16 bytes make 48, so the padding byte at the end of each row must be zero as
    // well.
    const std::vector<std::uint8_t> zero(48, 0);
    EXPECT_EQ(std::memcmp(bits, zero.data(), zero.size()), 0);
    EXPECT_EQ(FindBitmap(bitmap)->bottomUp, height > 0);
    EXPECT_TRUE(DeleteObject(bitmap));
  }
  before.ExpectUnchanged();
}

TEST(DibSection, RejectsUnusableDescriptions) {
  struct Case {
    const char* what;
    std::int32_t width, height;
    std::uint16_t bits;
  };
  // In the last case 65536 * 65536 is already 2^32 pixels, a product that wraps to 0 in 32-bit
  // arithmetic, so the size has to be checked in a wider type.
  const Case cases[] = {
      {"zero width", 0, 4, 32}, {"zero height", 4, 0, 32}, {"negative width", -4, 4, 32},
      {"odd depth", 4, 4, 12},  {"beyond 2^31 bytes", 65536, 65536, 32},
  };
  testing::HandleSnapshot before;
  for (const Case& c : cases) {
    BITMAPINFO info = Header32(c.width, c.height);
    info.bmiHeader.biBitCount = c.bits;
    // The pointer starts out non-null, so finding null afterwards proves that a failed call clears
    // it.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits), 0u) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
  }
  before.ExpectUnchanged();
}

TEST(MemoryDC, SelectionFollowsTheOriginalPlatformRules) {
  testing::HandleSnapshot before;
  const HDC dc = CreateCompatibleDC(0);
  const HDC other = CreateCompatibleDC(0);
  BITMAPINFO info = Header32(2, 2);
  void* bits = nullptr;
  const HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits);
  EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
  EXPECT_EQ(GetObjectType(dib), OBJ_BITMAP);

  // SelectObject returns the object it displaces. That value has to be kept, because selecting it
  // again is how the bitmap is taken out of the DC later.
  const HGDIOBJ stock = SelectObject(dc, dib);
  EXPECT_NE(stock, 0u) << "a new memory DC holds a stock bitmap";
  EXPECT_EQ(SelectObject(other, dib), 0u) << "a bitmap lives in one DC at a time";
  EXPECT_FALSE(DeleteObject(dib)) << "a selected bitmap cannot be deleted";
  ASSERT_TRUE(SurfaceOf(dc).has_value());
  EXPECT_EQ(SurfaceOf(dc)->bits, bits);

  EXPECT_EQ(SelectObject(dc, stock), dib);
  // With the stock bitmap back in place the DC offers no pixel surface, so callers of SurfaceOf
  // must handle the empty result.
  EXPECT_FALSE(SurfaceOf(dc).has_value());
  EXPECT_TRUE(DeleteObject(stock)) << "deleting a stock object is a harmless no-op";
  EXPECT_TRUE(DeleteObject(dib));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteDC(other));
  // The handle went stale with the first DeleteDC, so a second call reports failure.
  EXPECT_FALSE(DeleteDC(dc));
  before.ExpectUnchanged();
}

TEST(MemoryDC, DeletingTheDCReleasesItsBitmapForDeletion) {
  testing::HandleSnapshot before;
  const HDC dc = CreateCompatibleDC(0);
  BITMAPINFO info = Header32(1, 1);
  void* bits = nullptr;
  const HBITMAP dib = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  SelectObject(dc, dib);
  // The bitmap is still selected here. Deleting the DC ends that selection, which is what lets
  // DeleteObject succeed next.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(dib));
  before.ExpectUnchanged();
}

TEST(ScreenDC, IsCountedUntilReleased) {
  // The count is taken relative to this start value, since other device contexts may already be
  // alive.
  const auto dcs = LiveHandleCount(HandleKind::DeviceContext);
  const HDC screen = GetDC(0);
  ASSERT_NE(screen, 0u);
  EXPECT_EQ(GetObjectType(screen), OBJ_DC);
  EXPECT_EQ(LiveHandleCount(HandleKind::DeviceContext), dcs + 1);
  EXPECT_EQ(ReleaseDC(0, screen), 1);
  EXPECT_EQ(LiveHandleCount(HandleKind::DeviceContext), dcs);
  EXPECT_GT(TwipsPerPixelX(), 0);
  if (!GetScreenMetrics().hasDisplay) {
    // There are 1440 twips to an inch, and 1440 / 96 gives 15.
    EXPECT_EQ(TwipsPerPixelX(), 15) << "headless screen is 96 DPI";
  }
}

TEST(GetDIBits, ReadsRowsInTheRequestedOrderAndDepth) {
  BITMAPINFO info = Header32(2, 2);  // bottom-up
  void* bits = nullptr;
  const HBITMAP dib = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  auto* p = static_cast<std::uint8_t*>(bits);
  // Bytes 1 to 16 in memory order make each pixel recognisable: 1 to 8 are the bottom row and 9 to
  // 16 the top row.
  for (int i = 0; i < 16; ++i) p[i] = static_cast<std::uint8_t>(i + 1);

  BITMAPINFO topDown24 = Header32(2, -2);
  topDown24.bmiHeader.biBitCount = 24;
  // The 0xEE filler reveals which bytes are written. The two padding bytes after each six-byte row
  // must keep it.
  std::vector<std::uint8_t> out(16, 0xEE);
  ASSERT_EQ(GetDIBits(0, dib, 0, 2, out.data(), &topDown24, DIB_RGB_COLORS), 2);
  // The first top-down row is the last row in memory (pixels 9..16), alpha dropped, row padded to 8.
  const std::vector<std::uint8_t> expected = {9, 10, 11, 13, 14, 15, 0xEE, 0xEE, 1, 2, 3, 5, 6, 7, 0xEE, 0xEE};
  EXPECT_EQ(out, expected);

  // With no buffer and a zeroed header the call describes the bitmap instead of copying it, and
  // still returns the height of 2.
  BITMAPINFO query{};
  EXPECT_EQ(GetDIBits(0, dib, 0, 0, nullptr, &query, DIB_RGB_COLORS), 2);
  EXPECT_EQ(query.bmiHeader.biBitCount, 32);
  EXPECT_EQ(query.bmiHeader.biWidth, 2);
  DeleteObject(dib);
}

}  // namespace
}  // namespace velumor::platform
