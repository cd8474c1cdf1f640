// The X11 backend's table of the window-system interface.
#include "platform/window_system.h"
#include "platform/x11/internal/x11_display.h"
#include "platform/x11/internal/x11_window.h"

namespace velumor::platform {

// Defined across the x11_*.cpp files; reached only through the table.
HWND X11CreateWindowExA(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                        std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                        WindowListener* listener);
bool X11DestroyWindow(HWND window);
bool X11IsWindow(HWND window);
bool X11IsWindowVisible(HWND window);
std::int32_t X11GetWindowLongA(HWND window, int index);
// Both value and result are 32 bits wide, so a pointer can't pass through this pair intact on a
// 64-bit build.
std::int32_t X11SetWindowLongA(HWND window, int index, std::int32_t value);
bool X11UpdateLayeredWindow(HWND window, HDC destinationDC, const POINT* position, const SIZE* size, HDC sourceDC,
                            const POINT* sourcePoint, COLORREF colorKey, const BLENDFUNCTION* blend,
                            std::uint32_t flags);
bool X11SetLayeredWindowAttributes(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags);
bool X11SetWindowPos(HWND window, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                     std::int32_t cy, std::uint32_t flags);
// X11ShowWindow and X11ShowWindowAsync have identical signatures, so swapping them in the table
// would still compile and each caller would silently get the other.
bool X11ShowWindow(HWND window, int command);
bool X11ShowWindowAsync(HWND window, int command);
bool X11GetWindowRect(HWND window, RECT& rect);
bool X11SetFocus(HWND window);
bool X11UpdateWindow(HWND window);
int X11SetWindowRgn(HWND window, HRGN region, bool redraw);
bool X11ReleaseCapture();
std::intptr_t X11SendMessageA(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
bool X11DrawTextLine(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color);
int X11DispatchPendingMessages();
bool X11WaitAndDispatchMessages(int timeoutMs);
HBITMAP X11WindowBackingBitmap(HWND window);
void X11PresentWindow(HWND window);
bool X11RegisterDragDrop(HWND window, DropTarget* target);
bool X11RevokeDragDrop(HWND window);
bool X11IsClipboardFormatAvailable(std::uint32_t format);
std::optional<ClipboardData> X11ReadClipboardImage(std::chrono::milliseconds timeout);
// With no optional in the return type, a caller can't tell a failed read from a clipboard without
// file names by the type alone.
std::vector<std::string> X11ReadClipboardFileNames(std::chrono::milliseconds timeout);
ScreenMetrics X11GetScreenMetrics();

namespace {

// Tests for a usable display through the shared accessor; a null display makes it false, so a
// caller can learn that before it creates a window.
bool X11Connect() { return SharedDisplay() != nullptr; }

// Translates the portable handle through FindWindow. A handle with no record gives a
// value-initialised NativeWindow rather than an error, so callers must check for that before using
// the id.
NativeWindow X11NativeWindowOf(HWND window) {
  const X11Window* w = FindWindow(window);
  if (!w) return {};
  // The XID is an integer, not a pointer; it is widened to fit the field, and the Kind tag tells
  // the receiver how to read it.
  return {NativeWindow::Kind::X11, static_cast<std::uintptr_t>(w->xid)};
}

}  // namespace

const WindowSystem& X11WindowSystem() {
  // Entries bind by position, so their order must follow the members of WindowSystem. Several
  // neighbours share a type, such as the bool(HWND) functions X11DestroyWindow and X11IsWindow,
  // and the compiler can't catch those being exchanged.
  static const WindowSystem table{
      "x11",
      X11Connect,
      X11CreateWindowExA,
      X11DestroyWindow,
      X11IsWindow,
      X11IsWindowVisible,
      X11GetWindowLongA,
      X11SetWindowLongA,
      X11UpdateLayeredWindow,
      X11SetLayeredWindowAttributes,
      X11SetWindowPos,
      X11ShowWindow,
      X11ShowWindowAsync,
      X11GetWindowRect,
      X11SetFocus,
      X11UpdateWindow,
      X11SetWindowRgn,
      X11ReleaseCapture,
      X11SendMessageA,
      X11DrawTextLine,
      X11DispatchPendingMessages,
      X11WaitAndDispatchMessages,
      X11WindowBackingBitmap,
      X11PresentWindow,
      X11RegisterDragDrop,
      X11RevokeDragDrop,
      X11IsClipboardFormatAvailable,
      X11ReadClipboardImage,
      X11ReadClipboardFileNames,
      X11GetScreenMetrics,
      X11NativeWindowOf,
  };
  // The static is built on the first call and lasts until program exit, so callers may keep the
  // reference.
  return table;
}

}  // namespace velumor::platform
