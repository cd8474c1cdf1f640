// The option store: IDs, value conversions and the cleaning of texts and keywords.
#include <gtest/gtest.h>

#include <string>

#include <velumor/encoder/cPNGwriter.h>

#include "encoder/internal/png_text.h"
#include "tests/support/png_readback.h"

namespace velumor::testing {
namespace {

// A value that holds no string comes back as a marker, so a wrong type cannot pass for an empty
// text in the comparisons below.
std::string TextOf(const Variant& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : "<not a text>";
}

// The tEXt / zTXt keywords of a written file, in order.
std::vector<std::string> TextKeywords(const cPNGwriter& writer) {
  const auto image = MakeImage(1, 1, {{0, 0, 0, 255}}, false);
  Bytes png;
  // The writer comes in by const reference, so the file is written from a copy and the caller's
  // object is left out of it.
  cPNGwriter copy = writer;
  EXPECT_TRUE(copy.WritePNG(*image, "", png));
  std::vector<std::string> keywords;
  for (const PngChunk& chunk : ReadChunks(png)) {
    if (chunk.type == "tEXt" || chunk.type == "zTXt") {
      // The keyword ends at the first zero byte, and the text or compressed data behind it is not
      // wanted here. Without a zero byte, find returns the end and the whole chunk counts as
      // keyword.
      keywords.emplace_back(chunk.data.begin(), std::find(chunk.data.begin(), chunk.data.end(), 0));
    }
  }
  return keywords;
}

// CR LF turns into one line feed, not two, and a lone CR into one as well. Tabs and bytes above
// 127 stay, and 32701 characters are cut to 32700.
TEST(PngOptions, CleanText) {
  const struct {
    std::string given, stored;
  } cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"bell\x07", ""},  // one control character drops the whole text
      {"\x1B", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string(32701, 'x'), std::string(32700, 'x')},
      {"", ""},
  };
  // The message shows at most 20 bytes, which keeps the 32701-character case readable when it
  // fails.
  for (const auto& c : cases) EXPECT_EQ(png_text::CleanText(c.given), c.stored) << c.given.substr(0, 20);
}

// The result sorts the keyword: an option ID for a standard one in any case, -1 for a custom one,
// 0 for a refused one, which is also emptied. Spelling is kept, and 80 characters are cut to 79.
TEST(PngOptions, CleanKeyword) {
  const struct {
    std::string given, cleaned;
    std::int32_t kind;
  } cases[] = {
      {" My  Key ", "My Key", -1},
      {"a   b", "a b", -1},
      {"TITLE", "TITLE", pngOptTitle},
      {"creation time", "creation time", pngOptCreationTime},
      {"\xC2\xA0x", " x", -1},         // no-break space becomes a space after trimming
      {"bad\xC2\x80", "", 0},           // code 128
      {"tab\tkey", "", 0},
      {"   ", "", 0},
      {"", "", 0},
      {std::string(80, 'k'), std::string(79, 'k'), -1},
  };
  for (const auto& c : cases) {
    // CleanKeyword changes its argument in place, so it gets a copy of the const table entry.
    std::string keyword = c.given;
    EXPECT_EQ(png_text::CleanKeyword(keyword), c.kind) << c.given;
    EXPECT_EQ(keyword, c.cleaned) << c.given;
  }
}

TEST(PngOptions, CustomKeywordsAreFoundIgnoringCaseButRemovedWithTheirOwnCase) {
  cPNGwriter writer;
  EXPECT_TRUE(writer.SetOption(pngOptCustomText, "value", " My  Key "));
  EXPECT_EQ(writer.OptionFlags(), pngOptCustomText);
  EXPECT_EQ(TextOf(writer.GetOption(pngOptCustomText, "MY KEY")), "value");
  // The refused removal leaves the entry alone, and the next line can still remove it under the
  // stored spelling, which is the cleaned "My Key".
  EXPECT_FALSE(writer.RemoveOption(pngOptCustomText, "MY KEY"));
  EXPECT_TRUE(writer.RemoveOption(pngOptCustomText, "My Key"));
  EXPECT_EQ(writer.OptionFlags(), 0);

  // Setting again in another case replaces the entry, which takes the new spelling.
  EXPECT_TRUE(writer.SetOption(pngOptCustomText, "one", "Key"));
  EXPECT_TRUE(writer.SetOption(pngOptCustomText, "two", "KEY"));
  EXPECT_EQ(TextKeywords(writer), std::vector<std::string>{"KEY"});
  EXPECT_EQ(TextOf(writer.GetOption(pngOptCustomText, "key")), "two");
}

TEST(PngOptions, StandardKeywordsGivenAsCustomLandInTheirSlots) {
  cPNGwriter writer;
  EXPECT_TRUE(writer.SetOption(pngOptCustomText, "t", "tItLe"));
  EXPECT_TRUE(writer.SetOption(pngOptCustomText, "s", "Source"));
  EXPECT_EQ(writer.OptionFlags(), pngOptTitle | pngOptSource);
  EXPECT_EQ(TextOf(writer.GetOption(pngOptTitle)), "t");
  // Reading and removing through 1024 need a custom entry to exist first.
  EXPECT_EQ(TextOf(writer.GetOption(pngOptCustomText, "SOURCE")), "");
  EXPECT_FALSE(writer.RemoveOption(pngOptCustomText, "source"));
  ASSERT_TRUE(writer.SetOption(pngOptCustomText, "o", "Other"));
  EXPECT_EQ(TextOf(writer.GetOption(pngOptCustomText, "SOURCE")), "s");
  EXPECT_TRUE(writer.RemoveOption(pngOptCustomText, "source"));
  // Source is gone from its own slot, while the custom flag stays because "Other" is still stored.
  EXPECT_EQ(writer.OptionFlags(), pngOptTitle | pngOptCustomText);
  EXPECT_FALSE(writer.SetOption(pngOptCustomText, "x", "bad\xC2\x80"));
}

