/*
 * Checks Windows-style file calls on a POSIX file system: opening, seeking, reading, writing,
 * attributes, deletion and sharing between handles. Each test works in its own temporary folder
 * and uses direct calls such as chmod, symlink and mkfifo to prepare or inspect what the tested
 * functions act on. A refused open shows as INVALID_HANDLE_VALUE. Where handles are counted, the
 * snapshot is taken before the first open and compared after the last close.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/files.h>
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"

namespace velumor::platform {
namespace {

using velumor::testing::ReadAll;
using velumor::testing::TempDir;
using velumor::testing::WriteAll;

// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits.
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
  // Starts at 7 so that a 0 afterwards proves the call stored the upper half of the size.
  std::uint32_t high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 6u);
  EXPECT_EQ(high, 0u);
  // Two bytes back from the end of six is offset 4, which is returned as the new position; the
  // read below therefore finds only "ef".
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
  // A folder exists and POSIX open would accept it for reading, so the refusal has to come from a
  // check of the file type.
  EXPECT_EQ(CreateFileW(dir.path().string(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7), INVALID_HANDLE_VALUE);
}

TEST(Files, TruncatingKeepsThePermissionBits) {
  TempDir dir;
  const std::string name = dir.File("kept.bin");
  WriteAll(name, {1, 2, 3, 4});
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  // CREATE_ALWAYS empties the existing file, so only the "z" written below remains, but the mode
  // set by chmod has to survive.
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
  // Hidden follows from the leading dot of the name, not from a stored flag.
  EXPECT_EQ(GetFileAttributesW(hidden), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(dir.path().string()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(dir.File("missing")), INVALID_FILE_ATTRIBUTES);

  ASSERT_TRUE(SetFileAttributesW(plain, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(plain), FILE_ATTRIBUTE_READONLY);
  // 0222 covers the write bits of owner, group and others; read-only must clear all three.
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
  // The link itself goes, as with unlink; following it would delete the target that the next
  // checks need.
  EXPECT_TRUE(DeleteFileW(link));
  EXPECT_NE(GetFileAttributesW(target), INVALID_FILE_ATTRIBUTES) << "deleting a link leaves its target";
  EXPECT_TRUE(DeleteFileA(target));
  EXPECT_FALSE(DeleteFileW(target));
  EXPECT_FALSE(DeleteFileW(dir.path().string()));
}

// Runs `open` on another thread; should it block (on a FIFO without a writer), the test fails
// and a writer is opened to release it, so that a fault fails fast instead of hanging.
template <typename Open>
auto WithoutBlocking(const std::string& fifo, Open open) {
  // The async policy is needed: a deferred task would never report a timeout and would run `open`
  // on this thread inside get(), where it could hang.
  auto result = std::async(std::launch::async, open);
  if (result.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
    ADD_FAILURE() << "opening " << fifo << " blocked";
    // O_NONBLOCK makes this open fail at once when nobody is reading the FIFO, so the rescue
    // cannot block in turn.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    result.wait();
    if (writer >= 0) ::close(writer);
  }
  return result.get();
}

TEST(Files, FifosDevicesAndFoldersAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  velumor::testing::HandleSnapshot before;
  // Each name fails in its own way if opened carelessly: the FIFO waits for a writer, /dev/zero
  // never ends, and a folder has no bytes to read. Both the plain open and the picture loader must
  // refuse all three.
  for (const std::string& name : {fifo, std::string("/dev/zero"), dir.path().string()}) {
    // The FIFO's path is passed for every name, since it is only used to release a blocked open.
    const HANDLE file = WithoutBlocking(fifo, [&name] { return velumor::GetFileHandle(name, true); });
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << name;
    c32bppDIB image;
    EXPECT_FALSE(WithoutBlocking(fifo, [&image, &name] { return image.LoadPicture_File(name); })) << name;
  }
  before.ExpectUnchanged();
}

// Reading shares the file with other readers only; writing excludes every other handle.
TEST(Files, ShareModesHoldAgainstOtherHandles) {
  TempDir dir;
  const std::string name = dir.File("shared.bin");
  WriteAll(name, {1, 2, 3});
  const auto openForRead = [&name] { return velumor::GetFileHandle(name, true); };
  const auto openForWrite = [&name] { return velumor::GetFileHandle(name, false); };

  const HANDLE reader = openForRead();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const HANDLE secondReader = openForRead();
  EXPECT_NE(secondReader, INVALID_HANDLE_VALUE) << "readers share";
  EXPECT_EQ(openForWrite(), INVALID_HANDLE_VALUE) << "a writer waits for the readers";
  // Both readers have to be closed before the exclusive open below can succeed.
  CloseHandle(reader);
  CloseHandle(secondReader);

  const HANDLE writer = openForWrite();
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(openForRead(), INVALID_HANDLE_VALUE) << "no reader while a writer holds the file";
  EXPECT_EQ(openForWrite(), INVALID_HANDLE_VALUE) << "nor a second writer";
  // Three bytes replace the three already there, so the file holds exactly "new" afterwards.
  WriteFile(writer, "new", 3, nullptr);
  EXPECT_TRUE(CloseHandle(writer));
  EXPECT_EQ(ReadAll(name), (std::vector<unsigned char>{'n', 'e', 'w'}));
  // Closing the writer ended its hold, so reading is possible again.
  const HANDLE afterwards = openForRead();
  EXPECT_NE(afterwards, INVALID_HANDLE_VALUE);
  CloseHandle(afterwards);
}

}  // namespace
}  // namespace velumor::platform
