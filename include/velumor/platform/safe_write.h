#pragma once
// Replacing a file without ever destroying the old one: the new content goes to a fresh file
// beside the target (created exclusively, never through a link), is flushed to disk, and is
// renamed over the target only when complete. The replacement keeps the old file's permission
// bits; a new file gets 0666 less the umask. On any failure the new file is removed and the old
// one stays byte for byte. Meanwhile the old file is held exclusively (an advisory lock, as a
// file handle opened for writing holds it), so a file that is open for reading, or that this
// process may not write, is not replaced.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <velumor/library_version.h>

namespace velumor::platform {

class SafeFileWriter {
 public:
  // Creates the new file; IsOpen() tells whether that worked. A target that exists must be a
  // regular file (or a link to one, which is then replaced where it points). A link is followed
  // only where the kernel would follow it (see RefusedLink); otherwise errno is EACCES.
  explicit SafeFileWriter(std::string_view target);
  // Abandons the new file unless Commit succeeded.
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // A failed write spoils the whole file: Commit then refuses.
  bool Write(const void* data, std::size_t size);
  bool Write(std::span<const std::uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }
  // Flushes, renames over the target and closes. False leaves the target as it was.
  bool Commit();
  // Removes the new file; the target stays as it was.
  void Abort();
  // The new file's descriptor (read-write), for callers that seek or read back what they wrote.
  int Descriptor() const { return fd_; }

 private:
  void ReleaseTarget();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int heldTarget_ = -1;
  bool failed_ = false;
};

// The link at `target` that a save does not follow, or empty: a link in a sticky folder that
// anyone may write (such as /tmp) owned neither by the caller nor by the folder's owner, which
// someone else may have planted there to redirect the write.
std::string RefusedLink(std::string_view target);

// The whole-buffer form: true when `bytes` replaced (or created) `path` completely.
bool SafeWriteFile(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace velumor::platform
