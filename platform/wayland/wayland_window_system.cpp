// The Wayland backend's table of the window-system interface, with its message pump and screen.
#include "platform/gdi/internal/bitmap_font.h"
#include "platform/wayland/internal/wayland_connection.h"
#include "platform/wayland/internal/wayland_window.h"
#include "platform/window_system.h"

namespace velumor::platform {

// Defined across the wayland_*.cpp files; reached only through the table.
HWND WaylandCreateWindowExA(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                            std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                            WindowListener* listener);
// The signatures from here down must match the member types in WindowSystem exactly: the table
// stores plain function pointers, which do not convert between differing parameter or return
// types.
bool WaylandDestroyWindow(HWND window);
bool WaylandIsWindow(HWND window);
bool WaylandIsWindowVisible(HWND window);
std::int32_t WaylandGetWindowLongA(HWND window, int index);
std::int32_t WaylandSetWindowLongA(HWND window, int index, std::int32_t value);
bool WaylandUpdateLayeredWindow(HWND window, HDC destinationDC, const POINT* position, const SIZE* size,
                                HDC sourceDC, const POINT* sourcePoint, COLORREF colorKey,
                                const BLENDFUNCTION* blend, std::uint32_t flags);
bool WaylandSetLayeredWindowAttributes(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags);
bool WaylandSetWindowPos(HWND window, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                         std::int32_t cy, std::uint32_t flags);
bool WaylandShowWindow(HWND window, int command);
bool WaylandGetWindowRect(HWND window, RECT& rect);
bool WaylandSetFocus(HWND window);
bool WaylandUpdateWindow(HWND window);
int WaylandSetWindowRgn(HWND window, HRGN region, bool redraw);
bool WaylandReleaseCapture();
std::intptr_t WaylandSendMessageA(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
HBITMAP WaylandWindowBackingBitmap(HWND window);
void WaylandPresentWindow(HWND window);
bool WaylandRegisterDragDrop(HWND window, DropTarget* target);
bool WaylandRevokeDragDrop(HWND window);
bool WaylandIsClipboardFormatAvailable(std::uint32_t format);
std::optional<ClipboardData> WaylandReadClipboardImage(std::chrono::milliseconds timeout);
std::vector<std::string> WaylandReadClipboardFileNames(std::chrono::milliseconds timeout);

namespace {

// A connection object alone is not enough: SharedWayland() can hand back one that is no longer
// alive, and that must count as not connected.
bool WaylandConnect() {
  const WaylandConnection* c = SharedWayland();
  return c && c->Alive();
}

// Pumps with a timeout of 0 and passes on Pump's count; without a connection the answer is 0, the
// same as for an empty queue.
int WaylandDispatchPendingMessages() {
  WaylandConnection* c = SharedWayland();
  return c ? c->Pump(0) : 0;
}

// Reduces Pump's count to a yes or no: no connection, and a count of zero or below, both give
// false, so a caller cannot tell a time-out from a missing display here.
bool WaylandWaitAndDispatchMessages(int timeoutMs) {
  WaylandConnection* c = SharedWayland();
  return c && c->Pump(timeoutMs) > 0;
}

// Wayland has no window-system font for clients: the built-in bitmap font draws the text.
bool WaylandDrawTextLine(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color) {
  // The connection is tested first, so without a live display the call fails before the DC is
  // touched.
  return WaylandConnect() && DrawBitmapFontLine(dc, x, y, text, color);
}

// Wayland clients work in logical pixels: the screen is the first output's size at 96 DPI.
ScreenMetrics WaylandGetScreenMetrics() {
  // 1440 twips to the inch over 96 pixels to the inch gives 15 twips per pixel, used for both
  // axes.
  constexpr std::int32_t kTwipsPerPixel = 1440 / 96;
  const WaylandConnection* c = SharedWayland();
  // The first field is false only on this path; the sizes are still filled in, so a caller that
  // divides by them does not meet zero.
  if (!c || !c->Alive()) return {false, 1024, 768, kTwipsPerPixel, kTwipsPerPixel};
  // Both sides must be positive to be used. An output known as 1920 x 0 is reported as 1024 x 768,
  // never as a mix of the two, and the first field stays true.
  const bool known = c->outputWidth > 0 && c->outputHeight > 0;
  return {true, known ? c->outputWidth : 1024, known ? c->outputHeight : 768, kTwipsPerPixel, kTwipsPerPixel};
}

// Another toolkit cannot parent its windows to our surfaces: they belong to our connection.
NativeWindow WaylandNativeWindowOf(HWND) { return {}; }

}  // namespace

// The initialiser is positional, so its order must follow the members of WindowSystem. Several
// neighbours share the type bool(HWND), and swapping two of those would compile without a word.
// The table is a function-local static: it is built once, on first use, and keeps one address,
// which WindowSystemName relies on when it compares pointers.
const WindowSystem& WaylandWindowSystem() {
  static const WindowSystem table{
      "wayland",
      WaylandConnect,
      WaylandCreateWindowExA,
      WaylandDestroyWindow,
      WaylandIsWindow,
      WaylandIsWindowVisible,
      WaylandGetWindowLongA,
      WaylandSetWindowLongA,
      WaylandUpdateLayeredWindow,
      WaylandSetLayeredWindowAttributes,
      WaylandSetWindowPos,
      WaylandShowWindow,
      WaylandShowWindow,  // showing always waits for the pump
      WaylandGetWindowRect,
      WaylandSetFocus,
      WaylandUpdateWindow,
      WaylandSetWindowRgn,
      WaylandReleaseCapture,
      WaylandSendMessageA,
      WaylandDrawTextLine,
      WaylandDispatchPendingMessages,
      WaylandWaitAndDispatchMessages,
      WaylandWindowBackingBitmap,
      WaylandPresentWindow,
      WaylandRegisterDragDrop,
      WaylandRevokeDragDrop,
      WaylandIsClipboardFormatAvailable,
      WaylandReadClipboardImage,
      WaylandReadClipboardFileNames,
      WaylandGetScreenMetrics,
      WaylandNativeWindowOf,
  };
  return table;
}

}  // namespace velumor::platform
