/*
 * Turns automation dates into calendar fields, fields into text, and both back again. The numeric
 * conversions meet in a count of days since 1970-01-01, from which kEpochDays is taken off to get
 * the automation day number. DateFromParts checks the range of each field, and ParseDateText
 * relies on it once the characters are read. DateText pads to fixed widths because ParseDateText
 * reads fixed widths.
 */
#include "encoder/internal/png_date.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velumor::png_date {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, so the leap day comes last and needs no special case; January
  // and February belong to the year before. 1970-01-01 becomes year 1969, day 306, and the result
  // is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int32_t& y, std::int32_t& m, std::int32_t& d) {
  z += 719468;
  // Taking 146096 off a negative count makes the division round down, which keeps doe between 0
  // and 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days come out before the division by 365: the last day of an era, 146096, gives 145999 /
  // 365 = 399, where dividing it directly would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<std::int32_t>(yoe + era * 400 + (m <= 2));
}

const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool DayExists(std::int32_t y, std::int32_t m, std::int32_t d) {
  if (m < 1 || m > 12 || d < 1) return false;
  std::int32_t py = 0, pm = 0, pd = 0;
  CivilFromDays(DaysFromCivil(y, m, d), py, pm, pd);
  // A day past the end of its month comes back as another date: 2023-02-30 returns as 2 March.
  return pm == m && pd == d;
}

// Reads a field of exactly `digits` characters. On failure `at` stays put, but `value` may already
// have changed.
bool ReadNumber(std::string_view text, std::size_t& at, std::size_t digits, std::int32_t& value) {
  if (at + digits > text.size()) return false;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, begin + digits, value);
  if (error != std::errc{} || end != begin + digits) return false;
  at += digits;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, std::string_view separators) {
  if (at >= text.size() || separators.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<DateParts> PartsFromDate(double date) {
  // Bounds the value before the cast to an integer. 9999-12-31 is day 2958465, so the exact limit
  // is left to the year test below.
  if (!std::isfinite(date) || std::fabs(date) > 3.0e6) return std::nullopt;
  // Negative dates count days back but the time of day forward, so split by the magnitude.
  const double whole = std::trunc(date);
  std::int64_t days = static_cast<std::int64_t>(whole);
  std::int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += date < 0 ? -1 : 1;
  }
  DateParts parts{};
  CivilFromDays(kEpochDays + days, parts.year, parts.month, parts.day);
  if (parts.year < kMinYear || parts.year > kMaxYear) return std::nullopt;
  parts.hour = static_cast<std::int32_t>(seconds / 3600);
  parts.minute = static_cast<std::int32_t>(seconds / 60 % 60);
  parts.second = static_cast<std::int32_t>(seconds % 60);
  return parts;
}

std::optional<double> DateFromParts(const DateParts& p) {
  if (p.year < kMinYear || p.year > kMaxYear || !DayExists(p.year, p.month, p.day)) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59) {
    return std::nullopt;
  }
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kEpochDays);
  const double time = (p.hour * 3600 + p.minute * 60 + p.second) / 86400.0;
  // Before day 0 the time is subtracted: 06:00 on 29 December 1899 is -1.25, which PartsFromDate
  // splits back the same way.
  return days < 0 ? days - time : days + time;
}

std::string DateText(const DateParts& p) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return text;
}

std::optional<DateParts> ParseDateText(std::string_view text) {
  DateParts p{};
  std::size_t at = 0;
  if (!ReadNumber(text, at, 4, p.year) || !Expect(text, at, "-/") || !ReadNumber(text, at, 2, p.month) ||
      !Expect(text, at, "-/") || !ReadNumber(text, at, 2, p.day)) {
    return std::nullopt;
  }
  if (at < text.size()) {
    if (!Expect(text, at, " T") || !ReadNumber(text, at, 2, p.hour) || !Expect(text, at, ":") ||
        !ReadNumber(text, at, 2, p.minute)) {
      return std::nullopt;
    }
    if (at < text.size() && (!Expect(text, at, ":") || !ReadNumber(text, at, 2, p.second))) return std::nullopt;
    if (at != text.size()) return std::nullopt;
  }
  // Used only as a check, which turns down 2023-02-30 or 24:00. A time left out stays at zero,
  // meaning midnight.
  if (!DateFromParts(p)) return std::nullopt;
  return p;
}

}  // namespace velumor::png_date
