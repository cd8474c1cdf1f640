#pragma once
// Texts and keywords of PNG text chunks. Stored texts are UTF-8; a character's 8-bit code is its
// Latin-1 code, and characters beyond Latin-1 read as '?', as an ANSI conversion gives them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velumor::png_text {

inline constexpr std::size_t kMaxTextCharacters = 32700;
inline constexpr std::size_t kMaxKeywordCharacters = 79;

// The ten standard keywords, slot i belonging to option ID 1 << i.
inline constexpr std::string_view kStandardKeywords[10] = {
    "Title", "Author", "Description", "Copyright", "Creation Time",
    "Software", "Disclaimer", "Warning", "Source", "Comment"};

// Cut to 32,700 characters, CR LF and lone CR become LF; any other control character than TAB
// and LF empties the whole text.
std::string CleanText(std::string_view text);

// Cleans the keyword in place: cut to 79 characters, outer spaces trimmed, runs of spaces made
// single, no-break spaces turned into spaces. 0: invalid or empty; -1: custom; otherwise the ID
// of the standard keyword it names.
std::int32_t CleanKeyword(std::string& keyword);

// The ID of the standard keyword (case ignored), or -1.
std::int32_t KeywordID(std::string_view keyword);

// Case-insensitive comparison as keywords are matched.
bool SameKeyword(std::string_view a, std::string_view b);

// One byte per character, as tEXt and zTXt carry them.
std::vector<std::uint8_t> Latin1Bytes(std::string_view text);

}  // namespace velumor::png_text
