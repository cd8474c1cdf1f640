/*
 * Keeps named float and string values in memory and carries them to and from a text file with one
 * entry per line. A read falls back to the caller's default, and a write equal to the default
 * removes the entry, so defaults take no space in the file. Saving tags a value as "f:" or "s:"
 * and escapes strings so that they stay on one line; loading splits at newlines, undoes the
 * escapes and skips lines it cannot parse.
 */
#include <velumor/control/property_bag.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

#include <velumor/platform/safe_write.h>

namespace velumor {
namespace {

// The backslash must be escaped too, or Unescape could not tell a stored backslash followed by "n"
// from a newline.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Gives nullopt for an unknown escape or a lone trailing backslash, so the loader drops the line
// instead of keeping half a value.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Loading splits a line at its first '=', so a name may not contain one; a value may.
bool ValidName(std::string_view name) {
  return !name.empty() && name.find_first_of("=\n\r") == std::string_view::npos;
}

// Comparing the alternatives first keeps std::get from throwing and makes 1.0 differ from the text
// "1".
bool SameValue(const PropertyBag::Value& a, const PropertyBag::Value& b) {
  if (a.index() != b.index()) return false;
  if (const float* f = std::get_if<float>(&a)) return *f == std::get<float>(b);
  return std::get<std::string>(a) == std::get<std::string>(b);
}

}  // namespace

PropertyBag::Value PropertyBag::ReadProperty(std::string_view name, const Value& defaultValue) const {
  const auto found = values_.find(name);
  return found == values_.end() ? defaultValue : found->second;
}

void PropertyBag::WriteProperty(std::string_view name, const Value& value, const Value& defaultValue) {
  if (!ValidName(name)) return;
  if (SameValue(value, defaultValue)) {
    // An older value left here would hide the default from later reads.
    if (const auto found = values_.find(name); found != values_.end()) values_.erase(found);
    return;
  }
  values_.insert_or_assign(std::string(name), value);
}

bool PropertyBag::SaveToFile(const std::string& path) const {
  std::ostringstream text;
  for (const auto& [name, value] : values_) {
    if (const float* f = std::get_if<float>(&value)) {
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, *f);  // shortest exact form
      text << name << "=f:" << std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)) << '\n';
    } else {
      text << name << "=s:" << Escape(std::get<std::string>(value)) << '\n';
    }
  }
  const std::string bytes = text.str();
  return platform::SafeWriteFile(
      path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool PropertyBag::LoadFromFile(const std::string& path) {
  // A folder opens as a stream that reads nothing; it is no property bag.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string content;
  // The extra byte tells a file at the limit from a longer one, which yields gcount() above
  // kMaxFileBytes.
  content.resize(kMaxFileBytes + 1);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad() || in.gcount() > static_cast<std::streamsize>(kMaxFileBytes)) return false;
  content.resize(static_cast<std::size_t>(in.gcount()));
  // Earlier failures return before this point and leave the old values in place.
  values_.clear();
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    // In "a=f:1" equals is 1, the tag is at 2 and the colon at 3. "a=s:" just passes the size test
    // as an empty string.
    if (equals == std::string_view::npos || line.size() < equals + 3 || line[equals + 2] != ':') continue;
    const std::string_view name = line.substr(0, equals);
    const std::string_view payload = line.substr(equals + 3);
    if (!ValidName(name)) continue;
    if (line[equals + 1] == 'f') {
      float value = 0;
      const auto result = std::from_chars(payload.data(), payload.data() + payload.size(), value);
      // The number must fill the payload: "1.5x" is dropped.
      if (result.ec == std::errc() && result.ptr == payload.data() + payload.size()) {
        values_.insert_or_assign(std::string(name), value);
      }
    } else if (line[equals + 1] == 's') {
      if (auto text = Unescape(payload)) values_.insert_or_assign(std::string(name), std::move(*text));
    }
  }
  return true;
}

}  // namespace velumor
