/*
 * Decodes integers, spans and copies from a borrowed block of bytes at offsets the caller gives.
 * Each accessor goes through Require, and so through Holds, before it touches the data, and a new
 * accessor must do the same. The reader keeps no position and owns nothing: the bytes must outlive
 * both it and the spans it hands out.
 */
#pragma once
// The one bounds-checked reader of caller bytes used by the decoders. A read that does not lie
// wholly inside the bytes raises the subscript-out-of-range error; nothing is read outside them.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include <velumor/platform/error.h>

namespace velumor::decoders {

class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> bytes, const char* source) : bytes_(bytes), source_(source) {}

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
  bool Holds(std::int64_t at, std::int64_t count) const {
    // The test on at comes before the subtraction, and at + count is never formed, so huge values
    // cannot overflow. With 10 bytes, at 8 holds count 2 but not 3, and at 10 holds only count 0.
    return at >= 0 && count >= 0 && at <= size() && count <= size() - at;
  }
  void Require(std::int64_t at, std::int64_t count) const {
    if (!Holds(at, count)) RaiseSubscriptOutOfRange(source_);
  }
  std::span<const std::uint8_t> Span(std::int64_t at, std::int64_t count) const {
    Require(at, count);
    return bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
  }
  // From at to the end.
  std::span<const std::uint8_t> Tail(std::int64_t at) const { return Span(at, size() - at); }

  std::uint8_t U8(std::int64_t at) const {
    Require(at, 1);
    return bytes_[static_cast<std::size_t>(at)];
  }
  std::uint16_t U16(std::int64_t at) const {
    Require(at, 2);
    const auto* p = bytes_.data() + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::int16_t S16(std::int64_t at) const { return static_cast<std::int16_t>(U16(at)); }
  std::uint32_t U32(std::int64_t at) const {
    Require(at, 4);
    const auto* p = bytes_.data() + at;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::int32_t S32(std::int64_t at) const { return static_cast<std::int32_t>(U32(at)); }
  // Most significant byte first: 00 00 01 00 gives 256 here and 65536 from U32.
  std::uint32_t U32BigEndian(std::int64_t at) const {
    Require(at, 4);
    const auto* p = bytes_.data() + at;
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
  }
  void Copy(std::int64_t at, std::int64_t count, std::uint8_t* out) const {
    const auto s = Span(at, count);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
  }

 private:
  std::span<const std::uint8_t> bytes_;
  const char* source_;
};

}  // namespace velumor::decoders
