/*
 * Offers Windows-style file calls on top of POSIX descriptors. CreateFileW either opens and locks
 * an existing regular file or starts a replacement through SafeFileWriter, and stores the object
 * in the handle table. Reading, writing, seeking and closing look the object up again from its
 * handle, so they fail when none is found. Attribute and delete calls work on paths and need no
 * handle.
 */
#include <velumor/platform/files.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <velumor/platform/handles.h>
#include <velumor/platform/safe_write.h>
#include "platform/system/internal/file_open.h"

namespace velumor::platform {
namespace {

// A handle reads, writes and seeks `fd`. A handle made by CREATE_ALWAYS writes a replacement
// file that takes the name only when the handle is closed.
struct FileObject final : HandleObject {
  // Owned by this object only when replacement is empty; otherwise it is borrowed from the writer,
  // and closing it here would close it behind the writer's back.
  int fd = -1;
  std::optional<SafeFileWriter> replacement;
  ~FileObject() override {
    if (!replacement && fd >= 0) ::close(fd);
  }
};

FileObject* FindFile(HANDLE file) {
  return HandleTable::Get().FindAs<FileObject>(file, HandleKind::File);
}

// Looks only at the last path component: "/a/.b" is hidden, "/.a/b" is not. A path ending in a
// slash has an empty component and isn't hidden.
bool IsHiddenName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return !base.empty() && base[0] == '.' && base != "." && base != "..";
}

HANDLE OpenExisting(const std::string& path, std::uint32_t access, std::uint32_t shareMode) {
  const bool write = (access & GENERIC_WRITE) != 0;
  // Writers lock exclusively, and so do readers that don't share reading. Readers that share can
  // hold the file together.
  const bool exclusive = write || (shareMode & FILE_SHARE_READ) == 0;
  const int fd = OpenRegularFile(path, write ? O_RDWR : O_RDONLY, exclusive);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  auto file = std::make_unique<FileObject>();
  file->fd = fd;
  return HandleTable::Get().Insert(HandleKind::File, std::move(file));
}

HANDLE CreateReplacement(const std::string& path) {
  auto file = std::make_unique<FileObject>();
  file->replacement.emplace(path);
  if (!file->replacement->IsOpen()) return INVALID_HANDLE_VALUE;
  file->fd = file->replacement->Descriptor();
  return HandleTable::Get().Insert(HandleKind::File, std::move(file));
}

}  // namespace

