/*
 * Checks how c32bppDIB reads lists of file names, from a dropped DataObject and from the clipboard
 * of an X server. For a drop, GetDroppedFileNames rewrites the object's own Files() list in place
 * and ListOf reads it back; for a paste, a ClipboardOwner offers text under a target name and
 * GetPastedFileNames fills a vector. Both paths are compared with the same UTF-8 names in kNames.
 * Where a HandleSnapshot is used it is taken before the work, and it must match again at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/drop_data.h>
#include <velumor/platform/clipboard.h>
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace velumor {
namespace {

using platform::DataObject;
using velumor::testing::HandleSnapshot;

// Greek, CJK, an emoji, a space and a percent sign: none but the last two survive Latin-1.
const std::vector<std::string> kNames = {"/tmp/\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1 1.png",
                                         "/tmp/\xE5\x86\x99\xE7\x9C\x9F 100%.png", "/tmp/\xF0\x9F\x8C\x85.bmp"};

// Copies the list out in order for comparison. Files() counts from 1, so the loop runs up to and
// including Count().
std::vector<std::string> ListOf(const DataObject& data) {
  std::vector<std::string> names;
  for (std::int32_t i = 1; i <= data.Files().Count(); ++i) names.push_back(data.Files()(i));
  return names;
}

TEST(GetDroppedFileNames, WideDataGivesTheExactNamesInOrder) {
  const HandleSnapshot before;
  DataObject data = DataObject::ForFiles(kNames);
  // A precondition for the test: if the list already held the exact names, the comparison after
  // the call would pass even if the call did nothing.
  ASSERT_NE(ListOf(data), kNames) << "the object's own list loses what Latin-1 cannot hold";
  EXPECT_TRUE(c32bppDIB().GetDroppedFileNames(&data));
  EXPECT_EQ(ListOf(data), kNames);
  // data is still alive here, so whatever the call obtained to read the names has to be released
  // by the call itself, not by the object's destruction.
  before.ExpectUnchanged("after the block is freed");
}

TEST(GetDroppedFileNames, AnsiDataLeavesTheListAsItIs) {
  DataObject data = DataObject::ForFiles(kNames, /*wideData=*/false);
  const std::vector<std::string> own = ListOf(data);
  // A marker that is not in the dropped data. It would vanish if the call rebuilt the list, so
  // finding it last in the result shows that the list was left alone.
  data.Files().Add("/added by the host");
  EXPECT_TRUE(c32bppDIB().GetDroppedFileNames(&data));
  std::vector<std::string> expected = own;
  expected.push_back("/added by the host");
  EXPECT_EQ(ListOf(data), expected);
}

TEST(GetDroppedFileNames, ObjectsWithoutFileData) {
  const HandleSnapshot before;
  const c32bppDIB image;
  EXPECT_FALSE(image.GetDroppedFileNames(nullptr));
  DataObject text = DataObject::ForText("just words");
  EXPECT_FALSE(image.GetDroppedFileNames(&text));
  DataObject noInterface({platform::CF_HDROP}, nullptr);
  EXPECT_FALSE(image.GetDroppedFileNames(&noInterface)) << "offers the format but cannot deliver it";

  // An empty file list is still file data: the call succeeds with no names, unlike the text object
  // above, which has none to offer.
  DataObject empty = DataObject::ForFiles({});
  EXPECT_TRUE(image.GetDroppedFileNames(&empty));
  EXPECT_EQ(empty.Files().Count(), 0);

  // A host that cleared its list gets no names back: only as many are read as it counts.
  DataObject cleared = DataObject::ForFiles(kNames);
  cleared.Files().Clear();
  EXPECT_TRUE(image.GetDroppedFileNames(&cleared));
  EXPECT_EQ(cleared.Files().Count(), 0);
  before.ExpectUnchanged();
}

TEST(GetPastedFileNames, ReadsTheClipboardsFileList) {
  velumor::testing::XvfbServer server;
  ASSERT_TRUE(server.ok());
  velumor::testing::TempDir dir;
  // Writes the text to a file and starts an owner that offers it under the given target. The offer
  // lasts as long as the returned pointer is held, so callers must keep it until they have read
  // the clipboard.
  const auto offer = [&](const std::string& target, const std::string& text) {
    velumor::testing::WriteAll(dir.File("offer"), std::vector<unsigned char>(text.begin(), text.end()));
    return std::make_unique<velumor::testing::ClipboardOwner>(target, dir.File("offer"));
  };
  // Percent escapes decode to bytes: %CE%B5 becomes the first Greek letter, %20 a space and %25 a
  // percent sign. The http entry names no local file and must be dropped, which leaves three names
  // out of four lines.
  const std::string uris =
      "file:///tmp/%CE%B5%CE%B9%CE%BA%CF%8C%CE%BD%CE%B1%201.png\r\n"
      "file:///tmp/%E5%86%99%E7%9C%9F%20100%25.png\r\nhttp://example.org/skipped.png\r\n"
      "file:///tmp/%F0%9F%8C%85.bmp\r\n";
  // Names start at index 1 and element 0 is an empty string, so the vector holds four elements
  // while the call returns 3.
  std::vector<std::string> expected = {""};
  expected.insert(expected.end(), kNames.begin(), kNames.end());
  const struct {
    const char* target;
    std::string text;
  } offers[] = {{"text/uri-list", uris}, {"x-special/gnome-copied-files", "copy\n" + uris}};
  // The second target puts the line "copy" before the URIs. It must be skipped, not counted, since
  // both offers expect the same three names.
  for (const auto& o : offers) {
    const HandleSnapshot before;
    const auto owner = offer(o.target, o.text);
    ASSERT_TRUE(owner->ok());
    EXPECT_TRUE(platform::IsClipboardFormatAvailable(platform::CF_HDROP)) << o.target;
    // Starts with an entry of its own to show that a successful call replaces the contents and
    // does not append to them.
    std::vector<std::string> list = {"untouched"};
    EXPECT_EQ(c32bppDIB().GetPastedFileNames(list), 3) << o.target;
    EXPECT_EQ(list, expected) << o.target;
    before.ExpectUnchanged(o.target);
  }
  const auto text = offer("UTF8_STRING", "/tmp/a.png");
  EXPECT_FALSE(platform::IsClipboardFormatAvailable(platform::CF_HDROP));
  std::vector<std::string> list = {"untouched"};
  // Without a file list the count is 0 and the caller's vector keeps its entry, so 0 does not mean
  // that the vector was emptied.
  EXPECT_EQ(c32bppDIB().GetPastedFileNames(list), 0) << "text is no file list";
  EXPECT_EQ(list, std::vector<std::string>{"untouched"});
}

}  // namespace
}  // namespace velumor
