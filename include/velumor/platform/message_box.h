#pragma once
// The message-box service. A host plugs in its own dialog; the default prints the message to
// standard error and answers the style's default button, so nothing ever blocks on input.
#include <cstdint>
#include <functional>
#include <string_view>

namespace velumor::platform {

inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr std::uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using MessageBoxService = std::function<int(std::string_view text, std::string_view caption, std::uint32_t style)>;

// An empty service restores the default. Returns the previous service (empty for the default).
MessageBoxService SetMessageBoxService(MessageBoxService service);
int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t style);
// The button a style marks as default: the first, second or third of its button set.
int DefaultButton(std::uint32_t style);

}  // namespace velumor::platform
