#pragma once
// A growable in-memory byte stream: what encoders write into and decoders read from.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velumor::platform {

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Copies up to count bytes from the current position; returns how many were copied.
  std::size_t Read(void* out, std::size_t count) {
    const std::size_t n = std::min(count, bytes_.size() - position_);
    if (n == 0) return 0;
    std::memcpy(out, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  // Writes at the current position, growing the stream as needed.
  void Write(const void* data, std::size_t count) {
    if (count == 0) return;
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, data, count);
    position_ += count;
  }
  void Seek(std::size_t position) { position_ = std::min(position, bytes_.size()); }
  std::size_t Position() const { return position_; }

  // The whole block behind the stream.
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace velumor::platform
