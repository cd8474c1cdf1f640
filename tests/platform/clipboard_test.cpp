/*
 * Checks reading pictures from the X clipboard against an Xvfb server started by each test. A
 * ClipboardOwner offers the bytes of a file under one target name, and the clipboard functions are
 * then asked what they find. The server is declared before the owner and so outlives it.
 */
#include <gtest/gtest.h>
#include <velumor/platform/clipboard.h>
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace velumor::platform {
namespace {

using velumor::testing::ClipboardOwner;
using velumor::testing::TempDir;
using velumor::testing::XvfbServer;

// The i / 251 term breaks the 256-byte cycle of i * 7: byte 0 is 0, but byte 256 is 1792 + 1,
// which is 1 modulo 256. Data shifted by 256 bytes therefore compares unequal.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(Clipboard, ReadsImageTargetsOfTheSelectionOwner) {
  XvfbServer server;
  ASSERT_TRUE(server.ok());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP)) << "a new server has no clipboard owner";
  EXPECT_FALSE(ReadClipboardImage().has_value());

  TempDir dir;
  struct Case {
    const char* target;
    std::size_t size;  // the large one travels in INCR chunks
  };
  for (const Case& c : {Case{"image/png", 1000}, Case{"image/bmp", 3u << 20}}) {
    const std::vector<std::uint8_t> bytes = Pattern(c.size);
    const std::string file = dir.File("picture");
    velumor::testing::WriteAll(file, bytes);
    // Lives for one pass of the loop, so each case offers exactly one target.
    const ClipboardOwner owner(c.target, file);
    ASSERT_TRUE(owner.ok());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP)) << c.target;
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_ENHMETAFILE));
    const auto data = ReadClipboardImage();
    ASSERT_TRUE(data.has_value()) << c.target;
    EXPECT_EQ(data->target, c.target);
    EXPECT_EQ(data->bytes, bytes) << c.target;
  }
}

TEST(Clipboard, TextOnlySelectionHasNoPicture) {
  XvfbServer server;
  ASSERT_TRUE(server.ok());
  TempDir dir;
  velumor::testing::WriteAll(dir.File("text"), {'h', 'i'});
  const ClipboardOwner owner("UTF8_STRING", dir.File("text"));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_FALSE(ReadClipboardImage(std::chrono::milliseconds(500)).has_value());
}

}  // namespace
}  // namespace velumor::platform
