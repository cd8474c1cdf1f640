#include <velumor/platform/safe_write.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/system/internal/file_open.h"

namespace velumor::platform {
namespace {

constexpr int kNameAttempts = 64;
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

// Follows a link at the target so that the file it names is replaced and the link stays.
bool ResolveTarget(std::string& target, struct stat& info, bool& exists) {
  if (::lstat(target.c_str(), &info) != 0) {
    exists = false;
    return errno == ENOENT;
  }
  if (S_ISLNK(info.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> real{::realpath(target.c_str(), nullptr), &std::free};
    if (!real || ::stat(real.get(), &info) != 0) return false;  // a dangling link is refused
    target = real.get();
  }
  exists = true;
  return S_ISREG(info.st_mode);
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char noise[6] = {};
  if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    // Without the kernel's generator the exclusive create still guarantees a fresh file.
    static thread_local unsigned counter = static_cast<unsigned>(::getpid());
    for (unsigned char& n : noise) n = static_cast<unsigned char>(++counter * 2654435761u >> 24);
  }
  std::string suffix;
  for (const unsigned char n : noise) suffix += kAlphabet[n % (sizeof kAlphabet - 1)];
  return suffix;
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
  bool exists = false;
  if (target_.empty() || !ResolveTarget(target_, old, exists)) return;
  const SplitPath parts = Split(target_);
  if (parts.base.empty()) return;
  if (exists) {
    heldTarget_ = OpenRegularFile(target_, O_RDWR, true);
    if (heldTarget_ < 0) return;
  }
  const std::string prefix = parts.folder + "." + parts.base.substr(0, kMaxBaseForTemporary) + ".";
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    temporary_ = prefix + RandomSuffix();
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd_ < 0) {
    temporary_.clear();  // the name is not ours to remove
    ReleaseTarget();
    return;
  }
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
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    Abort();
    return false;
  }
  temporary_.clear();
  ReleaseTarget();
  SyncFolder(Split(target_).folder);
  return true;
}

void SafeFileWriter::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  ReleaseTarget();
}

void SafeFileWriter::ReleaseTarget() {
  if (heldTarget_ >= 0) ::close(heldTarget_);
  heldTarget_ = -1;
}

bool SafeWriteFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  SafeFileWriter writer(path);
  return writer.Write(bytes) && writer.Commit();
}

}  // namespace velumor::platform
