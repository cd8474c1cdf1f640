// The Skin control through its dispatch table, as an automation client drives it.
#include <gtest/gtest.h>

#include <velumor/control/Skin.h>
#include <velumor/control/skin_dispatch.h>
#include "tests/control/skin_fixtures.h"

namespace velumor::testing {
namespace {

class SkinDispatchTest : public ::testing::Test {
 protected:
  // Run mode lets ActivateSkin take effect and keeps property writes from producing design-time
  // previews.
  SkinDispatchTest() { container.userMode = true; }
  HRESULT Call(std::string_view name, std::uint16_t flags, std::vector<AutomationVariant> arguments,
               AutomationVariant* result = nullptr) {
    // Goes by name on every call, as a late-bound client does. A name that cannot be resolved
    // returns its lookup error here and never reaches Invoke.
    DISPID id = 0;
    if (const HRESULT hr = dispatch.GetIDsOfNames(name, id); hr != S_OK) return hr;
    // Invoke takes its result by reference, so a caller that passed none gets this local to absorb
    // it.
    AutomationVariant ignored;
    return dispatch.Invoke(id, flags, arguments, result ? *result : ignored);
  }
  // The order of these three matters: the control is built on the container and the dispatch on
  // the control, and they are destroyed in reverse.
  RecordingContainer container;
  Skin skin{container};
  SkinDispatch dispatch{skin};
};

TEST_F(SkinDispatchTest, NamesMapToTheRegisteredDispatchIdentifiers) {
  // Listed in the order of kSkinMembers, because the loop uses one index for both tables. Moving
  // an entry here or there fails the slot check even if the identifiers still match.
  const std::pair<const char*, DISPID> expected[] = {
      {"TransparentColor", 0x68030007}, {"ParentHwnd", 0x68030006},     {"ActivateSkin", 0x6003000A},
      {"UpdateSkinChanges", 0x6003000B}, {"OpacityTotal", 0x68030005},  {"ImageOuterPath", 0x68030004},
      {"ImageInnerPath", 0x68030003},   {"InnerXPos", 0x68030002},      {"InnerYPos", 0x68030001},
      {"OpacityInner", 0x68030000},     {"SetFocus", 0x6003000E},       {"UnloadSkin", 0x6003000F}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    DISPID id = 0;
    EXPECT_EQ(dispatch.GetIDsOfNames(expected[i].first, id), S_OK);
    EXPECT_EQ(id, expected[i].second) << expected[i].first;
    EXPECT_EQ(kSkinMembers[i].name, expected[i].first) << "slot order";
  }
  // Lookup ignores case, but a mere beginning of a name such as "Opacity" does not match
  // OpacityTotal or OpacityInner.
  DISPID id = 0;
  EXPECT_EQ(dispatch.GetIDsOfNames("opacitytotal", id), S_OK);
  EXPECT_EQ(id, 0x68030005);
  EXPECT_EQ(dispatch.GetIDsOfNames("Opacity", id), DISP_E_UNKNOWNNAME);
  AutomationVariant result;
  // An identifier outside the table is refused by Invoke itself, without a name lookup before it.
  EXPECT_EQ(dispatch.Invoke(0x12345, DISPATCH_METHOD, {}, result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(kSkinLibraryId, "{218B4B72-1BD3-4832-B3F4-948806A87E1F}");
  EXPECT_EQ(kSkinClassId, "{DBC78A0A-5FFD-4040-B035-0752C920ECA1}");
  EXPECT_EQ(kSkinInterfaceId, "{0EB619D4-BB20-4871-BA34-10E0AA47DF27}");
  EXPECT_EQ(kSkinEventsId, "{23C5AE3A-A121-4C87-9418-C45D462E1960}");
}

TEST_F(SkinDispatchTest, ArgumentsConvertAsAutomationConvertsThem) {
  struct Case {
    const char* name;
    AutomationVariant argument;
    HRESULT put;
    AutomationVariant read;  // what a read returns afterwards (when the write succeeded)
  };
  // The limits depend on the target. True is -1, which a position accepts but an opacity byte
  // cannot hold. 254.5 rounds to 254 and fits, while 255.5 rounds to 256 and overflows. Text too
  // large for a number overflows too, but text too small for one, such as 1e-400, becomes zero.
  const Case cases[] = {
      {"InnerXPos", kVariantTrue, S_OK, -1.0f},  // True is -1 at this boundary
      {"InnerXPos", std::string(" 12.5 "), S_OK, 12.5f},
      {"InnerYPos", kVariantFalse, S_OK, 0.0f},
      {"InnerYPos", std::string("twelve"), DISP_E_TYPEMISMATCH, {}},
      // Text is read as a written number: a sign may lead, words are no numbers.
      {"InnerYPos", std::string(" +2.5"), S_OK, 2.5f},
      {"InnerXPos", std::string("inf"), DISP_E_TYPEMISMATCH, {}},
      {"OpacityTotal", std::string("nan"), DISP_E_TYPEMISMATCH, {}},
      {"InnerXPos", std::string("-1e400"), DISP_E_OVERFLOW, {}},
      {"InnerXPos", std::string("1e-400"), S_OK, 0.0f},
      {"ImageOuterPath", kVariantTrue, S_OK, std::string("True")},
      {"ImageInnerPath", std::int32_t{42}, S_OK, std::string("42")},
      // Numbers become text with the significant digits their type holds.
      {"ImageInnerPath", 0.1 + 0.2, S_OK, std::string("0.3")},
      {"ImageOuterPath", 1.0f / 3.0f, S_OK, std::string("0.3333333")},
      {"ImageOuterPath", 1e20, S_OK, std::string("1E+20")},
      {"OpacityTotal", 254.5, S_OK, std::uint8_t{254}},  // halves round to even
      {"OpacityTotal", 255.5, DISP_E_OVERFLOW, {}},
      {"OpacityTotal", kVariantTrue, DISP_E_OVERFLOW, {}},
      {"OpacityInner", std::string("150"), S_OK, std::uint8_t{150}},
      {"OpacityInner", -1.0f, DISP_E_OVERFLOW, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name, DISPATCH_PROPERTYPUT, {c.argument}), c.put) << c.name;
    // A refused write has no value to read back; the empty read entry in such cases is only a
    // filler.
    if (c.put != S_OK) continue;
    AutomationVariant value;
    EXPECT_EQ(Call(c.name, DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value, c.read) << c.name;
  }
  // The last write that succeeded set OpacityInner from the text "150", and the container was told
  // of it.
  EXPECT_EQ(container.changed.back(), "OpacityInner");
}

TEST_F(SkinDispatchTest, MembersCheckTheirKindAndArgumentCount) {
  AutomationVariant value;
  EXPECT_EQ(Call("TransparentColor", DISPATCH_PROPERTYPUT, {std::int32_t{1}}), DISP_E_MEMBERNOTFOUND)
      << "read-only";
  // Some clients cannot tell a property read from a call and send both flags; for a property the
  // read is chosen.
  EXPECT_EQ(Call("ParentHwnd", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value), S_OK);
  EXPECT_EQ(value, AutomationVariant{std::int32_t{0}});
  // ActivateSkin needs exactly its one argument, UnloadSkin takes none, and a property read takes
  // none. A wrong kind is reported as a missing member, not as a wrong count.
  EXPECT_EQ(Call("ActivateSkin", DISPATCH_METHOD, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call("UnloadSkin", DISPATCH_METHOD, {std::int32_t{1}}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call("ActivateSkin", DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call("OpacityTotal", DISPATCH_PROPERTYGET, {std::int32_t{1}}), DISP_E_BADPARAMCOUNT);

  // The handle arrives as text and is converted to a number, which ParentHwnd then returns as an
  // integer. The parameterless methods follow while the skin is active, and UnloadSkin comes last
  // because it ends that state.
  EXPECT_EQ(Call("ActivateSkin", DISPATCH_METHOD, {std::string("20480")}), S_OK);
  EXPECT_TRUE(skin.SkinActive());
  EXPECT_EQ(Call("ParentHwnd", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(value, AutomationVariant{std::int32_t{20480}});
  EXPECT_EQ(Call("UpdateSkinChanges", DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(Call("SetFocus", DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(Call("UnloadSkin", DISPATCH_METHOD, {}), S_OK);
  EXPECT_FALSE(skin.SkinActive());
}

}  // namespace
}  // namespace velumor::testing
