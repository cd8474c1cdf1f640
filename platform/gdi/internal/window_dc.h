#pragma once
// What window DCs need of the window layer, without Xlib.
#include <velumor/platform/types.h>

namespace velumor::platform {

// The bitmap a window DC draws into (0 for no window), and showing it after drawing.
HBITMAP WindowBackingBitmap(HWND window);
void PresentWindow(HWND window);

}  // namespace velumor::platform
