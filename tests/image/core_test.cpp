/*
 * Checks the state an image object reports and the handles it holds: capability flags, pixel
 * memory, device contexts and graphics-bridge tokens. Scoped substitutes change the version record
 * or take away the bridge or zlib, and undo that when their block ends, so where an image is
 * constructed relative to them matters. Tests about ownership take a handle snapshot first and
 * compare it after the objects have been emptied or destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/gdiplus_startup.h>
#include <velumor/platform/library.h>
#include <velumor/platform/version.h>
#include "tests/support/leak_check.h"

namespace velumor {
namespace {

using platform::testing::ScopedVersionRecord;
using platform::testing::VersionOverride;
using velumor::testing::HandleSnapshot;

// Covers every row as one run of `scanWidth() * Height()` bytes. An image without pixels would
// pass too, so callers check separately that one is held.
bool AllZero(const c32bppDIB& image) {
  const std::uint8_t* p = image.BitsPointer();
  return std::all_of(p, p + image.scanWidth() * image.Height(), [](std::uint8_t b) { return b == 0; });
}

// The state after `DestroyDIB` or a failed `InitializeDIB`. A newly constructed object differs:
// its type reads `fmtCreated`, not `fmtNoImage`.
void ExpectEmpty(const c32bppDIB& image) {
  EXPECT_EQ(image.Handle(), 0u);
  EXPECT_EQ(image.BitsPointer(), nullptr);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_EQ(image.ImageType(), fmtNoImage);
  EXPECT_FALSE(image.Alpha());
}

// Each row feeds a version record to a new image. The expected flags leave out `capGdiPlusOn`,
// which the loop adds unless the row has `capNoGdiPlus`: NT 4 service pack 6 lists 0 and so must
// report `capGdiPlusOn` alone.
TEST(CapabilityDetection, FlagsFollowTheVersionRecord) {
  struct Case {
    const char* what;
    std::uint32_t platformId, major, minor;
    std::uint16_t servicePack;
    bool extendedFails;
    std::int32_t flags;  // before the graphics-bridge switch
  };
  const Case cases[] = {
      {"current family", 2, 6, 2, 0, false, capAlphaBlendAvailable | capAlphaBlendOn},
      {"older family, minor != 0", 1, 4, 10, 0, false, capAlphaBlendAvailable | capLegacyWindows},
      {"older family, minor 0", 1, 4, 0, 0, false, capNoGdiPlus},
      {"NT 4 before service pack 6", 2, 4, 0, 5, false, capNoGdiPlus},
      {"NT 4 service pack 6", 2, 4, 0, 6, false, 0},
      // Only the plain record can be read: the service pack then reads 0.
      {"NT 4, plain record only", 2, 4, 0, 6, true, capNoGdiPlus},
  };
  for (const Case& c : cases) {
    VersionOverride record;
    record.record.dwPlatformId = c.platformId;
    record.record.dwMajorVersion = c.major;
    record.record.dwMinorVersion = c.minor;
    record.record.wServicePackMajor = c.servicePack;
    record.extendedRecordFails = c.extendedFails;
    // Must stand before the image so that the record is in force when the image is constructed.
    ScopedVersionRecord substitute(record);
    const c32bppDIB image;
    const bool gdiplus = (c.flags & capNoGdiPlus) == 0;
    EXPECT_EQ(image.CapabilityFlags(), c.flags | (gdiplus ? capGdiPlusOn : 0)) << c.what;
    EXPECT_EQ(image.isGDIplusEnabled(), gdiplus) << c.what;
    EXPECT_EQ(image.HighQualityInterpolation(), gdiplus) << c.what;
  }
}

TEST(CapabilityDetection, CurrentSystemStartsWithEverythingOn) {
  // The inner block destroys the image before the comparison, so anything the probe left open
  // would show up.
  HandleSnapshot before;
  {
    const c32bppDIB image;
    EXPECT_EQ(image.CapabilityFlags(), capAlphaBlendAvailable | capAlphaBlendOn | capGdiPlusOn);
    EXPECT_TRUE(image.isAlphaBlendFriendly());
    EXPECT_TRUE(image.HighQualityInterpolation());
    EXPECT_TRUE(image.isZlibEnabled());
    EXPECT_EQ(image.ImageType(), fmtCreated) << "a new object reads 0 until its first DestroyDIB";
    EXPECT_EQ(image.Handle(), 0u);
  }
  before.ExpectUnchanged("after probing the graphics bridge");
}

TEST(CapabilitySwitches, AlphaBlendNeedsTheService) {
  VersionOverride record;
  record.record.dwPlatformId = 2;
  record.record.dwMajorVersion = 4;
  record.record.wServicePackMajor = 6;  // flags 0: no alpha-blend service
  ScopedVersionRecord substitute(record);
  c32bppDIB image;
  image.isAlphaBlendFriendly(true);
  EXPECT_FALSE(image.isAlphaBlendFriendly());

  // Nested inside the first substitute, this record describes platform 2, version 6.2, where the
  // service exists. The switch then works both ways, which shows that the earlier refusal came
  // from the version.
  platform::testing::ScopedVersionRecord current({platform::OSVERSIONINFOEXA{0, 6, 2, 0, 2, {}, 0, 0, 0, 0, 0}, false});
  c32bppDIB modern;
  modern.isAlphaBlendFriendly(false);
  EXPECT_FALSE(modern.isAlphaBlendFriendly());
  modern.isAlphaBlendFriendly(true);
  EXPECT_TRUE(modern.isAlphaBlendFriendly());
}

TEST(CapabilitySwitches, GraphicsBridgeProbesOnlyOnAChangeAndFollowsItsPresence) {
  c32bppDIB image;
  // The steps below rely on starting from on; otherwise the first `true` would be a change and
  // would probe.
  ASSERT_TRUE(image.isGDIplusEnabled());
  {
    platform::testing::WithoutGraphicsBridge removed;
    image.isGDIplusEnabled(true);  // no change: no probe, stays on
    EXPECT_TRUE(image.isGDIplusEnabled());
    image.isGDIplusEnabled(false);
    image.isGDIplusEnabled(true);  // a real change probes, and the bridge is gone
    EXPECT_FALSE(image.isGDIplusEnabled());
    const c32bppDIB withoutBridge;
    EXPECT_FALSE(withoutBridge.isGDIplusEnabled());
    EXPECT_FALSE(withoutBridge.HighQualityInterpolation());
  }
  // The failed probe left the switch off, so this counts as a change and probes again, now with
  // the bridge back.
  image.isGDIplusEnabled(true);
  EXPECT_TRUE(image.isGDIplusEnabled());
}

// No call on the image separates the reads, so the answer can only change if each read looks for
// the library afresh.
TEST(CapabilitySwitches, ZlibIsProbedOnEveryRead) {
  const c32bppDIB image;
  EXPECT_TRUE(image.isZlibEnabled());
  {
    platform::testing::WithoutZlib removed;
    EXPECT_FALSE(image.isZlibEnabled());
  }
  EXPECT_TRUE(image.isZlibEnabled());
}

TEST(InitializeDIB, SizesAndRejections) {
  struct Case {
    std::int32_t width, height;
    bool created;
    std::int32_t storedHeight;
  };
  // A negative height is stored as its absolute value, while a negative width is refused.
  // INT32_MIN is refused as a height because its absolute value, 2147483648, does not fit in 32
  // signed bits.
  const Case cases[] = {
      {10, -5, true, 5},   {10, 5, true, 5},       {-1, 5, false, 0},      {5, 0, false, 0},
      {0, 5, false, 0},    {46341, 46341, false, 0},  // 46341^2 * 4 passes 2^31 - 1
      {1, INT32_MIN, false, 0},
      {INT32_MAX, INT32_MAX, false, 0},  // the byte count passes even 64 bits
      {INT32_MAX, -INT32_MAX, false, 0},
  };
  HandleSnapshot before;
  for (const Case& c : cases) {
    c32bppDIB image;
    ASSERT_TRUE(image.InitializeDIB(2, 2));  // the failed call must also drop what was held
    EXPECT_EQ(image.InitializeDIB(c.width, c.height), c.created) << c.width << "x" << c.height;
    if (!c.created) {
      ExpectEmpty(image);
      continue;
    }
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.storedHeight);
    EXPECT_EQ(image.scanWidth(), c.width * 4);
    EXPECT_TRUE(image.Alpha());
    EXPECT_EQ(image.ImageType(), fmtCreated);
    EXPECT_TRUE(AllZero(image));
    // Asks the platform about the handle, to prove that it and the image's pointer name the same
    // pixel memory.
    platform::BITMAP described{};
    platform::GetObjectA(image.Handle(), sizeof described, &described);
    EXPECT_EQ(described.bmBits, image.BitsPointer());
    EXPECT_EQ(described.bmHeight, c.storedHeight);
  }
  before.ExpectUnchanged("after destroyed objects");
}

TEST(EraseAndDestroy, ReturnToBlankAndEmpty) {
  HandleSnapshot before;
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(3, 2));
  // 24 bytes is the whole image: 3 pixels * 4 bytes * 2 rows.
  std::memset(image.BitsPointer(), 0x7F, 24);
  image.EraseDIB();
  EXPECT_TRUE(AllZero(image));
  EXPECT_TRUE(image.Alpha());
  EXPECT_EQ(image.ImageType(), fmtCreated);

  // The DC is managed and has the bitmap selected, so `DestroyDIB` must release both. The snapshot
  // is compared while `image` is still alive, so the destructor cannot do that work for it.
  image.ManageOwnDC(true);
  image.LoadDIBinDC(true);
  image.DestroyDIB();
  ExpectEmpty(image);
  // Starts non-empty so that the call can be seen to clear it.
  std::vector<std::uint8_t> source = {1, 2, 3};
  EXPECT_FALSE(image.GetOrginalFormat(source));
  EXPECT_TRUE(source.empty());
  image.EraseDIB();  // nothing held: nothing happens
  ExpectEmpty(image);
  before.ExpectUnchanged("after DestroyDIB with a managed, loaded DC");
}

TEST(LoadDIBinDC, SelectsOnceAndCleansUp) {
  HandleSnapshot before;
  c32bppDIB image;
  EXPECT_EQ(image.LoadDIBinDC(true), 0u) << "no image: no DC";
  before.ExpectUnchanged("after LoadDIBinDC on an empty object");

  ASSERT_TRUE(image.InitializeDIB(4, 4));
  const platform::HDC dc = image.LoadDIBinDC(true);
  ASSERT_NE(dc, 0u);
  EXPECT_EQ(image.LoadDIBinDC(true), dc) << "a second load reuses the selection";
  EXPECT_EQ(platform::GetCurrentObject(dc, platform::OBJ_BITMAP), image.Handle());
  EXPECT_EQ(image.LoadDIBinDC(false), 0u);
  // Type 0 means the handle no longer names a live object.
  EXPECT_EQ(platform::GetObjectType(dc), 0u) << "without ManageOwnDC the DC is deleted";
  image.DestroyDIB();
  before.ExpectUnchanged("after a load/unload sequence");
}

TEST(ManageOwnDC, KeepsTheDCAliveBetweenOperations) {
  HandleSnapshot before;
  {
    c32bppDIB image;
    image.ManageOwnDC(true);  // nothing held yet: no DC is made
    EXPECT_EQ(platform::LiveHandleCount(platform::HandleKind::DeviceContext),
              before.Count(platform::HandleKind::DeviceContext));
    ASSERT_TRUE(image.InitializeDIB(2, 2));  // creates the DC with the image
    const platform::HDC dc = image.LoadDIBinDC(true);
    image.LoadDIBinDC(false);
    EXPECT_EQ(platform::GetObjectType(dc), platform::OBJ_MEMDC) << "a managed DC survives an unload";
    EXPECT_EQ(image.LoadDIBinDC(true), dc);
    image.ManageOwnDC(false);  // deselects and deletes
    EXPECT_EQ(platform::GetObjectType(dc), 0u);
    // Called twice so that a second DC made by the repeat would appear in the final comparison.
    image.ManageOwnDC(true);
    image.ManageOwnDC(true);
  }
  before.ExpectUnchanged("after ManageOwnDC sequences and destruction");
}

// A token belongs to whoever asked for it: the image neither stores it unasked nor shuts it down
// in `DestroyDIB`. As `DestroyGDIplusToken` returns false even on success, the test checks the
// token's liveness instead.
TEST(GraphicsTokens, AreLentNotOwned) {
  const auto running = platform::RunningGdiplusCount();
  c32bppDIB image;
  EXPECT_FALSE(image.DestroyGDIplusToken(0));
  const std::uint32_t token = image.CreateGDIplusToken();
  ASSERT_NE(token, 0u);
  EXPECT_EQ(image.gdiToken(), 0u) << "the caller decides where the token goes";
  EXPECT_TRUE(platform::IsGdiplusTokenLive(token));
  image.gdiToken(token);
  image.DestroyDIB();
  EXPECT_TRUE(platform::IsGdiplusTokenLive(token)) << "image objects never shut the bridge down";
  EXPECT_FALSE(image.DestroyGDIplusToken(token)) << "a shut-down always answers false";
  EXPECT_FALSE(platform::IsGdiplusTokenLive(token));
  // Compared with the count taken at the start, so tokens already running elsewhere in the process
  // do not matter.
  EXPECT_EQ(platform::RunningGdiplusCount(), running);
  platform::testing::WithoutGraphicsBridge removed;
  EXPECT_EQ(image.CreateGDIplusToken(), 0u);
}

}  // namespace
}  // namespace velumor
