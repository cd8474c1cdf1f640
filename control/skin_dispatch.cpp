/*
 * Gives scripts access to a skin by name and id. GetIDsOfNames and Invoke both work from the
 * kSkinMembers table, which supplies a member's id, kinds and type. Invoke checks the member, the
 * kind of access, the argument count and the argument's type in that order, and touches the result
 * and the skin only when all of them pass. Coerce leaves the argument in the variant alternative
 * that the switch in Invoke then takes out with std::get.
 */
#include <velumor/control/skin_dispatch.h>

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include <velumor/control/Skin.h>

namespace velumor {
namespace {

const SkinMember* FindMember(DISPID id) {
  for (const SkinMember& m : kSkinMembers) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Sizes are compared first because std::equal reads as many characters of b as a has. The casts
// matter because tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A number from any numeric variant or numeric text; nullopt is a type mismatch.
std::optional<double> AsNumber(const AutomationVariant& v) {
  // An empty variant counts as zero here and as empty text in AsString.
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  if (const auto* b = std::get_if<VariantBool>(&v)) return b->value;
  if (const auto* byte = std::get_if<std::uint8_t>(&v)) return *byte;
  if (const auto* l = std::get_if<std::int32_t>(&v)) return *l;
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  const std::string& text = std::get<std::string>(v);
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  // Empty or blank text is a mismatch, not zero.
  if (first == std::string::npos) return std::nullopt;
  // A written number: an optional sign, then digits or a point ("inf" and "nan" are words).
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  const bool negative = *begin == '-';
  // from_chars takes no leading '+', so the sign is removed here and put back on return. A second
  // sign, as in "--5", then fails the digit test.
  if (*begin == '+' || *begin == '-') ++begin;
  if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '.')) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(begin, end, value);
  // Trailing characters, as in "12abc", make the whole text a mismatch.
  if (result.ptr != end) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // Too large overflows the member's type; too small is zero. Read in the C locale, as above.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // from_chars leaves value unchanged when out of range, so strtod_l decides: "1e999" gives
    // infinity, which Coerce reports as an overflow, and "1e-999" gives 0.
    value = cLocale ? strtod_l(std::string(begin, end).c_str(), nullptr, cLocale) : 0.0;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::string> AsString(const AutomationVariant& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::string();
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  // Handled before AsNumber so that a boolean becomes a word, not a number.
  if (const auto* b = std::get_if<VariantBool>(&v)) return std::string(b->value ? "True" : "False");
  const auto number = AsNumber(v);
  if (!number) return std::nullopt;
  // The significant digits the type holds: 7 for a Single, 15 for the rest; a point whatever the
  // locale, as text is read.
  char buffer[64];
  // A float widened to double shows digits it never held: 0.1f would print as 0.100000001490116
  // with 15 digits, but as 0.1 with 7.
  const int digits = std::holds_alternative<float>(v) ? 7 : 15;
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::general, digits);
  std::string text(buffer, result.ptr);
  std::replace(text.begin(), text.end(), 'e', 'E');
  return text;
}

// Converts an argument to the member's type: S_OK, a type mismatch or an overflow.
HRESULT Coerce(const AutomationVariant& v, SkinMemberType type, AutomationVariant& out) {
  if (type == SkinMemberType::String) {
    auto text = AsString(v);
    if (!text) return DISP_E_TYPEMISMATCH;
    out = std::move(*text);
    return S_OK;
  }
  const auto number = AsNumber(v);
  if (!number) return DISP_E_TYPEMISMATCH;
  // NaN fails every comparison, so it would slip through the range tests below into an undefined
  // integer cast.
  if (std::isnan(*number)) return DISP_E_OVERFLOW;
  switch (type) {
    case SkinMemberType::Single:
      // The constant is the largest finite float; 1e39 is refused here.
      if (std::isinf(*number) || std::abs(*number) > 3.4028234663852886e38) return DISP_E_OVERFLOW;
      out = static_cast<float>(*number);
      return S_OK;
    case SkinMemberType::Byte: {
      const double rounded = std::nearbyint(*number);
      // The range is tested after rounding: 255.4 becomes 255 and passes, while 255.5 becomes 256
      // and overflows. In the default rounding mode halves go to the even neighbour, so 2.5
      // becomes 2.
      if (rounded < 0 || rounded > 255) return DISP_E_OVERFLOW;
      out = static_cast<std::uint8_t>(rounded);
      return S_OK;
    }
    default: {
      const double rounded = std::nearbyint(*number);
      if (rounded < -2147483648.0 || rounded > 2147483647.0) return DISP_E_OVERFLOW;
      out = static_cast<std::int32_t>(rounded);
      return S_OK;
    }
  }
}

}  // namespace

