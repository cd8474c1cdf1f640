// Replacing files: the old file survives every failure byte for byte, and nothing is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/files.h>
#include <velumor/platform/safe_write.h>
#include "tests/support/limited_folder.h"
#include "tests/support/pixel_image.h"
#include "tests/support/temp_dir.h"

namespace velumor::platform {
namespace {

using velumor::testing::FullDiskFolder;
using velumor::testing::NamesIn;
using velumor::testing::ReadAll;
using velumor::testing::ReadOnlyFolder;
using velumor::testing::TempDir;
using velumor::testing::WriteAll;
using Names = std::vector<std::string>;

// The zero byte, 0xFF and the newline would expose code that treats the content as a C string or
// as text.
const std::vector<unsigned char> kOld = {'o', 'l', 'd', 0, 0xFF, '\n'};

mode_t ModeOf(const std::string& path) {
  // Zeroed first, so a file that cannot be examined gives mode 0, which matches none of the modes
  // expected below.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Drops the file type and keeps the permission bits together with setuid, setgid and sticky.
  return info.st_mode & 07777;
}

// More than the full disk holds, in several writes.
std::vector<std::uint8_t> TooBig() { return std::vector<std::uint8_t>(FullDiskFolder::kCapacity * 2, 0x5A); }

TEST(SafeWrite, ReplacementKeepsThePermissionBitsAndNewFilesFollowTheUmask) {
  TempDir dir;
  const std::string kept = dir.File("kept.bin");
  WriteAll(kept, kOld);
  // Under the common umask 022 a newly made file would get 0644. Seeing 0640 after the save shows
  // that the mode was carried over from the old file.
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  const std::vector<std::uint8_t> fresh = {1, 2, 3};
  ASSERT_TRUE(SafeWriteFile(kept, fresh));
  EXPECT_EQ(ReadAll(kept), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(ModeOf(kept), 0640u);

  // The umask belongs to the whole process, so it is put back before the first assertion, which
  // could leave the test early. 0666 without the bits of 027 gives 0640.
  const mode_t oldMask = ::umask(027);
  const bool created = SafeWriteFile(dir.File("new.bin"), fresh);
  ::umask(oldMask);
  ASSERT_TRUE(created);
  EXPECT_EQ(ModeOf(dir.File("new.bin")), 0640u) << "0666 less the umask";
  EXPECT_EQ(NamesIn(dir.path()), (Names{"kept.bin", "new.bin"})) << "no temporary file remains";
}

TEST(SafeWrite, NothingReplacesTheOldFileBeforeCommitAndASpoiledWriterNeverCommits) {
  TempDir dir;
  const std::string name = dir.File("a.bin");
  WriteAll(name, kOld);
  {
    // The inner scope ends the writer's life without a Commit, so its destructor has to discard
    // the temporary file.
    SafeFileWriter writer(name);
    ASSERT_TRUE(writer.IsOpen());
    ASSERT_TRUE(writer.Write(std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(ReadAll(name), kOld) << "the old file stays until the commit";
  }
  EXPECT_EQ(ReadAll(name), kOld) << "an abandoned writer changes nothing";
  SafeFileWriter spoiled(name);
  // Four bytes from a null pointer are refused, and that one failure marks the writer: the Commit
  // that follows must fail too, or an incomplete file would replace the old one.
  EXPECT_FALSE(spoiled.Write(nullptr, 4));
  EXPECT_FALSE(spoiled.Commit());
  EXPECT_EQ(ReadAll(name), kOld);
  EXPECT_EQ(NamesIn(dir.path()), Names{"a.bin"});
}

TEST(SafeWrite, ALinkedTargetIsReplacedWhereItPointsAndTheLinkStays) {
  TempDir dir;
  const std::string real = dir.File("real.bin");
  const std::string link = dir.File("link.bin");
  WriteAll(real, kOld);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // Renaming a new file over the given path would replace the link itself. The link has to be
  // resolved first, so that the new content lands at real.bin.
  ASSERT_TRUE(SafeWriteFile(link, std::vector<std::uint8_t>{7}));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(real), std::vector<unsigned char>{7});
}

// A link in a sticky folder that anyone may write (such as /tmp) is followed only where the
// kernel would follow it: when its owner is the writer or the folder's owner.
TEST(SafeWrite, ALinkInASharedStickyFolderIsFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  // Any id other than 0 will do, since the writer runs as root here.
  constexpr uid_t kOther = 4242;
  const struct {
    const char* label;
    // 01777 is the sticky bit plus write access for everybody. The last two cases lack one of the
    // two, and there a stranger's link is followed.
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  } cases[] = {
      {"the writer's own link in a shared sticky folder", 01777, 0, 0, true},
      {"another user's link in a shared sticky folder", 01777, 0, kOther, false},
      {"the folder owner's link in its shared sticky folder", 01777, kOther, kOther, true},
      {"another user's link in a private folder", 0755, 0, kOther, true},
      {"another user's link in a shared folder that is not sticky", 0777, 0, kOther, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string real = dir.File("real.bin");
    const std::string shared = dir.File("shared");
    const std::string link = shared + "/link.bin";
    WriteAll(real, kOld);
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    // Set explicitly because the mode given at creation is reduced by the umask.
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and change real.bin.
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    // Cleared so that an EACCES left over from an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(SafeWriteFile(link, std::vector<std::uint8_t>{7}), c.followed);
    EXPECT_EQ(ReadAll(real), c.followed ? std::vector<unsigned char>{7} : kOld);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link itself is never replaced";
    // Names the link that stands in the way, or gives an empty string when the link may be
    // followed.
    EXPECT_EQ(RefusedLink(link), c.followed ? "" : link);
    if (!c.followed) {
      EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(NamesIn(shared), Names{"link.bin"});
  }
}

// A writer killed mid-save leaves its temporary file; the next save of the same target removes
// it, but never the temporary of a writer still at work, nor files of other targets.
TEST(SafeWrite, ASaveRemovesTheTemporaryFilesOfKilledWritersOfItsTarget) {
  TempDir dir;
  const std::string target = dir.File("t.bin");
  // The working child sends one byte through this pipe once its temporary file exists, so the
  // parent does not have to guess with a delay.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A writer in a child process: killed in the middle of its save, or at work until killed.
  const auto startWriter = [&](bool killedMidway) {
    // fork returns 0 in the child, so just the parent leaves here with the pid. The child never
    // returns from the lambda; otherwise it would run the rest of the test a second time.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    SafeFileWriter writer(target);
    (void)writer.Write(std::vector<std::uint8_t>(1000, 1));
    // SIGKILL cannot be caught, so the writer's destructor does not run and the temporary file
    // stays on disk.
    if (killedMidway) ::raise(SIGKILL);
    const char c = 1;
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  };
  const pid_t working = startWriter(false);
  // A shared_ptr runs its deleter even for a null pointer, which makes it a scope guard: the
  // worker is ended also when a failed ASSERT leaves the test early.
  const std::shared_ptr<void> endWorker(nullptr, [working](void*) {
    ::kill(working, SIGKILL);
    ::waitpid(working, nullptr, 0);
  });
  char c = 0;
  // Blocks until the worker has written its data. Listing the folder sooner might find no
  // temporary file yet.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The target does not exist yet, so the single name found is the worker's temporary file. Its
  // exact name is needed later to show that it survives.
  const Names live = NamesIn(dir.path());
  ASSERT_EQ(live.size(), 1u) << "the working writer's temporary";
  const pid_t killed = startWriter(true);
  // Waiting for the child to end makes sure that its writer is dead before the save that should
  // clean up after it.
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  ASSERT_EQ(NamesIn(dir.path()).size(), 2u) << "the killed writer's temporary joins it";
  // Near misses that a cleanup with a loose pattern would delete: a shorter ending, an ending with
  // a hyphen, and a name that belongs to the target u.bin.
  for (const char* decoy : {".t.bin.abc", ".t.bin.abc-de", ".u.bin.abcdef"}) WriteAll(dir.File(decoy), kOld);

  ASSERT_TRUE(SafeWriteFile(target, std::vector<std::uint8_t>{5}));
  // The killed writer's file is missing from this list and the live one is still in it. Sorting is
  // needed because the place of live[0] depends on its ending.
  Names kept = {".t.bin.abc", ".t.bin.abc-de", live[0], ".u.bin.abcdef", "t.bin"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(NamesIn(dir.path()), kept);
  ::kill(working, SIGKILL);
  ::waitpid(working, nullptr, 0);
  // The worker's file was spared while its writer lived. With the worker gone, the next save
  // removes that file as well, and the decoys still stay.
  ASSERT_TRUE(SafeWriteFile(target, std::vector<std::uint8_t>{6}));
  EXPECT_EQ(NamesIn(dir.path()), (Names{".t.bin.abc", ".t.bin.abc-de", ".u.bin.abcdef", "t.bin"}));
  EXPECT_EQ(ReadAll(target), std::vector<unsigned char>{6});
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SafeWrite, TargetsThatAreNotRegularFilesAreRefused) {
  TempDir dir;
  // Opening a FIFO for writing normally blocks while nobody reads it, so a target like this has to
  // be refused without waiting on it.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  std::filesystem::create_directory(dir.File("folder"));
  for (const char* name : {"fifo", "dangling", "folder", "missing/x.bin"}) {
    EXPECT_FALSE(SafeWriteFile(dir.File(name), std::vector<std::uint8_t>{1})) << name;
  }
  // Neither the file the dangling link points to nor the missing parent folder may have been
  // created along the way.
  EXPECT_EQ(NamesIn(dir.path()), (Names{"dangling", "fifo", "folder"}));
}

TEST(SafeWrite, AFileOpenForReadingOrNotWritableIsNotReplaced) {
  TempDir dir;
  const std::string name = dir.File("held.bin");
  WriteAll(name, kOld);
  // The handle shares reading only, so while it is open the file may not be written or replaced.
  // The same save succeeds after CloseHandle.
  const HANDLE reader = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SafeWriteFile(name, std::vector<std::uint8_t>{1}));
  EXPECT_EQ(ReadAll(name), kOld);
  CloseHandle(reader);
  EXPECT_TRUE(SafeWriteFile(name, std::vector<std::uint8_t>{1}));

  // A rename needs write access to the folder, not to the file, so a read-only file is protected
  // only if the writer checks its mode itself.
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  if (::geteuid() == 0) return;  // root may write any file
  EXPECT_FALSE(SafeWriteFile(name, std::vector<std::uint8_t>{2}));
  EXPECT_EQ(ReadAll(name), std::vector<unsigned char>{1});
}

// Every writer of the library keeps the old file when the disk fills up.
TEST(SafeWrite, AFullDiskLeavesTheOldFileByteForByte) {
  const FullDiskFolder disk;
  const std::string name = disk.File("target.bin");
  WriteAll(name, kOld);
  EXPECT_FALSE(SafeWriteFile(name, TooBig()));
  EXPECT_EQ(ReadAll(name), kOld) << "whole-buffer helper";

  // CREATE_ALWAYS normally empties an existing file at once. Here the old bytes have to outlast
  // the failed write, so the new content must be kept apart until the handle is closed.
  const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const auto big = TooBig();
  std::uint32_t written = 0;
  EXPECT_FALSE(WriteFile(file, big.data(), static_cast<std::uint32_t>(big.size()), &written));
  EXPECT_FALSE(CloseHandle(file)) << "a handle whose write failed does not replace the file";
  EXPECT_EQ(ReadAll(name), kOld) << "file service";

  const std::string png = disk.File("picture.png");
  WriteAll(png, kOld);
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(256, 256));
  std::uint32_t noise = 12345;  // incompressible, so the PNG outgrows the disk
  testing::FillImage(image, [&noise](int, int) {
    // The multiplication wraps modulo 2^32, as unsigned arithmetic does. The colour bytes come
    // from the top of the value because the low bits of such a generator repeat quickly. The fixed
    // seed makes the same picture in each run.
    noise = noise * 1103515245u + 12345u;
    return testing::Bgra{static_cast<std::uint8_t>(noise >> 24), static_cast<std::uint8_t>(noise >> 16),
                         static_cast<std::uint8_t>(noise >> 8), 255};
  });
  std::vector<std::uint8_t> unused;
  EXPECT_FALSE(cGDIPlus().SaveToPNG(png, unused, image, 0));
  EXPECT_EQ(ReadAll(png), kOld) << "graphics bridge";
  // Both targets failed to be replaced, and none of the three writers left a temporary file on the
  // full disk.
  EXPECT_EQ(disk.Names(), (Names{"picture.png", "target.bin"}));
}

TEST(SafeWrite, AReadOnlyFolderRefusesTheWriteAndKeepsTheFile) {
  // The folder is set up with the file already inside, since nothing can be added once it is
  // read-only.
  const ReadOnlyFolder folder("kept.bin", kOld);
  if (!folder.IsReadOnly()) GTEST_SKIP() << "root without mount rights ignores permission bits";
  EXPECT_FALSE(SafeWriteFile(folder.File("kept.bin"), std::vector<std::uint8_t>{1}));
  // This service reports the refusal when the file is opened, before any data is written.
  EXPECT_EQ(CreateFileW(folder.File("kept.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0x80),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(folder.File("kept.bin")), kOld);
  EXPECT_EQ(folder.Names(), Names{"kept.bin"});
}

}  // namespace
}  // namespace velumor::platform
