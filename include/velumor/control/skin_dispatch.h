#pragma once
// The Skin control's automation identity: its type-library identifiers and a dispatch table that
// invokes members by dispatch identifier with variant arguments.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <velumor/library_version.h>

namespace velumor {

class Skin;

using DISPID = std::int32_t;
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// A Boolean as automation carries it: True = -1, False = 0.
struct VariantBool {
  std::int16_t value;
  bool operator==(const VariantBool&) const = default;
};
inline constexpr VariantBool kVariantTrue{-1};
inline constexpr VariantBool kVariantFalse{0};

// An automation argument or result: empty, Boolean, Byte, Long, Single, Double or String.
using AutomationVariant =
    std::variant<std::monostate, VariantBool, std::uint8_t, std::int32_t, float, double, std::string>;

// Type library.
inline constexpr std::string_view kSkinLibraryName = "Velumor";
inline constexpr std::uint16_t kSkinLibraryMajorVersion = 1;
inline constexpr std::uint16_t kSkinLibraryMinorVersion = 0;
inline constexpr std::uint32_t kSkinLibraryLocale = 0x409;
inline constexpr std::string_view kSkinLibraryId = "{218B4B72-1BD3-4832-B3F4-948806A87E1F}";
inline constexpr std::string_view kSkinClassId = "{DBC78A0A-5FFD-4040-B035-0752C920ECA1}";
inline constexpr std::string_view kSkinInterfaceId = "{0EB619D4-BB20-4871-BA34-10E0AA47DF27}";  // _Skin
inline constexpr std::string_view kSkinEventsId = "{23C5AE3A-A121-4C87-9418-C45D462E1960}";     // __Skin, no events

enum class SkinMemberType { Void, String, Single, Byte, Color, Long };

struct SkinMember {
  std::string_view name;
  DISPID id;
  std::uint16_t kinds;  // DISPATCH_* the member answers
  SkinMemberType type;  // property type, or the method's one argument
};

// The members of _Skin in slot order (a property's read and write share one entry).
inline constexpr std::array<SkinMember, 12> kSkinMembers{{
    {"TransparentColor", 0x68030007, DISPATCH_PROPERTYGET, SkinMemberType::Color},
    {"ParentHwnd", 0x68030006, DISPATCH_PROPERTYGET, SkinMemberType::Long},
    {"ActivateSkin", 0x6003000A, DISPATCH_METHOD, SkinMemberType::Long},
    {"UpdateSkinChanges", 0x6003000B, DISPATCH_METHOD, SkinMemberType::Void},
    {"OpacityTotal", 0x68030005, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, SkinMemberType::Byte},
    {"ImageOuterPath", 0x68030004, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, SkinMemberType::String},
    {"ImageInnerPath", 0x68030003, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, SkinMemberType::String},
    {"InnerXPos", 0x68030002, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, SkinMemberType::Single},
    {"InnerYPos", 0x68030001, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, SkinMemberType::Single},
    {"OpacityInner", 0x68030000, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, SkinMemberType::Byte},
    {"SetFocus", 0x6003000E, DISPATCH_METHOD, SkinMemberType::Void},
    {"UnloadSkin", 0x6003000F, DISPATCH_METHOD, SkinMemberType::Void},
}};

class SkinDispatch {
 public:
  explicit SkinDispatch(Skin& skin) : skin_(skin) {}

  // Names compare without regard to case.
  HRESULT GetIDsOfNames(std::string_view name, DISPID& id) const;
  // A property read fills result; a write takes its value as the one argument. Arguments convert
  // as automation converts them (Booleans as -1 and 0, numeric text as its number).
  HRESULT Invoke(DISPID id, std::uint16_t flags, std::span<const AutomationVariant> arguments,
                 AutomationVariant& result);

 private:
  Skin& skin_;
};

}  // namespace velumor
