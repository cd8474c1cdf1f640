/*
 * Passes message boxes to an installed service, or, while there is none, writes the text to stderr
 * and answers with the default button, so that a program without a user interface does not block.
 */
#include <velumor/platform/message_box.h>

#include <iostream>

namespace velumor::platform {
namespace {

MessageBoxService& Installed() {
  static MessageBoxService service;
  return service;
}

}  // namespace

MessageBoxService SetMessageBoxService(MessageBoxService service) {
  MessageBoxService previous = std::move(Installed());
  Installed() = std::move(service);
  return previous;
}

int DefaultButton(std::uint32_t style) {
  static constexpr int kOk[] = {IDOK};
  static constexpr int kOkCancel[] = {IDOK, IDCANCEL};
  static constexpr int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL};
  static constexpr int kYesNo[] = {IDYES, IDNO};
  const int* buttons = kOk;
  std::size_t count = 1;
  switch (style & 0xF) {
    case MB_OKCANCEL: buttons = kOkCancel; count = 2; break;
    case MB_YESNOCANCEL: buttons = kYesNoCancel; count = 3; break;
    case MB_YESNO: buttons = kYesNo; count = 2; break;
    default: break;
  }
  // Bits 8 to 11 hold the default button's index. MB_YESNO with 0x100 gives 1, so IDNO; with 0x200
  // it gives 2, past the two buttons, and falls back to the first, IDYES.
  const std::size_t chosen = (style >> 8) & 0xF;
  return buttons[chosen < count ? chosen : 0];
}

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t style) {
  if (const auto& service = Installed()) return service(text, caption, style);
  std::cerr << (caption.empty() ? std::string_view("Velumor") : caption) << ": " << text << '\n';
  return DefaultButton(style);
}

}  // namespace velumor::platform
