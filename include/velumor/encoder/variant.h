#pragma once
// The value of an option as automation callers pass it: empty, null, an integer, a double, a
// text, a date or an object reference.
#include <cstdint>
#include <string>
#include <variant>

#include <velumor/library_version.h>

namespace velumor {

struct VariantNull {
  bool operator==(const VariantNull&) const = default;
};
// Days since midnight, 30 December 1899; the fraction is the time of day.
struct VariantDate {
  double value = 0;
  bool operator==(const VariantDate&) const = default;
};
struct VariantObject {
  const void* object = nullptr;
  bool operator==(const VariantObject&) const = default;
};

using Variant = std::variant<std::monostate, VariantNull, std::int32_t, double, std::string, VariantDate, VariantObject>;

}  // namespace velumor
