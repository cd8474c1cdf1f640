#include <gtest/gtest.h>
#include <sys/stat.h>

#include <velumor/platform/files.h>
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"

namespace velumor::platform {
namespace {

using velumor::testing::ReadAll;
using velumor::testing::TempDir;
using velumor::testing::WriteAll;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(Files, WriteSeekReadAndSize) {
  TempDir dir;
  const std::string name = dir.File("data.bin");
  velumor::testing::HandleSnapshot before;
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::uint32_t written = 0;
  ASSERT_TRUE(WriteFile(file, "abcdef", 6, &written));
  EXPECT_EQ(written, 6u);
  std::uint32_t high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 6u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 4u);
  char buffer[8] = {};
  std::uint32_t read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, 8, &read));
  EXPECT_EQ(read, 2u) << "a short read at the end of the file still succeeds";
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  before.ExpectUnchanged();
}

TEST(Files, OpenForReadNeedsAnExistingRegularFile) {
  TempDir dir;
  EXPECT_EQ(CreateFileW(dir.File("missing"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(dir.path().string(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7), INVALID_HANDLE_VALUE);
}

TEST(Files, TruncatingKeepsThePermissionBits) {
  TempDir dir;
  const std::string name = dir.File("kept.bin");
  WriteAll(name, {1, 2, 3, 4});
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, GetFileAttributesW(name));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  WriteFile(file, "z", 1, nullptr);
  CloseHandle(file);
  EXPECT_EQ(ReadAll(name), std::vector<unsigned char>{'z'});
  EXPECT_EQ(ModeOf(name), 0640u);
}

TEST(Files, AttributesReflectTheFileSystem) {
  TempDir dir;
  const std::string plain = dir.File("plain");
  const std::string hidden = dir.File(".hidden");
  WriteAll(plain, {0});
  WriteAll(hidden, {0});
  EXPECT_EQ(GetFileAttributesW(plain), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(hidden), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(dir.path().string()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(dir.File("missing")), INVALID_FILE_ATTRIBUTES);

  ASSERT_TRUE(SetFileAttributesW(plain, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(plain), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ModeOf(plain) & 0222, 0u);
  ASSERT_TRUE(SetFileAttributesW(plain, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(plain), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(SetFileAttributesW(dir.File("missing"), FILE_ATTRIBUTE_NORMAL));
}

TEST(Files, DeleteRemovesFilesAndLinksButNotFolders) {
  TempDir dir;
  const std::string target = dir.File("target");
  const std::string link = dir.File("link");
  WriteAll(target, {0});
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(DeleteFileW(link));
  EXPECT_NE(GetFileAttributesW(target), INVALID_FILE_ATTRIBUTES) << "deleting a link leaves its target";
  EXPECT_TRUE(DeleteFileA(target));
  EXPECT_FALSE(DeleteFileW(target));
  EXPECT_FALSE(DeleteFileW(dir.path().string()));
}

}  // namespace
}  // namespace velumor::platform
