#pragma once
// Conversions of option values, as the option store applies them. Nullopt: the value does not
// convert (the caller then answers False).
#include <cstdint>
#include <optional>
#include <string>

#include <velumor/encoder/variant.h>

namespace velumor::variant_convert {

// Empty gives "", numbers their decimal text, dates their text form.
std::optional<std::string> ToText(const Variant& value);
// Empty gives 0; doubles, dates and numeric texts round to the nearest integer, halves to even;
// anything beyond the 32-bit range does not convert.
std::optional<std::int32_t> ToInt32(const Variant& value);
// A date, or a text that reads as one.
std::optional<double> ToDate(const Variant& value);

}  // namespace velumor::variant_convert
