// The option store of the PNG writer.
#include <bit>

#include <velumor/encoder/cPNGwriter.h>

#include "encoder/internal/png_date.h"
#include "encoder/internal/png_text.h"
#include "encoder/internal/variant_convert.h"

namespace velumor {
namespace {

// Slots 0 to 9 hold the standard texts and slot 10 the time; custom entries follow from 11 in no
// fixed order.
constexpr std::size_t kTimeSlot = 10;
constexpr std::size_t kFirstCustomSlot = 11;

// Exactly one bit may be set, so an ID serves both as a flag mask and, through SlotOf, as a slot
// number: 8 gives slot 3, while 3 is refused.
bool IsValidOptionID(std::int32_t ID) { return ID > 0 && ID <= pngOptFilter && std::has_single_bit(static_cast<std::uint32_t>(ID)); }
std::size_t SlotOf(std::int32_t ID) { return static_cast<std::size_t>(std::countr_zero(static_cast<std::uint32_t>(ID))); }

// A custom entry is stored as keyword, NUL, text. Both helpers return views into the entry, which
// are good only while it stays unchanged.
std::string_view EntryKeyword(const std::string& entry) { return std::string_view(entry).substr(0, entry.find('\0')); }
std::string_view EntryText(const std::string& entry) {
  const auto nul = entry.find('\0');
  return nul == std::string::npos ? std::string_view{} : std::string_view(entry).substr(nul + 1);
}

}  // namespace

// Each case converts the value before it stores anything, so a value that does not convert leaves
// the earlier setting and its flag as they were.
bool cPNGwriter::SetOption(std::int32_t ID, const Variant& value, std::string_view keyword) {
  if (std::holds_alternative<VariantObject>(value) || std::holds_alternative<VariantNull>(value)) return false;
  if (!IsValidOptionID(ID)) return false;
  // The fixed slots are made on first use. This must come before the cases below, which index them
  // or append custom entries after them.
  if (textSlots_.empty()) textSlots_.resize(kFirstCustomSlot);
  switch (ID) {
    case pngOptCustomText:
      return SetCustomText(value, keyword);
    case pngOptTime: {
      const auto date = variant_convert::ToDate(value);
      if (!date) return false;
      textSlots_[kTimeSlot] = png_date::DateText(*png_date::PartsFromDate(*date));
      optionFlags_ |= ID;
      return true;
    }
    case pngOptBackground: {
      const auto colour = variant_convert::ToInt32(value);
      if (!colour) return false;
      // Only the low 24 bits are kept, so -1 is stored as 0xFFFFFF.
      backgroundColor_ = static_cast<std::uint32_t>(*colour) & 0xFFFFFFu;
      optionFlags_ |= ID;
      return true;
    }
    case pngOptFilter: {
      const auto choice = variant_convert::ToInt32(value);
      if (!choice) return false;
      // The number is stored without a range test, and GetOption gives it back unchanged.
      filterChoice_ = *choice;
      optionFlags_ |= ID;
      return true;
    }
    default:
      return SetText(ID, value);
  }
}

bool cPNGwriter::SetText(std::int32_t ID, const Variant& value) {
  const auto text = variant_convert::ToText(value);
  if (!text) return false;
  // A text that cleaning empties still sets the option: its chunk carries the keyword alone.
  textSlots_[SlotOf(ID)] = png_text::CleanText(*text);
  optionFlags_ |= ID;
  return true;
}

bool cPNGwriter::SetCustomText(const Variant& value, std::string_view keyword) {
  std::string cleaned(keyword);
  const std::int32_t kind = png_text::CleanKeyword(cleaned);
  if (kind == 0) return false;
  // A standard keyword goes to its own slot, so it never exists as a custom entry too. The second
  // call cannot come back here, because `kind` is then a standard ID.
  if (kind != -1) return SetOption(kind, value);
  const auto text = variant_convert::ToText(value);
  if (!text) return false;
  std::string entry = cleaned;
  entry.push_back('\0');
  entry += png_text::CleanText(*text);
  // Found ignoring case; the entry then takes the keyword's new spelling.
  for (std::size_t i = kFirstCustomSlot; i < textSlots_.size(); ++i) {
    if (png_text::SameKeyword(EntryKeyword(textSlots_[i]), cleaned)) {
      textSlots_[i] = std::move(entry);
      optionFlags_ |= pngOptCustomText;
      return true;
    }
  }
  // Relies on SetOption having made the 11 fixed slots; in an empty vector the entry would land
  // among them.
  textSlots_.push_back(std::move(entry));
  optionFlags_ |= pngOptCustomText;
  return true;
}

bool cPNGwriter::RemoveOption(std::int32_t ID, std::string_view keyword) {
  // An option that is not set cannot be removed. The flag test also guards the slot accesses
  // below, since the setters raise a flag only once the slots exist.
  if (!IsValidOptionID(ID) || (optionFlags_ & ID) == 0) return false;
  switch (ID) {
    case pngOptCustomText:
      // Returns without clearing the flag here, as other custom entries may remain;
      // RemoveCustomText decides that.
      return RemoveCustomText(keyword);
    case pngOptBackground:
      break;  // the colour stays stored but is no longer written
    case pngOptFilter:
      filterChoice_ = 0;
      break;
    case pngOptTime:
      textSlots_[kTimeSlot].clear();
      break;
    default:
      textSlots_[SlotOf(ID)].clear();
      break;
  }
  optionFlags_ &= ~ID;
  return true;
}

bool cPNGwriter::RemoveCustomText(std::string_view keyword) {
  std::string cleaned(keyword);
  const std::int32_t kind = png_text::CleanKeyword(cleaned);
  if (kind == 0) return false;
  if (kind != -1) return RemoveOption(kind);
  const std::int32_t index = CustomEntryIndex(pngOptCustomText, cleaned);
  if (index < 0) return false;
  const auto at = static_cast<std::size_t>(index);
  // The last entry fills the gap, so nothing else has to move but the order changes: removing slot
  // 11 of 11 to 13 puts the entry of 13 there. The test avoids moving a string onto itself.
  if (at + 1 != textSlots_.size()) textSlots_[at] = std::move(textSlots_.back());
  textSlots_.pop_back();
  // The flag stays up as long as one custom entry is left.
  if (textSlots_.size() == kFirstCustomSlot) optionFlags_ &= ~pngOptCustomText;
  return true;
}

std::int32_t cPNGwriter::CustomEntryIndex(std::int32_t ID, std::string_view keyword) const {
  if (ID != pngOptCustomText) return static_cast<std::int32_t>(SlotOf(ID));
  // Removal matches the stored keyword's exact case, unlike setting and reading.
  for (std::size_t i = kFirstCustomSlot; i < textSlots_.size(); ++i) {
    if (EntryKeyword(textSlots_[i]) == keyword) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// An option that is not set answers with a value of its usual type: empty text, date 0 or colour
// -1. Only an invalid ID gives a default Variant.
Variant cPNGwriter::GetOption(std::int32_t ID, std::string_view keyword) const {
  if (!IsValidOptionID(ID)) return {};
  const bool set = (optionFlags_ & ID) != 0;
  switch (ID) {
    case pngOptCustomText: {
      if (!set) return std::string{};
      std::string cleaned(keyword);
      const std::int32_t kind = png_text::CleanKeyword(cleaned);
      if (kind == 0) return std::string{};
      if (kind != -1) return GetOption(kind);
      for (std::size_t i = kFirstCustomSlot; i < textSlots_.size(); ++i) {
        if (png_text::SameKeyword(EntryKeyword(textSlots_[i]), cleaned)) return std::string(EntryText(textSlots_[i]));
      }
      return std::string{};
    }
    case pngOptTime: {
      if (!set) return VariantDate{0};
      const auto parts = png_date::ParseDateText(textSlots_[kTimeSlot]);
      // ParseDateText accepts only fields that DateFromParts can convert, so the inner result
      // holds a value. The date went through text, so it comes back in whole seconds.
      return VariantDate{parts ? *png_date::DateFromParts(*parts) : 0};
    }
    case pngOptBackground:
      // Stored colours lie between 0 and 0xFFFFFF, so -1 cannot be mistaken for one.
      return set ? static_cast<std::int32_t>(backgroundColor_) : std::int32_t{-1};
    case pngOptFilter:
      // No flag test is needed, as removing the option puts the choice back to 0.
      return filterChoice_;
    default:
      // The slot is read only when the flag is set; before the first SetOption the vector may
      // still be empty.
      return set ? textSlots_[SlotOf(ID)] : std::string{};
  }
}

}  // namespace velumor