// An unknown name leaves id untouched.
HRESULT SkinDispatch::GetIDsOfNames(std::string_view name, DISPID& id) const {
  for (const SkinMember& m : kSkinMembers) {
    if (SameName(m.name, name)) {
      id = m.id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT SkinDispatch::Invoke(DISPID id, std::uint16_t flags, std::span<const AutomationVariant> arguments,
                             AutomationVariant& result) {
  const SkinMember* member = FindMember(id);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  const bool isProperty = (member->kinds & (DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT)) != 0;
  // A property read may arrive flagged as a method call too, as scripting hosts send it.
  const bool get = isProperty && (flags & DISPATCH_PROPERTYGET || flags & DISPATCH_METHOD) &&
                   !(flags & DISPATCH_PROPERTYPUT) && (member->kinds & DISPATCH_PROPERTYGET);
  // A call flagged as both read and write counts as a write, since get excludes
  // DISPATCH_PROPERTYPUT.
  const bool put = isProperty && (flags & DISPATCH_PROPERTYPUT) && (member->kinds & DISPATCH_PROPERTYPUT);
  const bool call = !isProperty && (flags & DISPATCH_METHOD);
  if (!get && !put && !call) return DISP_E_MEMBERNOTFOUND;

  // A read takes no argument; a write or a method takes one unless the member's type is Void.
  const std::size_t expected = get ? 0 : member->type == SkinMemberType::Void ? 0 : 1;
  if (arguments.size() != expected) return DISP_E_BADPARAMCOUNT;
  AutomationVariant value;
  if (expected == 1) {
    if (const HRESULT hr = Coerce(arguments[0], member->type, value); hr != S_OK) return hr;
  }
  // Cleared only after the checks, so a refused call leaves the caller's result alone, while
  // writes and methods return an empty one.
  result = std::monostate{};

  switch (id) {
    case 0x68030007: result = static_cast<std::int32_t>(skin_.TransparentColor()); break;
    case 0x68030006: result = skin_.ParentHwnd(); break;
    // The alternative fetched must match the type that kSkinMembers lists for the id; otherwise
    // std::get throws.
    case 0x6003000A: skin_.ActivateSkin(std::get<std::int32_t>(value)); break;
    case 0x6003000B: skin_.UpdateSkinChanges(); break;
    case 0x68030005:
      if (get) result = skin_.OpacityTotal();
      else skin_.OpacityTotal(std::get<std::uint8_t>(value));
      break;
    case 0x68030004:
      if (get) result = skin_.ImageOuterPath();
      else skin_.ImageOuterPath(std::get<std::string>(value));
      break;
    case 0x68030003:
      if (get) result = skin_.ImageInnerPath();
      else skin_.ImageInnerPath(std::get<std::string>(value));
      break;
    case 0x68030002:
      if (get) result = skin_.InnerXPos();
      else skin_.InnerXPos(std::get<float>(value));
      break;
    case 0x68030001:
      if (get) result = skin_.InnerYPos();
      else skin_.InnerYPos(std::get<float>(value));
      break;
    case 0x68030000:
      if (get) result = skin_.OpacityInner();
      else skin_.OpacityInner(std::get<std::uint8_t>(value));
      break;
    case 0x6003000E: skin_.SetFocus(); break;
    case 0x6003000F: skin_.UnloadSkin(); break;
    // Reached by an id that is in the table but has no case above.
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

}  // namespace velumor