// Opens a regular file and locks it without waiting, or returns -1. The lock belongs to the open
// descriptor and goes when that is closed. Such locks bind only programs that also use flock.
int OpenRegularFile(const std::string& path, int accessFlags, bool exclusive) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a pipe with no writer; the file type can only be
    // checked once a descriptor exists. The flag is taken off again below, after that check.
    fd = ::open(path.c_str(), accessFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Supports two dispositions and refuses others. access and shareMode matter only for
// OPEN_EXISTING; attributes are ignored.
HANDLE CreateFileW(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                   std::uint32_t disposition, std::uint32_t /*attributes*/) {
  const std::string path(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  if (disposition == OPEN_EXISTING) return OpenExisting(path, access, shareMode);
  if (disposition == CREATE_ALWAYS) return CreateReplacement(path);
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileA(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                   std::uint32_t disposition, std::uint32_t attributes) {
  return CreateFileW(name, access, shareMode, disposition, attributes);
}

std::uint32_t GetFileAttributesW(std::string_view name) {
  const std::string path(name);
  struct stat info {};
  // stat follows symbolic links, so the attributes describe the target, while the hidden flag
  // comes from the name given.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return INVALID_FILE_ATTRIBUTES;
  std::uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (IsHiddenName(path)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is reported only when no other attribute applies.
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

std::uint32_t GetFileAttributesA(std::string_view name) { return GetFileAttributesW(name); }

bool SetFileAttributesW(std::string_view name, std::uint32_t attributes) {
  const std::string path(name);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  // Read-only clears all three write bits, but lifting it restores just the owner's: 0664 becomes
  // 0444 and then 0644. Other attributes are ignored.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return mode == (info.st_mode & 07777) || ::chmod(path.c_str(), mode) == 0;
}

bool SetFileAttributesA(std::string_view name, std::uint32_t attributes) {
  return SetFileAttributesW(name, attributes);
}

bool DeleteFileW(std::string_view name) {
  const std::string path(name);
  struct stat info {};
  // lstat examines a symbolic link itself, so a link to a directory can be deleted and its target
  // stays.
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool DeleteFileA(std::string_view name) { return DeleteFileW(name); }

// Loops until count bytes have arrived or the file ends, since one read may return fewer. On an
// error *read stays 0 even if some bytes were already copied and the position has moved.
bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* read) {
  if (read) *read = 0;
  FileObject* object = FindFile(file);
  if (!object || (buffer == nullptr && count != 0)) return false;
  std::uint32_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < count) {
    const ssize_t got = ::read(object->fd, out + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // end of file: success with fewer bytes
    total += static_cast<std::uint32_t>(got);
  }
  if (read) *read = total;
  return true;
}

bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count, std::uint32_t* written) {
  if (written) *written = 0;
  FileObject* object = FindFile(file);
  if (!object || (buffer == nullptr && count != 0)) return false;
  // Replacement content goes through the writer instead of straight to fd, so the writer sees each
  // write that Commit later depends on.
  if (object->replacement) {
    if (!object->replacement->Write(buffer, count)) return false;
  } else {
    std::uint32_t total = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (total < count) {
      const ssize_t put = ::write(object->fd, in + total, count - total);
      if (put < 0 && errno == EINTR) continue;
      // Zero counts as failure too, or the loop could spin without progress.
      if (put <= 0) return false;
      total += static_cast<std::uint32_t>(put);
    }
  }
  if (written) *written = count;
  return true;
}

// Splits the size into two halves: 5 GiB gives 1 in *sizeHigh and returns 0x40000000. On failure
// *sizeHigh is left as it was.
std::uint32_t GetFileSize(HANDLE file, std::uint32_t* sizeHigh) {
  FileObject* object = FindFile(file);
  struct stat info {};
  if (!object || ::fstat(object->fd, &info) != 0) return INVALID_FILE_SIZE;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (sizeHigh) *sizeHigh = static_cast<std::uint32_t>(size >> 32);
  return static_cast<std::uint32_t>(size);
}

std::uint32_t SetFilePointer(HANDLE file, std::int32_t distance, std::int32_t* distanceHigh,
                             std::uint32_t method) {
  FileObject* object = FindFile(file);
  if (!object || method > FILE_END) return INVALID_SET_FILE_POINTER;
  std::int64_t offset = distance;
  if (distanceHigh) {
    // With a high half given, distance is only the low 32 bits and must not be sign-extended; the
    // sign sits in the high half. High -1 with low -10 joins to -10. Without a high half, distance
    // itself is signed.
    offset = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                                       static_cast<std::uint32_t>(distance));
  }
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(object->fd, static_cast<off_t>(offset), whence);
  if (position < 0) return INVALID_SET_FILE_POINTER;
  // Written only after a successful seek, so a failed one leaves the caller's value alone.
  if (distanceHigh) *distanceHigh = static_cast<std::int32_t>(static_cast<std::uint64_t>(position) >> 32);
  return static_cast<std::uint32_t>(position);
}

// Closing a CREATE_ALWAYS handle puts the new content in place, unless a write failed.
bool CloseHandle(HANDLE file) {
  FileObject* object = FindFile(file);
  if (!object) return false;
  // Commit has to run before Erase, which removes the object holding the writer.
  const bool committed = !object->replacement || object->replacement->Commit();
  // Erase stands first so that the handle is gone even when the commit failed; the result still
  // reports that failure.
  return HandleTable::Get().Erase(file) && committed;
}

HWND GetDesktopWindow() {
  // A fixed, non-zero value: the desktop is never a window of ours.
  return 0x10;
}

bool IsWindowUnicode(HWND /*window*/) { return true; }

}  // namespace velumor::platform
