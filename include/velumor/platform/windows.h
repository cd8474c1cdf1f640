#pragma once
// Top-level windows over X11 or Wayland: style words, layered (per-pixel alpha) content, a colour
// key with click-through, ownership, and the caption-drag move loop. Every call fails softly
// (false, 0) on a handle that is not a window or when no display is usable.
//
// The window system is chosen when one is first needed (the first window, the clipboard, the
// screen): VELUMOR_PLATFORM=wayland or x11 when set, else Wayland when WAYLAND_DISPLAY (or the
// default socket) connects, else X11 through DISPLAY. Until one connects the choice is made
// again on every call.
#include <cstdint>
#include <string_view>

#include <velumor/platform/gdi.h>
#include <velumor/platform/types.h>

namespace velumor::platform {

// The window system in use: "x11", "wayland", or "none" while none connects.
const char* WindowSystemName();

struct POINT {
  std::int32_t x;
  std::int32_t y;
};
struct SIZE {
  std::int32_t cx;
  std::int32_t cy;
};
struct RECT {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// Style slots and bits.
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr std::int32_t WS_BORDER = 0x00800000;
inline constexpr std::int32_t WS_POPUP = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t WS_EX_TOOLWINDOW = 0x00000080;  // not shown in the taskbar
inline constexpr std::int32_t WS_EX_LAYERED = 0x00080000;

inline constexpr std::uint32_t LWA_COLORKEY = 1;
inline constexpr std::uint32_t LWA_ALPHA = 2;
inline constexpr std::uint32_t ULW_COLORKEY = 1;
inline constexpr std::uint32_t ULW_ALPHA = 2;

inline constexpr std::uint32_t WM_NCLBUTTONDOWN = 0xA1;
inline constexpr std::uintptr_t HTCAPTION = 2;

inline constexpr std::uint32_t SWP_NOSIZE = 1;
inline constexpr std::uint32_t SWP_NOMOVE = 2;
inline constexpr std::uint32_t SWP_NOZORDER = 4;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// Mouse buttons and shift keys as listeners receive them.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;
inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;

// What a window reports to its owner object. Coordinates are client pixels.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void OnMouseDown(int /*button*/, int /*shift*/, int /*x*/, int /*y*/) {}
  virtual void OnMouseMove(int /*button*/, int /*shift*/, int /*x*/, int /*y*/) {}
  virtual void OnMouseUp(int /*button*/, int /*shift*/, int /*x*/, int /*y*/) {}
  // Paint the whole client area into dc (a window DC); shown when the call returns.
  virtual void OnPaint(HDC /*dc*/) {}
  // The window manager asks the window to close.
  virtual void OnClose() {}
};

// A hidden top-level window. x or y of kDefaultPosition lets the system place it. The listener
// must outlive the window.
inline constexpr std::int32_t kDefaultPosition = static_cast<std::int32_t>(0x80000000u);
HWND CreateWindowExA(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                     std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                     WindowListener* listener);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
bool IsWindowVisible(HWND window);

// GWL_STYLE, GWL_EXSTYLE or GWL_HWNDPARENT; the setter returns the previous value (0 on failure).
// The layered bit makes a window layered (clearing it drops the layered content and colour key),
// the border bit asks the window manager for decorations, the owner slot keeps the window above
// its owner.
std::int32_t GetWindowLongA(HWND window, int index);
std::int32_t SetWindowLongA(HWND window, int index, std::int32_t value);

// A blend function kept as one 32-bit word: operation in byte 0, flags, constant alpha, alpha
// format in byte 3.
constexpr BLENDFUNCTION BlendFunctionFromWord(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>((word >> 8) & 0xFF),
          static_cast<std::uint8_t>((word >> 16) & 0xFF), static_cast<std::uint8_t>(word >> 24)};
}

// Content and shape of a layered window from a 32-bpp premultiplied source DC, and, with
// ULW_ALPHA, its constant alpha (the blend's SourceConstantAlpha). With no source only the
// constant alpha changes. colorKey and ULW_COLORKEY are not offered: per-pixel alpha covers what
// a key would do.
bool UpdateLayeredWindow(HWND window, HDC destinationDC, const POINT* position, const SIZE* size, HDC sourceDC,
                         const POINT* sourcePoint, COLORREF colorKey, const BLENDFUNCTION* blend,
                         std::uint32_t flags);
// LWA_COLORKEY: the window's pixels of exactly colorKey are invisible and let input through.
bool SetLayeredWindowAttributes(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags);

bool SetWindowPos(HWND window, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                  std::int32_t cy, std::uint32_t flags);
// Returns whether the window was visible before.
bool ShowWindow(HWND window, int command);
bool ShowWindowAsync(HWND window, int command);
// Wayland tells no program where its windows are: there the rectangle is where the program put
// the window, and SetFocus only says whether the window is shown (the compositor gives focus).
bool GetWindowRect(HWND window, RECT& rect);
bool SetFocus(HWND window);
// Paints the window now through its listener.
bool UpdateWindow(HWND window);

bool ReleaseCapture();
// WM_NCLBUTTONDOWN with HTCAPTION moves the window with the pointer until the button is
// released; the call returns when the move ends. On Wayland the compositor moves the toplevel
// (with its subsurfaces) from the last press. Other messages are ignored (0).
std::intptr_t SendMessageA(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Draws one line of text with its top-left at (x, y), into a DC with a 32-bpp surface: in the X
// display's "fixed" font, or on Wayland in a built-in 6 x 13 bitmap font of printable ASCII.
// False without a display.
bool DrawTextLine(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color);

// The message pump of the user-interface thread.
// Handles every queued window event; returns how many there were.
int DispatchPendingMessages();
// Waits up to timeoutMs for an event, then handles what is queued; false when none came.
bool WaitAndDispatchMessages(int timeoutMs);
// Ends RunMessageLoop (the running one, or else the next).
void PostQuitMessage(int exitCode);
// Runs until PostQuitMessage and returns its exit code (-1 without a display). With a timeout of
// 0 or more it also returns, with 0, once that many milliseconds have passed.
int RunMessageLoop(int timeoutMs = -1);

}  // namespace velumor::platform
