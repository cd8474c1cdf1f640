// Choosing the window system, and the public window functions forwarding to it.
#include "platform/window_system.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <velumor/platform/regions.h>
#include "platform/gdi/internal/window_dc.h"

namespace velumor::platform {
namespace {

// Set only to a table whose Connect succeeded; nullptr means the choice is still open.
std::atomic<const WindowSystem*> chosen{nullptr};
// Held while backends are tried, so two threads cannot connect and choose at the same time.
std::mutex choosing;

// The table asked for by VELUMOR_PLATFORM, or nullptr to choose by what connects.
const WindowSystem* Forced() {
  // getenv gives a null pointer for an unset variable, which a string_view cannot be built from,
  // hence the empty string. The comparison is exact: "Wayland" or an unknown name counts as not
  // set.
  const char* name = std::getenv("VELUMOR_PLATFORM");
  const std::string_view forced = name ? name : "";
  if (forced == "wayland") return &WaylandWindowSystem();
  if (forced == "x11") return &X11WindowSystem();
  return nullptr;
}

}  // namespace

// Double-checked choice: once a backend is stored, callers take only the atomic load. The mutex is
// not recursive and is held across Connect, so a backend's Connect must not call back into this
// function or the forwarders below.
const WindowSystem& CurrentWindowSystem() {
  if (const WindowSystem* system = chosen.load(std::memory_order_acquire)) return *system;
  std::lock_guard lock(choosing);
  // Another thread may have chosen while this one waited for the lock. The mutex already orders
  // that store before this load, so relaxed is enough.
  if (const WindowSystem* system = chosen.load(std::memory_order_relaxed)) return *system;
  const WindowSystem* forced = Forced();
  const WindowSystem* found = nullptr;
  if (forced) {
    // A forced backend that does not connect is not replaced by the other one; found stays null.
    if (forced->Connect()) found = forced;
  } else if (WaylandWindowSystem().Connect()) {
    found = &WaylandWindowSystem();
  } else if (X11WindowSystem().Connect()) {
    found = &X11WindowSystem();
  }
  // Nothing is stored here, so the next call tries to connect again. The caller still gets a
  // usable table, whose functions answer for the missing display.
  if (!found) return forced ? *forced : X11WindowSystem();
  // The release pairs with the acquire load at the top, so a thread that sees the pointer also
  // sees the work done before it was stored.
  chosen.store(found, std::memory_order_release);
  return *found;
}

void ForgetWindowSystemChoice() {
  // Waits for a choice in progress, whose result would otherwise be stored after this reset and
  // survive it.
  std::lock_guard lock(choosing);
  chosen.store(nullptr, std::memory_order_release);
}

const char* WindowSystemName() {
  const WindowSystem& system = CurrentWindowSystem();
  // The fallback table has a name too, so the name alone would claim a backend when none
  // connected. Only a table that is also the stored choice is named.
  return chosen.load(std::memory_order_acquire) == &system ? system.name : "none";
}

// This and the forwarders below look the table up on every call, so whichever runs first makes the
// choice. A handle is passed to the table in use at that moment, which is why windows must not
// outlive a change of backend.
HWND CreateWindowExA(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                     std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                     WindowListener* listener) {
  return CurrentWindowSystem().CreateWindowExA(exStyle, title, style, x, y, width, height, owner, listener);
}
bool DestroyWindow(HWND window) { return CurrentWindowSystem().DestroyWindow(window); }
bool IsWindow(HWND window) { return CurrentWindowSystem().IsWindow(window); }
bool IsWindowVisible(HWND window) { return CurrentWindowSystem().IsWindowVisible(window); }
std::int32_t GetWindowLongA(HWND window, int index) { return CurrentWindowSystem().GetWindowLongA(window, index); }
std::int32_t SetWindowLongA(HWND window, int index, std::int32_t value) {
  return CurrentWindowSystem().SetWindowLongA(window, index, value);
}
bool UpdateLayeredWindow(HWND window, HDC destinationDC, const POINT* position, const SIZE* size, HDC sourceDC,
                         const POINT* sourcePoint, COLORREF colorKey, const BLENDFUNCTION* blend,
                         std::uint32_t flags) {
  return CurrentWindowSystem().UpdateLayeredWindow(window, destinationDC, position, size, sourceDC, sourcePoint,
                                                   colorKey, blend, flags);
}
bool SetLayeredWindowAttributes(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags) {
  return CurrentWindowSystem().SetLayeredWindowAttributes(window, colorKey, alpha, flags);
}
bool SetWindowPos(HWND window, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                  std::int32_t cy, std::uint32_t flags) {
  return CurrentWindowSystem().SetWindowPos(window, insertAfter, x, y, cx, cy, flags);
}
bool ShowWindow(HWND window, int command) { return CurrentWindowSystem().ShowWindow(window, command); }
// Kept apart from ShowWindow because a backend may fill the two slots with different functions;
// Wayland uses one for both.
bool ShowWindowAsync(HWND window, int command) { return CurrentWindowSystem().ShowWindowAsync(window, command); }
bool GetWindowRect(HWND window, RECT& rect) { return CurrentWindowSystem().GetWindowRect(window, rect); }
bool SetFocus(HWND window) { return CurrentWindowSystem().SetFocus(window); }
bool UpdateWindow(HWND window) { return CurrentWindowSystem().UpdateWindow(window); }
int SetWindowRgn(HWND window, HRGN region, bool redraw) {
  return CurrentWindowSystem().SetWindowRgn(window, region, redraw);
}
bool ReleaseCapture() { return CurrentWindowSystem().ReleaseCapture(); }
std::intptr_t SendMessageA(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CurrentWindowSystem().SendMessageA(window, message, wParam, lParam);
}
bool DrawTextLine(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color) {
  return CurrentWindowSystem().DrawTextLine(dc, x, y, text, color);
}

HBITMAP WindowBackingBitmap(HWND window) { return CurrentWindowSystem().WindowBackingBitmap(window); }
void PresentWindow(HWND window) { CurrentWindowSystem().PresentWindow(window); }

bool RegisterDragDrop(HWND window, DropTarget* target) {
  return CurrentWindowSystem().RegisterDragDrop(window, target);
}
bool RevokeDragDrop(HWND window) { return CurrentWindowSystem().RevokeDragDrop(window); }

bool IsClipboardFormatAvailable(std::uint32_t format) {
  return CurrentWindowSystem().IsClipboardFormatAvailable(format);
}
std::optional<ClipboardData> ReadClipboardImage(std::chrono::milliseconds timeout) {
  return CurrentWindowSystem().ReadClipboardImage(timeout);
}
std::vector<std::string> ReadClipboardFileNames(std::chrono::milliseconds timeout) {
  return CurrentWindowSystem().ReadClipboardFileNames(timeout);
}

ScreenMetrics GetScreenMetrics() { return CurrentWindowSystem().GetScreenMetrics(); }

// The message loop is the same on every backend.
namespace {

// Plain fields without a lock: PostQuitMessage and RunMessageLoop have to run on the same thread.
struct MessageLoopState {
  bool quit = false;
  int exitCode = 0;
};
MessageLoopState& LoopState() {
  static MessageLoopState state;
  return state;
}

}  // namespace

int DispatchPendingMessages() { return CurrentWindowSystem().DispatchPendingMessages(); }
bool WaitAndDispatchMessages(int timeoutMs) { return CurrentWindowSystem().WaitAndDispatchMessages(timeoutMs); }

// Only leaves a note for the loop, which sees it at its next test. Of two posts before that, the
// later exit code wins.
void PostQuitMessage(int exitCode) {
  LoopState().quit = true;
  LoopState().exitCode = exitCode;
}

// Returns the posted exit code, 0 when the time runs out, or -1 when no window system connects. A
// negative timeoutMs means no time limit. Since 0 and -1 can also be posted as exit codes, the
// result alone does not always tell the cases apart.
int RunMessageLoop(int timeoutMs) {
  if (std::string_view(WindowSystemName()) == "none") return -1;
  using Clock = std::chrono::steady_clock;
  // The clamp keeps the end from lying in the past for a negative timeout, where it is not used
  // anyway.
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // A quit posted before the loop started (a close handled while pumping elsewhere) ends it at
  // once; the loop that ends consumes it.
  while (!LoopState().quit) {
    // Waits come in slices of at most 100 ms, with the quit flag tested between them. A timeout of
    // 250 on an idle queue gives waits of about 100, 100 and 50.
    int wait = 100;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // The cast drops fractions, so less than one millisecond left also ends the loop. With
      // timeoutMs 0 it returns here before pumping anything.
      if (left <= 0) return 0;
      wait = static_cast<int>(std::min<long long>(left, wait));
    }
    WaitAndDispatchMessages(wait);
  }
  // Cleared so that the next loop does not end at once. With nested loops the inner one takes the
  // quit and the outer keeps running.
  LoopState().quit = false;
  return LoopState().exitCode;
}

}  // namespace velumor::platform
