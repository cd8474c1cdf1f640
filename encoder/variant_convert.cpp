/*
 * Converts a Variant to text, a 32-bit integer or a date, with an empty optional when the value
 * has no such form. The text and integer conversions visit every alternative, while the date
 * conversion accepts dates and strings alone. Numbers from doubles, strings and dates share one
 * rounding and range check, and date parsing and formatting are left to png_date.
 */
#include "encoder/internal/variant_convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "encoder/internal/png_date.h"

namespace velumor::variant_convert {
namespace {

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::optional<std::int32_t> RoundToInt32(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::nearbyint(value);  // the default rounding mode: halves to even
  // The range is tested after rounding and before the cast, which would be undefined outside it.
  // 2147483647.4 still fits, but 2147483647.5 rounds up to 2147483648 and is refused.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

std::optional<double> NumberFromText(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12px" is no number. The finite test is needed because
  // from_chars also reads "inf" and "nan".
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> DateValueText(double date) {
  const auto parts = png_date::PartsFromDate(date);
  if (!parts) return std::nullopt;
  return png_date::DateText(*parts);
}

}  // namespace

// An empty Variant becomes empty text, which is a result; Null and objects give no result at all.
std::optional<std::string> ToText(const Variant& value) {
  struct Visitor {
    std::optional<std::string> operator()(std::monostate) const { return std::string{}; }
    std::optional<std::string> operator()(VariantNull) const { return std::nullopt; }
    std::optional<std::string> operator()(std::int32_t v) const { return std::to_string(v); }
    std::optional<std::string> operator()(double v) const {
      char text[32];
      // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. The
      // longest output, with sign, point and exponent, fits the 32 bytes.
      std::snprintf(text, sizeof text, "%.15g", v);
      return std::string(text);
    }
    std::optional<std::string> operator()(const std::string& v) const { return v; }
    std::optional<std::string> operator()(VariantDate v) const { return DateValueText(v.value); }
    std::optional<std::string> operator()(VariantObject) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, value);
}

std::optional<std::int32_t> ToInt32(const Variant& value) {
  struct Visitor {
    // An empty Variant counts as 0, whereas an empty or blank string fails in NumberFromText.
    std::optional<std::int32_t> operator()(std::monostate) const { return 0; }
    std::optional<std::int32_t> operator()(VariantNull) const { return std::nullopt; }
    std::optional<std::int32_t> operator()(std::int32_t v) const { return v; }
    std::optional<std::int32_t> operator()(double v) const { return RoundToInt32(v); }
    std::optional<std::int32_t> operator()(const std::string& v) const {
      const auto number = NumberFromText(v);
      if (!number) return std::nullopt;
      return RoundToInt32(*number);
    }
    std::optional<std::int32_t> operator()(VariantDate v) const { return RoundToInt32(v.value); }
    std::optional<std::int32_t> operator()(VariantObject) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, value);
}

std::optional<double> ToDate(const Variant& value) {
  if (const auto* date = std::get_if<VariantDate>(&value)) {
    // The parts are computed just to check that the date can be represented; the stored value is
    // returned unchanged.
    if (!png_date::PartsFromDate(date->value)) return std::nullopt;
    return date->value;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    const auto parts = png_date::ParseDateText(*text);
    if (!parts) return std::nullopt;
    return png_date::DateFromParts(*parts);
  }
  return std::nullopt;
}

}  // namespace velumor::variant_convert
