#pragma once
// The bytes a decoder reads: a caller's block in memory, or a file read as it is, in pieces
// through one small buffer (never copied whole).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <velumor/platform/files.h>

namespace velumor::platform {

class PictureSource {
 public:
  explicit PictureSource(std::span<const std::uint8_t> bytes) : memory_(bytes) {}
  // Opens the file for reading; Opened() tells whether that worked.
  explicit PictureSource(std::string_view filename);
  ~PictureSource();
  PictureSource(const PictureSource&) = delete;
  PictureSource& operator=(const PictureSource&) = delete;

  bool Opened() const { return fromMemory_ || file_ != INVALID_HANDLE_VALUE; }
  // Copies up to count bytes and moves past them; fewer only at the end of the data.
  std::size_t Read(void* to, std::size_t count);
  // The next count bytes (fewer at the end) without moving past them; count is at most 64.
  std::span<const std::uint8_t> Peek(std::size_t count);
  // Whatever comes next, at least one byte unless the data has ended, and moves past it. The
  // bytes stay valid until the next call.
  std::span<const std::uint8_t> Take();

 private:
  bool Refill();

  std::span<const std::uint8_t> memory_;  // what is left of the caller's block, or of buffer_
  bool fromMemory_ = true;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace velumor::platform
