// The shared constructors of platform pictures.
#include <gtest/gtest.h>

#include <velumor/decoders/modParsers.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"

namespace velumor {
namespace {

using testing::Bytes;

TEST(PictureHelpers, PictureFromBytesReadsOnlyTheGivenRange) {
  // Taken before the inner scope, so the picture made there must be gone again when the handles
  // are compared at the end.
  testing::HandleSnapshot snapshot;
  {
    // The three colour bytes are padded to a four-byte row, so the file is 14 + 40 + 4 = 58 bytes.
    const Bytes bmp = testing::BmpFile({.width = 1, .height = 1, .bitCount = 24, .rows = {1, 2, 3, 0}});
    Bytes buffer(10, 0xFF);
    buffer.insert(buffer.end(), bmp.begin(), bmp.end());
    const auto n = static_cast<std::int32_t>(bmp.size());
    const auto picture = PictureFromBytes(buffer, 10, n);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Type(), platform::PICTYPE_BITMAP);
    // Bytes 9 to 66 lie inside the 68-byte buffer, so the content is refused here, not the range.
    EXPECT_EQ(PictureFromBytes(buffer, 9, n), nullptr);  // starts on the wrong byte
    // In turn: one byte past the end, a negative start, a start beyond the end (69 of 68), an
    // empty range and a negative length.
    for (const auto& [start, length] : {std::pair{10, n + 1}, std::pair{-1, 4}, std::pair{11 + n, 1},
                                        std::pair{0, 0}, std::pair{4, -3}}) {
      EXPECT_EQ(PictureFromBytes(buffer, start, length), nullptr) << start << "+" << length;
    }
    EXPECT_EQ(PictureFromBytes({}, 0, 1), nullptr);
  }
  snapshot.ExpectUnchanged();
}

TEST(PictureHelpers, PictureFromHandleOwnsTheHandle) {
  testing::HandleSnapshot snapshot;
  platform::BITMAPINFO info{};
  info.bmiHeader = {sizeof(platform::BITMAPINFOHEADER), 2, 2, 1, 32, platform::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const platform::HBITMAP mask = platform::CreateDIBSection(0, &info, platform::DIB_RGB_COLORS, &bits);
  platform::ICONINFO icon{true, 0, 0, mask, 0};
  // An icon without a colour bitmap stacks its AND and XOR masks in one bitmap, so height 4
  // describes a 2x2 icon.
  info.bmiHeader.biHeight = 4;
  const platform::HBITMAP mono = platform::CreateDIBSection(0, &info, platform::DIB_RGB_COLORS, &bits);
  icon.hbmMask = mono;
  const platform::HICON handle = platform::CreateIconIndirect(&icon);
  // CreateIconIndirect copies the bitmap, so the test still has to delete its own.
  platform::DeleteObject(mono);
  ASSERT_NE(handle, 0u);
  // A handle of the wrong kind is refused and left alone.
  EXPECT_EQ(PictureFromHandle(mask, platform::PICTYPE_ICON), nullptr);
  EXPECT_EQ(platform::GetObjectType(mask), platform::OBJ_BITMAP);
  {
    const auto picture = PictureFromHandle(handle, platform::PICTYPE_ICON);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Type(), platform::PICTYPE_ICON);
    const auto bitmapPicture = PictureFromHandle(mask, platform::PICTYPE_BITMAP);
    ASSERT_NE(bitmapPicture, nullptr);
  }
  platform::ICONINFO after{};
  EXPECT_FALSE(platform::GetIconInfo(handle, &after));  // destroyed with the picture
  // Nothing here deletes the bitmap or the icon directly; the pictures leaving scope must have
  // done it.
  EXPECT_EQ(platform::GetObjectType(mask), 0u);
  snapshot.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor
