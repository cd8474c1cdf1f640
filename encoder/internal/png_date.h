#pragma once
// Automation dates (days since midnight, 30 December 1899) for the time option: the text form
// kept in the option store and the fields of a tIME chunk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumor::png_date {

struct DateParts {
  std::int32_t year, month, day, hour, minute, second;
  bool operator==(const DateParts&) const = default;
};

// The years an automation date can hold.
inline constexpr std::int32_t kMinYear = 100;
inline constexpr std::int32_t kMaxYear = 9999;

// Nullopt for values outside years 100 to 9999 or not finite. Seconds are rounded.
std::optional<DateParts> PartsFromDate(double date);
std::optional<double> DateFromParts(const DateParts& parts);

// "YYYY-MM-DD HH:MM:SS"; the form the store keeps and reads back.
std::string DateText(const DateParts& parts);
// Accepts YYYY-MM-DD, optionally followed by a space or 'T' and HH:MM or HH:MM:SS; '/' may
// separate the date fields. Nullopt for anything else or for a day that does not exist.
std::optional<DateParts> ParseDateText(std::string_view text);

}  // namespace velumor::png_date
