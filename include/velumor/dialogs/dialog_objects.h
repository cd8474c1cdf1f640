#pragma once
// The font and printer objects the common dialogs read and update.
#include <cstdint>
#include <string>

namespace velumor {

struct StdFont {
  std::string Name = "Sans";
  float Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  std::int32_t Weight = 400;
};

// What the print and page-setup dialogs hand to the caller's printer.
struct Printer {
  std::int32_t Copies = 1;
  std::int32_t Orientation = 1;  // 1 portrait, 2 landscape
  std::int32_t PaperSize = 9;    // 9 A4
  std::int32_t PrintQuality = 0;
};

}  // namespace velumor
