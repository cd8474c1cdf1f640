#pragma once
// Folders where writing fails part way: one whose files cannot grow past a few pages (a full
// disk) and one that cannot be written at all.
#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velumor::testing {

// Names in a folder, sorted: shows that a failed write left nothing behind.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// A small tmpfs when this process may mount one; otherwise a file-size limit on the process
// (inherited by the programs it starts), with SIGXFSZ ignored so that a write fails instead.
class FullDiskFolder {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;
  FullDiskFolder();
  ~FullDiskFolder();
  FullDiskFolder(const FullDiskFolder&) = delete;
  FullDiskFolder& operator=(const FullDiskFolder&) = delete;

  std::string File(const std::string& name) const { return dir_.File(name); }
  std::vector<std::string> Names() const { return NamesIn(dir_.path()); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  rlimit oldLimit_{};
  void (*oldHandler_)(int) = nullptr;
};

// A folder holding one file, then made read-only: a read-only tmpfs mount when this process may
// mount one, else a folder without write permission. Root ignores permission bits, so as root
// without mount rights IsReadOnly() is false and the caller skips.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder(const std::string& name, const std::vector<unsigned char>& content);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool IsReadOnly() const { return readOnly_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::vector<std::string> Names() const { return NamesIn(dir_.path()); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  bool readOnly_ = false;
};

}  // namespace velumor::testing
