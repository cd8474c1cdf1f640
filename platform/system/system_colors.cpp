/*
 * Answers system color queries from a fixed table, whatever the desktop's theme.
 */
#include <velumor/platform/system_colors.h>

#include <array>

namespace velumor::platform {
namespace {

// Red sits in the lowest byte: Rgb(58, 110, 165) is 0xA56E3A.
constexpr COLORREF Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

// The position is the color index, so entries must not be reordered.
constexpr std::array<COLORREF, 31> kScheme = {
    Rgb(200, 200, 200), Rgb(58, 110, 165),  Rgb(153, 180, 209), Rgb(191, 205, 219), Rgb(240, 240, 240),
    Rgb(255, 255, 255), Rgb(100, 100, 100), Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(0, 0, 0),
    Rgb(180, 180, 180), Rgb(244, 247, 252), Rgb(171, 171, 171), Rgb(51, 153, 255),  Rgb(255, 255, 255),
    Rgb(240, 240, 240), Rgb(160, 160, 160), Rgb(109, 109, 109), Rgb(0, 0, 0),       Rgb(67, 78, 84),
    Rgb(255, 255, 255), Rgb(105, 105, 105), Rgb(227, 227, 227), Rgb(0, 0, 0),       Rgb(255, 255, 225),
    Rgb(0, 0, 0),       Rgb(0, 102, 204),   Rgb(185, 209, 234), Rgb(215, 228, 242), Rgb(51, 153, 255),
    Rgb(240, 240, 240)};

}  // namespace

COLORREF GetSysColor(int index) {
  // An index outside 0 to 30 gives 0, which can't be told from a black entry.
  return index >= 0 && index < static_cast<int>(kScheme.size()) ? kScheme[static_cast<std::size_t>(index)] : 0;
}

}  // namespace velumor::platform
