#pragma once
// A small built-in bitmap font (5 x 8 glyphs of printable ASCII in 6 x 13 cells, the cell of the
// X "fixed" font) for drawing text where no window-system font is at hand, as on Wayland.
#include <cstdint>
#include <string_view>

#include <velumor/platform/types.h>

namespace velumor::platform {

inline constexpr int kBitmapFontAdvance = 6;  // pixels from one character to the next
inline constexpr int kBitmapFontHeight = 13;
inline constexpr int kBitmapFontTop = 2;  // the glyphs' top row within the cell

// Draws one line with its top-left at (x, y) into a DC with a 32-bpp surface, opaque pixels of
// the colour; a character outside printable ASCII shows as '?'. False for any other DC.
bool DrawBitmapFontLine(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color);

}  // namespace velumor::platform
