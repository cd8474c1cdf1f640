#pragma once
// 32-bit signed arithmetic that reports overflow instead of wrapping, for the size sums that the
// file formats compute in 32 bits.
#include <cstdint>
#include <limits>
#include <optional>

namespace velumor::decoders {

inline std::optional<std::int32_t> Fit32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace velumor::decoders