TEST(PngOptions, RemovingACustomEntryMovesTheLastIntoItsPlace) {
  cPNGwriter writer;
  for (const char* keyword : {"A", "B", "C"}) ASSERT_TRUE(writer.SetOption(pngOptCustomText, keyword, keyword));
  EXPECT_TRUE(writer.RemoveOption(pngOptCustomText, "A"));
  // Texts are written in storage order: with A removed from A, B, C, the last entry C fills the
  // first place and B stays second.
  EXPECT_EQ(TextKeywords(writer), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(writer.OptionFlags(), pngOptCustomText);
}

// An unset text also reads as "", so only OptionFlags tells an emptied text from one that was
// never set.
TEST(PngOptions, TextsThatCleaningEmptiesStillSetTheirOption) {
  cPNGwriter writer;
  EXPECT_TRUE(writer.SetOption(pngOptTitle, "bell\x07"));
  EXPECT_EQ(writer.OptionFlags(), pngOptTitle);
  EXPECT_EQ(TextOf(writer.GetOption(pngOptTitle)), "");
  EXPECT_TRUE(writer.SetOption(pngOptAuthor, 42));
  EXPECT_EQ(TextOf(writer.GetOption(pngOptAuthor)), "42");
}

TEST(PngOptions, ValuesAndIDs) {
  cPNGwriter writer;
  EXPECT_EQ(writer.GetOption(pngOptBackground), Variant{-1});
  EXPECT_EQ(writer.GetOption(pngOptTime), Variant{VariantDate{0}});
  EXPECT_EQ(writer.GetOption(pngOptFilter), Variant{0});
  EXPECT_EQ(writer.GetOption(pngOptComment), Variant{std::string{}});

  // Only the low 24 bits are kept: 0x7F3366CC loses its top byte 0x7F and reads back as 0x3366CC.
  EXPECT_TRUE(writer.SetOption(pngOptBackground, static_cast<std::int32_t>(0x7F3366CC)));
  EXPECT_EQ(writer.GetOption(pngOptBackground), Variant{0x3366CC});
  // A refused value must leave the stored one as it was, which the next line checks.
  EXPECT_FALSE(writer.SetOption(pngOptBackground, "blue"));
  EXPECT_EQ(writer.GetOption(pngOptBackground), Variant{0x3366CC});
  EXPECT_TRUE(writer.RemoveOption(pngOptBackground));
  EXPECT_EQ(writer.GetOption(pngOptBackground), Variant{-1});

  EXPECT_TRUE(writer.SetOption(pngOptFilter, 9));  // the filter stage reads it as 0
  EXPECT_EQ(writer.GetOption(pngOptFilter), Variant{9});
  // 2.5 lies midway between 2 and 3 and goes to the even 2; rounding halves up would give 3.
  EXPECT_TRUE(writer.SetOption(pngOptFilter, 2.5));  // halves to even
  EXPECT_EQ(writer.GetOption(pngOptFilter), Variant{2});
  EXPECT_TRUE(writer.RemoveOption(pngOptFilter));
  EXPECT_EQ(writer.GetOption(pngOptFilter), Variant{0});

  // An ID of 3 has two bits set, and 16384 and 1 << 20 are single bits that are refused too.
  // Reading such an ID gives an empty Variant, not a default value.
  for (std::int32_t invalid : {0, 3, -1, 16384, 1 << 20}) {
    EXPECT_FALSE(writer.SetOption(invalid, 1)) << invalid;
    EXPECT_EQ(writer.GetOption(invalid), Variant{}) << invalid;
    EXPECT_FALSE(writer.RemoveOption(invalid)) << invalid;
  }
  EXPECT_FALSE(writer.SetOption(pngOptTitle, VariantNull{}));
  EXPECT_FALSE(writer.SetOption(pngOptTitle, VariantObject{&writer}));
  EXPECT_FALSE(writer.RemoveOption(pngOptCopyright));  // never set
}

TEST(PngOptions, TimeReadsBackAsTheDateItWasGiven) {
  cPNGwriter writer;
  EXPECT_FALSE(writer.SetOption(pngOptTime, "not a date"));
  // 2023 is no leap year, so a well-formed text with an impossible day is refused as well.
  EXPECT_FALSE(writer.SetOption(pngOptTime, "2023-02-29"));
  EXPECT_FALSE(writer.SetOption(pngOptTime, 45000));  // a number is no date
  ASSERT_TRUE(writer.SetOption(pngOptTime, "2024-02-29T13:45:10"));
  // 2024-02-29 is day 45351 after 1899-12-30.
  const Variant time = writer.GetOption(pngOptTime);
  const auto* date = std::get_if<VariantDate>(&time);
  ASSERT_NE(date, nullptr);
  // The time of day is a fraction of a day: 13:45:10 is 49510 seconds, and 49510 / 86400 is about
  // 0.573. The comparison allows for floating-point rounding.
  EXPECT_NEAR(date->value, 45351 + (13 * 3600 + 45 * 60 + 10) / 86400.0, 1e-9);
  ASSERT_TRUE(writer.SetOption(pngOptTime, VariantDate{0.5}));
  EXPECT_EQ(writer.GetOption(pngOptTime), Variant{VariantDate{0.5}});
  EXPECT_TRUE(writer.RemoveOption(pngOptTime));
  EXPECT_EQ(writer.GetOption(pngOptTime), Variant{VariantDate{0}});
}

}  // namespace
}  // namespace velumor::testing
