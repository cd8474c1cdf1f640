#pragma once
// The window-system interface: one table of functions per backend (X11, Wayland). The public
// window, message-pump, drag-and-drop, clipboard and screen functions of velumor::platform
// forward to the table of the backend in use, chosen when a window system is first needed:
// VELUMOR_PLATFORM=wayland|x11 when set, else Wayland when its display connects, else X11.
// Nothing outside a backend's own folder includes Xlib or libwayland.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velumor/platform/clipboard.h>
#include <velumor/platform/drag_drop.h>
#include <velumor/platform/screen.h>
#include <velumor/platform/types.h>
#include <velumor/platform/windows.h>

namespace velumor::platform {

// A window as another toolkit (the GTK dialogs) can name it: an X window id, or nothing.
struct NativeWindow {
  enum class Kind { None, X11 };
  Kind kind = Kind::None;
  std::uintptr_t id = 0;
};

struct WindowSystem {
  const char* name;  // "x11" or "wayland", as `velumor caps` reports it
  // Whether the backend's display can be reached now (connecting when it is not yet).
  bool (*Connect)();

  HWND (*CreateWindowExA)(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                          std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                          WindowListener* listener);
  bool (*DestroyWindow)(HWND window);
  bool (*IsWindow)(HWND window);
  bool (*IsWindowVisible)(HWND window);
  std::int32_t (*GetWindowLongA)(HWND window, int index);
  std::int32_t (*SetWindowLongA)(HWND window, int index, std::int32_t value);
  bool (*UpdateLayeredWindow)(HWND window, HDC destinationDC, const POINT* position, const SIZE* size,
                              HDC sourceDC, const POINT* sourcePoint, COLORREF colorKey, const BLENDFUNCTION* blend,
                              std::uint32_t flags);
  bool (*SetLayeredWindowAttributes)(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags);
  bool (*SetWindowPos)(HWND window, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                       std::int32_t cy, std::uint32_t flags);
  bool (*ShowWindow)(HWND window, int command);
  bool (*ShowWindowAsync)(HWND window, int command);
  bool (*GetWindowRect)(HWND window, RECT& rect);
  bool (*SetFocus)(HWND window);
  bool (*UpdateWindow)(HWND window);
  int (*SetWindowRgn)(HWND window, HRGN region, bool redraw);
  bool (*ReleaseCapture)();
  std::intptr_t (*SendMessageA)(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  bool (*DrawTextLine)(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color);

  // The message pump: handle what is queued; wait up to timeoutMs for more.
  int (*DispatchPendingMessages)();
  bool (*WaitAndDispatchMessages)(int timeoutMs);

  // Window DCs: the bitmap they draw into, and showing it.
  HBITMAP (*WindowBackingBitmap)(HWND window);
  void (*PresentWindow)(HWND window);

  bool (*RegisterDragDrop)(HWND window, DropTarget* target);
  bool (*RevokeDragDrop)(HWND window);

  bool (*IsClipboardFormatAvailable)(std::uint32_t format);
  std::optional<ClipboardData> (*ReadClipboardImage)(std::chrono::milliseconds timeout);
  std::vector<std::string> (*ReadClipboardFileNames)(std::chrono::milliseconds timeout);

  ScreenMetrics (*GetScreenMetrics)();
  NativeWindow (*NativeWindowOf)(HWND window);
};

// Each backend's table (platform/x11/, platform/wayland/).
const WindowSystem& X11WindowSystem();
const WindowSystem& WaylandWindowSystem();

// The backend in use. Until one connects every call answers as "no display" (the X11 table,
// which fails softly without a server) and the choice is made again on the next call.
const WindowSystem& CurrentWindowSystem();
// The next call chooses again, from the environment as it is then. For tests that move one
// process from an X server to a Wayland compositor and back; no window may be alive.
void ForgetWindowSystemChoice();

}  // namespace velumor::platform
