#pragma once
// Text conversions between our UTF-8 strings, UTF-16 ("wide") text and the system code page of
// this layer, Latin-1 (ISO 8859-1): the ANSI form of a name keeps what Latin-1 holds and shows
// '?' for every other character.
#include <optional>
#include <string>
#include <string_view>

namespace velumor::platform {

// nullopt for text that is not valid UTF-8 (a wide name must say exactly what the file is called).
std::optional<std::u16string> Utf16FromUtf8(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16(std::u16string_view utf16);
std::string AnsiFromUtf8(std::string_view utf8);
std::string Utf8FromAnsi(std::string_view ansi);

}  // namespace velumor::platform
