#pragma once
// sway's way with presses where a window takes no input, and how our surfaces meet it.
//
// sway (1.7) takes a press inside a floating window where none of its surfaces takes input as a
// press on the window's title bar, and moves the window itself: on sway such a press never
// reaches what lies behind, so leaving pixels out of the input region gives no click-through
// there, only a window that moves under a press on its transparent corner. On sway our surfaces
// therefore take input on every pixel (a toplevel leaves out only where its own subsurfaces lie,
// so that presses there reach them), and the pointer and drop code ignore presses and drops on
// the pixels that the exact input region would leave out. Every other compositor is given the
// exact region.
#include <wayland-client.h>

#include <cstdint>
#include <vector>

#include <velumor/platform/windows.h>

namespace velumor::platform {

// Whether the compositor at the other end of the display is sway: SWAYSOCK, which sway sets for
// its clients, names an IPC socket served by the same process as the display. (A client of a
// compositor nested in sway inherits the variable, but its display is served by another process.)
bool ServedBySway(wl_display* display);

// Widens an input mask (one byte per pixel, 1 = takes input) to every pixel outside `below`, the
// rectangles of the surface's subsurfaces, in its own pixels.
void WidenInputMaskForSway(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height,
                           const std::vector<RECT>& below);

}  // namespace velumor::platform
