#include <velumor/platform/safe_write.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/system/internal/file_open.h"

namespace velumor::platform {
namespace {

constexpr int kNameAttempts = 64;
constexpr std::size_t kSuffixLength = 6;
// Room for ".", the suffix "." + 6 characters, within the longest file name.
constexpr std::size_t kMaxBaseForTemporary = NAME_MAX - 8;

struct SplitPath {
  std::string folder;  // ends with '/' or is empty (the current folder)
  std::string base;
};

SplitPath Split(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

constexpr int kMaxLinkHops = 40;  // the kernel's own limit

// The kernel's protected_symlinks rule: in a sticky folder that anyone may write, a link is
// followed only when its owner is the follower or the folder's owner; anyone else's link there
// may have been planted to redirect the write.
bool MayFollow(const struct stat& link, const std::string& folder) {
  struct stat dir {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

enum class Resolved { Missing, Regular, Refused };

// Follows links at the last part of the target, one at a time, so that the file they name is
// replaced and the links stay. Links among the folders on the way are the kernel's to follow.
// `refusedLink` names a link that may not be followed.
Resolved ResolveTarget(std::string& target, struct stat& info, std::string* refusedLink) {
  for (int hop = 0;; ++hop) {
    if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT && hop == 0 ? Resolved::Missing : Resolved::Refused;
    if (!S_ISLNK(info.st_mode)) return S_ISREG(info.st_mode) ? Resolved::Regular : Resolved::Refused;
    const std::string folder = Split(target).folder;
    if (!MayFollow(info, folder)) {
      if (refusedLink) *refusedLink = target;
      errno = EACCES;  // what the kernel answers for such a link
      return Resolved::Refused;
    }
    if (hop == kMaxLinkHops) {
      errno = ELOOP;
      return Resolved::Refused;
    }
    std::string destination(PATH_MAX, '\0');
    const ssize_t length = ::readlink(target.c_str(), destination.data(), destination.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= destination.size()) return Resolved::Refused;
    destination.resize(static_cast<std::size_t>(length));
    target = destination.front() == '/' ? destination : folder + destination;
  }
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char noise[kSuffixLength] = {};
  if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    // Without the kernel's generator the exclusive create still guarantees a fresh file.
    static thread_local unsigned counter = static_cast<unsigned>(::getpid());
    for (unsigned char& n : noise) n = static_cast<unsigned char>(++counter * 2654435761u >> 24);
  }
  std::string suffix;
  for (const unsigned char n : noise) suffix += kAlphabet[n % (sizeof kAlphabet - 1)];
  return suffix;
}

// The writer holds an exclusive lock on its temporary file from creation to rename, so a
// temporary whose lock can be taken belongs to a writer that was killed. A sweep may take the lock
// in the instant between a creation and its lock: the creator then finds its file unlinked
// and takes another name.
int CreateLockedTemporary(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info {};
  if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
    ::close(fd);
    errno = EEXIST;  // try another name
    return -1;
  }
  return fd;
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporary files of this target that killed writers left behind.
void RemoveStrays(const std::string& folder, const std::string& prefix) {
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryName(entry->d_name, prefix)) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);  // closes dirFd
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // durability of the rename only; the replacement itself is already complete
  ::close(fd);
}

}  // namespace

SafeFileWriter::SafeFileWriter(std::string_view target) : target_(target) {
  struct stat old {};
  if (target_.empty()) return;
  const Resolved resolved = ResolveTarget(target_, old, nullptr);
  if (resolved == Resolved::Refused) return;  // a dangling link too: its folder may not be ours
  const bool exists = resolved == Resolved::Regular;
  const SplitPath parts = Split(target_);
  if (parts.base.empty()) return;
  if (exists) {
    heldTarget_ = OpenRegularFile(target_, O_RDWR, true);
    if (heldTarget_ < 0) return;
  }
  const std::string prefix = "." + parts.base.substr(0, kMaxBaseForTemporary) + ".";
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    temporary_ = parts.folder + prefix + RandomSuffix();
    fd_ = CreateLockedTemporary(temporary_);
    if (fd_ < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd_ < 0) {
    temporary_.clear();  // the name is not ours to remove
    ReleaseTarget();
    return;
  }
  RemoveStrays(parts.folder, prefix);
  if (exists) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd_, old.st_uid, old.st_gid);  // best effort: only a privileged writer may
    }
    if (::fchmod(fd_, old.st_mode & 07777) != 0) Abort();
  }
}

SafeFileWriter::~SafeFileWriter() { Abort(); }

bool SafeFileWriter::Write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_ || (data == nullptr && size != 0)) {
    failed_ = true;
    return false;
  }
  const auto* in = static_cast<const char*>(data);
  std::size_t total = 0;
  while (total < size) {
    const ssize_t put = ::write(fd_, in + total, size - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      return false;
    }
    total += static_cast<std::size_t>(put);
  }
  return true;
}

bool SafeFileWriter::Commit() {
  if (fd_ < 0 || failed_ || ::fsync(fd_) != 0) {
    Abort();
    return false;
  }
  // Renamed while still open: the lock marks the temporary as a live writer's until it is gone.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    Abort();
    return false;
  }
  temporary_.clear();
  const int fd = fd_;
  fd_ = -1;
  ::close(fd);  // after fsync a failed close loses nothing
  ReleaseTarget();
  SyncFolder(Split(target_).folder);
  return true;
}

void SafeFileWriter::Abort() {
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());  // before the close, while the lock still says it is ours
    temporary_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ReleaseTarget();
}

void SafeFileWriter::ReleaseTarget() {
  if (heldTarget_ >= 0) ::close(heldTarget_);
  heldTarget_ = -1;
}

std::string RefusedLink(std::string_view target) {
  std::string path(target), link;
  struct stat info {};
  if (!path.empty()) ResolveTarget(path, info, &link);
  return link;
}

bool SafeWriteFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  SafeFileWriter writer(path);
  return writer.Write(bytes) && writer.Commit();
}

}  // namespace velumor::platform
