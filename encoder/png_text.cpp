/*
 * Cleans text and keywords for PNG text chunks and turns them into Latin-1 bytes. Text is decoded
 * from UTF-8 to code points first, so limits and comparisons count characters, not bytes. The
 * cleaning functions encode their result back to UTF-8, and the conversion to one byte per
 * character is a separate step. A keyword is also matched against a table of standard keywords,
 * whose position gives its ID bit.
 */
#include "encoder/internal/png_text.h"

#include <algorithm>

namespace velumor::png_text {
namespace {

// UTF-8 to code points; a byte that starts no valid sequence stands for its Latin-1 character,
// so texts from any source survive.
std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The number of continuation bytes the lead byte calls for. 0xC0, 0xC1 and 0xF5 upwards can't
    // start valid UTF-8, so they get 0 and are kept as single characters.
    const int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. E2
    // 82 AC starts with 2 and ends as 0x20AC.
    char32_t cp = lead & (0x3F >> extra);
    bool valid = extra > 0 && i + extra < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. On refusal just the
    // lead byte is consumed, so the bytes after it are decoded again on their own.
    valid = valid && !(extra == 2 && cp < 0x800) && !(extra == 3 && cp < 0x10000) && cp <= 0x10FFFF &&
            !(cp >= 0xD800 && cp <= 0xDFFF);
    out.push_back(valid ? cp : lead);
    i += valid ? extra + 1 : 1;
  }
  return out;
}

std::string Encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A character outside Latin-1 counts as '?', which passes the checks below, so CleanText and
// CleanKeyword keep the character itself and Latin1Bytes writes the '?'.
std::uint8_t CodeOf(char32_t cp) { return cp <= 0xFF ? static_cast<std::uint8_t>(cp) : std::uint8_t{'?'}; }

char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // 0xD7 is the multiplication sign and has no lower case.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;  // Latin-1 capitals
  return cp;
}

}  // namespace

std::string CleanText(std::string_view text) {
  std::u32string chars = Decode(text);
  // The cut comes before line ends are merged, so a text with CR LF pairs can end up shorter than
  // the limit.
  if (chars.size() > kMaxTextCharacters) chars.resize(kMaxTextCharacters);
  std::u32string lines;
  lines.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == U'\r') {
      if (i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
      lines.push_back(U'\n');
    } else {
      lines.push_back(chars[i]);
    }
  }
  for (const char32_t cp : lines) {
    const std::uint8_t code = CodeOf(cp);
    // One control character other than tab or line feed rejects the whole text, not just that
    // character.
    if (code < 32 && code != 9 && code != 10) return {};
  }
  return Encode(lines);
}

// Rewrites the keyword in place. Returns 0 if nothing usable is left, the bit of a standard
// keyword, or -1 for any other keyword.
std::int32_t CleanKeyword(std::string& keyword) {
  if (keyword.empty()) return 0;
  std::u32string chars = Decode(keyword);
  if (chars.size() > kMaxKeywordCharacters) chars.resize(kMaxKeywordCharacters);
  const auto first = chars.find_first_not_of(U' ');
  if (first == std::u32string::npos) {
    chars.clear();
  } else {
    chars = chars.substr(first, chars.find_last_not_of(U' ') - first + 1);
  }
  // Each round removes one space and searches again, so three spaces in a row take two rounds to
  // become one.
  for (std::size_t at; (at = chars.find(U"  ")) != std::u32string::npos;) chars.erase(at, 1);
  for (char32_t& cp : chars) {
    const std::uint8_t code = CodeOf(cp);
    if (code == 160) {
      cp = U' ';  // after the space clean-up, so it may leave outer or double spaces
    } else if (!((code >= 32 && code <= 126) || code >= 161)) {
      chars.clear();
      break;
    }
  }
  keyword = Encode(chars);
  if (keyword.empty()) return 0;
  return KeywordID(keyword);
}

bool SameKeyword(std::string_view a, std::string_view b) {
  const std::u32string x = Decode(a);
  const std::u32string y = Decode(b);
  // With both end iterators given, std::equal also returns false for different lengths.
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](char32_t l, char32_t r) { return FoldCase(l) == FoldCase(r); });
}

std::int32_t KeywordID(std::string_view keyword) {
  for (int i = 0; i < 10; ++i) {
    // Entry 0 gives 1 and entry 9 gives 512. The match ignores case, so the spelling the caller
    // used stays in the keyword.
    if (SameKeyword(keyword, kStandardKeywords[i])) return std::int32_t{1} << i;
  }
  return -1;
}

std::vector<std::uint8_t> Latin1Bytes(std::string_view text) {
  const std::u32string chars = Decode(text);
  std::vector<std::uint8_t> out(chars.size());
  std::transform(chars.begin(), chars.end(), out.begin(), CodeOf);
  return out;
}

}  // namespace velumor::png_text
