/*
 * Provides temporary folders in which writes fail. Each class first tries to mount a tmpfs over
 * its TempDir and falls back to a process limit or permission bits if the mount is refused.
 * mounted_ remembers which way was taken, so the destructor undoes that one.
 */
#include "tests/support/limited_folder.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace velumor::testing {
namespace {

bool MountTmpfs(const std::string& folder, const std::string& options) {
  return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

}  // namespace

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

FullDiskFolder::FullDiskFolder() {
  mounted_ = MountTmpfs(dir_.path().string(), "size=" + std::to_string(kCapacity));
  if (mounted_) return;
  // Ignored before the limit drops, because the signal's default action would end the process.
  oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  ::getrlimit(RLIMIT_FSIZE, &oldLimit_);
  // Only the soft limit changes, so the destructor can raise it again without privileges.
  rlimit limit = oldLimit_;
  limit.rlim_cur = kCapacity;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FullDiskFolder::~FullDiskFolder() {
  if (mounted_) {
    ::umount2(dir_.path().c_str(), MNT_DETACH);
  } else {
    ::setrlimit(RLIMIT_FSIZE, &oldLimit_);
    std::signal(SIGXFSZ, oldHandler_);
  }
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& name, const std::vector<unsigned char>& content) {
  const std::string folder = dir_.path().string();
  mounted_ = MountTmpfs(folder, "size=1m");
  // Must come before the folder turns read-only.
  WriteAll(dir_.File(name), content);
  if (mounted_) {
    readOnly_ = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  } else {
    readOnly_ = ::chmod(folder.c_str(), 0555) == 0 && ::geteuid() != 0;
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) {
    ::umount2(dir_.path().c_str(), MNT_DETACH);
  } else {
    ::chmod(dir_.path().c_str(), 0755);
  }
}

}  // namespace velumor::testing
