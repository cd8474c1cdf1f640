#pragma once
// Where no compositor runs nothing blends a see-through window with what lies below it; the skin
// is then blended here with the desktop's background picture, which is what a bare desktop shows
// beneath it.
#include <cstdint>
#include <vector>

#include "platform/x11/internal/x11_window.h"

namespace velumor::platform {

// Whether the desktop names its background picture (_XROOTPMAP_ID, set by background setters).
bool HasDesktopPicture(const X11Features& features);
// Blends the window's premultiplied BGRA rows (top-down, width x height) onto the desktop picture
// under the window's place on the screen, leaving them opaque. False, with the pixels unchanged,
// when there is no picture to blend with.
bool BlendOntoDesktopPicture(const X11Window& w, std::vector<std::uint8_t>& pixels);

}  // namespace velumor::platform
