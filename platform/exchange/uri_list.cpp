/*
 * Turns URI list text into local file paths. ForEachLine cuts and trims the lines, and LocalPath
 * takes each one through scheme, host, percent-decoding and a UTF-8 check. A line that fails any
 * step is left out without stopping the rest. The copied-files form only checks its verb line and
 * passes what follows to the same reader.
 */
#include "platform/exchange/internal/uri_list.h"

#include <unistd.h>

#include <climits>
#include <optional>

#include "platform/system/internal/code_page.h"
#include "platform/system/internal/hex_digit.h"

namespace velumor::platform {
namespace {

// A '%' without two hex digits after it stands for itself, as lenient senders mean it. An
// escaped '/' or NUL makes no file name: a separator smuggled into one part of the path
// ("%2F..%2F") would climb out of it.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "a%20b" the '%' at 1 has two characters after it, so 2 * 16 + 0 gives a space and i skips
    // both digits.
    const int high = i + 2 < text.size() && text[i] == '%' ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      const char decoded = static_cast<char>(high * 16 + low);
      if (decoded == '/' || decoded == '\0') return std::nullopt;
      out += decoded;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsThisHost(std::string_view host) {
  if (host.empty() || host == "localhost") return true;
  // The zeroed array is one byte longer than the size passed on, so the name ends in a NUL even if
  // it was cut.
  char name[HOST_NAME_MAX + 1] = {};
  return ::gethostname(name, sizeof name - 1) == 0 && host == name;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    // Only text is lowered, so prefix must be given in lower case.
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> LocalPath(std::string_view uri) {
  if (!StartsWithIgnoringCase(uri, "file:")) return std::nullopt;
  uri.remove_prefix(5);
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos || !IsThisHost(uri.substr(0, slash))) return std::nullopt;
    uri.remove_prefix(slash);
  }
  if (!uri.starts_with('/')) return std::nullopt;
  std::optional<std::string> path = PercentDecode(uri);
  // The UTF-16 result is thrown away; the conversion serves only to reject bytes that are not
  // UTF-8.
  if (!path || !Utf16FromUtf8(*path)) return std::nullopt;
  return path;
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(TrimLineEnd(text.substr(0, end)));
    // Without a newline, substr above has already taken all that was left. Text that ends in a
    // newline adds no empty last line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<std::string> FilePathsFromUriList(std::string_view text) {
  std::vector<std::string> paths;
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (auto path = LocalPath(line)) paths.push_back(std::move(*path));
  });
  return paths;
}

std::vector<std::string> FilePathsFromCopiedFiles(std::string_view text) {
  const auto end = text.find('\n');
  const std::string_view verb = TrimLineEnd(text.substr(0, end));
  // A verb with no newline after it has no URIs, and stopping here also keeps end + 1 from being
  // computed on npos.
  if ((verb != "copy" && verb != "cut") || end == std::string_view::npos) return {};
  return FilePathsFromUriList(text.substr(end + 1));
}

}  // namespace velumor::platform
