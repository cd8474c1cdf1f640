/*
 * Covers the forms a file drop passes through: the memory block that CreateFileDropBlock builds
 * and DragQueryFileA reads, the DataObject that offers files or text, and the parsers that turn
 * URI lists into local paths. Blocks are first compared byte by byte and read back, then
 * hand-built broken ones are given to the same reader. The tests own the blocks they create and
 * release them with GlobalFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <velumor/platform/drop_data.h>
#include <velumor/platform/global_memory.h>
#include "platform/exchange/internal/uri_list.h"
#include "tests/support/leak_check.h"
#include "tests/support/raised.h"

namespace velumor::platform {
namespace {

using velumor::testing::HandleSnapshot;

// The copy is made while the block is locked, because the pointer is to be used only until
// GlobalUnlock. The exact comparisons below rely on GlobalSize counting no padding.
std::vector<std::uint8_t> BlockBytes(HGLOBAL block) {
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  std::vector<std::uint8_t> bytes(p, p + GlobalSize(block));
  GlobalUnlock(block);
  return bytes;
}

// The first query, without a buffer, gives the length without the closing NUL, so the buffer gets
// one byte more. It is filled with 'x' so that a NUL at the end must have been written by the
// second query.
std::string QueryName(HDROP drop, std::uint32_t index) {
  const std::uint32_t length = DragQueryFileA(drop, index, nullptr, 0);
  std::string name(length + 1, 'x');
  EXPECT_EQ(DragQueryFileA(drop, index, name.data(), length + 1), length);
  EXPECT_EQ(name[length], '\0');
  name.resize(length);
  return name;
}

TEST(FileDropBlock, HeaderAndNamesInBothForms) {
  const HandleSnapshot before;
  const std::vector<std::string> names = {"/a b", "/\xCE\xB1.png"};  // the second is Greek alpha
  const HGLOBAL wide = CreateFileDropBlock(names, true);
  const HGLOBAL ansi = CreateFileDropBlock(names, false);
  ASSERT_NE(wide, 0u);
  ASSERT_NE(ansi, 0u);
  const std::vector<std::uint8_t> wideBytes = BlockBytes(wide), ansiBytes = BlockBytes(ansi);
  // The first four bytes are the little-endian offset of the names, 20, which is the size of the
  // header. The drop point and the non-client flag follow as zeros; the wide flag in bytes 16 to
  // 19 is checked separately.
  const std::vector<std::uint8_t> header = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(wideBytes.begin(), wideBytes.begin() + 16), header);
  EXPECT_NE(wideBytes[16], 0) << "wide flag";
  // From byte 16: a zero wide flag, then each name with its NUL, then one more NUL that ends the
  // list.
  EXPECT_EQ(std::vector<std::uint8_t>(ansiBytes.begin() + 16, ansiBytes.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, '/', 'a', ' ', 'b', 0, '/', '?', '.', 'p', 'n', 'g', 0, 0}));
  // Wide names are UTF-16 little-endian, so alpha, U+03B1, is stored as B1 03. The last four zero
  // bytes end the name and the list.
  EXPECT_EQ(std::vector<std::uint8_t>(wideBytes.begin() + 20, wideBytes.end()),
            (std::vector<std::uint8_t>{'/', 0, 'a', 0, ' ', 0, 'b', 0, 0, 0, '/', 0, 0xB1, 0x03, '.', 0, 'p', 0, 'n',
                                       0, 'g', 0, 0, 0, 0, 0}));

  for (const HDROP drop : {wide, ansi}) {
    // The index 0xFFFFFFFF asks for the number of names instead of a name.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    EXPECT_EQ(QueryName(drop, 0), "/a b");
    EXPECT_EQ(QueryName(drop, 1), "/?.png") << "the ANSI form of a name outside the code page";
    EXPECT_EQ(DragQueryFileA(drop, 2, nullptr, 0), 0u);
    char small[3];
    // Three bytes hold two characters and the NUL, so "/a b" is cut to "/a" and the result counts
    // the 2 characters copied.
    EXPECT_EQ(DragQueryFileA(drop, 0, small, sizeof small), 2u);
    EXPECT_STREQ(small, "/a");
  }
  EXPECT_EQ(GlobalFree(wide), 0u);
  EXPECT_EQ(GlobalFree(ansi), 0u);
  before.ExpectUnchanged();
}

TEST(FileDropBlock, EmptyListsAndMalformedBlocks) {
  const HGLOBAL empty = CreateFileDropBlock({}, true);
  EXPECT_EQ(DragQueryFileA(empty, 0xFFFFFFFFu, nullptr, 0), 0u);
  GlobalFree(empty);
  // The explicit length of 4 is needed, as a plain literal would end at the NUL. Inside a block
  // such a name would break in two.
  EXPECT_EQ(CreateFileDropBlock({std::string("/a\0b", 4)}, true), 0u) << "a NUL inside a name";
  EXPECT_EQ(CreateFileDropBlock({"/\xFF"}, true), 0u) << "not UTF-8";

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t count;
  };
  // The count is how many names the reader may report. In the last case the wide flag is 0 and the
  // names start at byte 20: "a" has its NUL and counts, while "b" runs into the end of the block
  // and does not.
  const Case cases[] = {
      {"header cut short", {20, 0, 0, 0}, 0},
      {"names offset past the end", {200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"names offset inside the header", {4, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"last name without its NUL", {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b'}, 1},
  };
  for (const Case& c : cases) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, c.bytes.size());
    std::memcpy(GlobalLock(block), c.bytes.data(), c.bytes.size());
    GlobalUnlock(block);
    EXPECT_EQ(DragQueryFileA(block, 0xFFFFFFFFu, nullptr, 0), c.count) << c.what;
    GlobalFree(block);
  }
  EXPECT_EQ(DragQueryFileA(0, 0xFFFFFFFFu, nullptr, 0), 0u);
  // GlobalFree returns 0 on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(12345), 12345u) << "not a global block";
}

TEST(DataObject, FileListIsIndexedFromOneAndShowsTheCodePage) {
  // Both names are UTF-8. The first ends in U+00E9, which Latin-1 has; the second is U+65E5, which
  // it lacks, so it reads back as '?'.
  DataObject data = DataObject::ForFiles({"/caf\xC3\xA9", "/\xE6\x97\xA5"});
  EXPECT_TRUE(data.GetFormat(CF_HDROP));
  EXPECT_FALSE(data.GetFormat(CF_TEXT));
  ASSERT_EQ(data.Files().Count(), 2);
  EXPECT_EQ(data.Files()(1), "/caf\xC3\xA9") << "Latin-1 holds it";
  EXPECT_EQ(data.Files()(2), "/?");
  EXPECT_EQ(velumor::testing::Raised([&] { (void)data.Files()(3); }).Number(), kErrSubscriptOutOfRange);
  // The second argument is the position, also counted from 1, so the new name goes ahead of the
  // others.
  data.Files().Add("/first", 1);
  EXPECT_EQ(data.Files()(1), "/first");
  data.Files().Clear();
  EXPECT_EQ(data.Files().Count(), 0);

  const DataObject text = DataObject::ForText("hello");
  EXPECT_TRUE(text.GetFormat(CF_TEXT));
  EXPECT_FALSE(text.GetFormat(CF_HDROP));
  EXPECT_EQ(text.Files().Count(), 0);
}

TEST(UriList, LocalFilesPercentDecodedOthersSkipped) {
  const std::string list =
      "# a comment\r\n"
      "file:///tmp/a%20b.png\r\n"
      "http://example.org/c.png\r\n"
      "file://localhost/tmp/%CE%B1%E6%97%A5%F0%9F%98%80.png\r\n"
      "file://elsewhere.invalid/tmp/remote.png\r\n"
      "FILE:/tmp/100%25%zz.png\r\n"
      "file:///tmp/nul%00.png\r\n"
      "file:///tmp/bad%FF.png\r\n"
      "file:///home/user/%2F%2e%2e%2Fetc\r\n"
      "file:///home/user/a%2fb.png\r\n"
      "file:///home/user/evil%0A/etc/passwd\r\n"
      "file:relative.png\r\n"
      "\r\n"
      "file:///tmp/last.png";
  // An empty host and "localhost" both mean this machine, and the scheme may be in capitals. "%25"
  // becomes '%' while the invalid "%zz" stays as written, giving "100%%zz". Lines with another
  // host, another scheme, a relative path, an escaped NUL or bytes that are not UTF-8 yield
  // nothing. The last line counts without a line end.
  EXPECT_EQ(FilePathsFromUriList(list),
            (std::vector<std::string>{"/tmp/a b.png", "/tmp/\xCE\xB1\xE6\x97\xA5\xF0\x9F\x98\x80.png",
                                      "/tmp/100%%zz.png", "/home/user/evil\n/etc/passwd", "/tmp/last.png"}))
      << "an escaped '/' is refused, an escaped control character kept for the caller to show";
  // The first line must be the verb, "copy" or "cut"; the URIs follow, with either LF or CR LF
  // between lines.
  EXPECT_EQ(FilePathsFromCopiedFiles("copy\nfile:///x\nfile:///y"), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(FilePathsFromCopiedFiles("cut\r\nfile:///x\r\n"), (std::vector<std::string>{"/x"}));
  EXPECT_TRUE(FilePathsFromCopiedFiles("file:///x\nfile:///y").empty()) << "no verb line";
}

}  // namespace
}  // namespace velumor::platform
