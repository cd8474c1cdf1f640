// The caption-drag move loop: handed to the window manager when it offers one, else our own.
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/x11/internal/x11_display.h"
#include "platform/x11/internal/x11_window.h"

namespace velumor::platform {
namespace {

constexpr long kMoveDirection = 8;    // _NET_WM_MOVERESIZE_MOVE
constexpr long kCancelDirection = 11;  // _NET_WM_MOVERESIZE_CANCEL
constexpr unsigned kAnyButton = Button1Mask | Button2Mask | Button3Mask;

struct Pointer {
  int rootX = 0;
  int rootY = 0;
  unsigned mask = 0;
};

Pointer QueryPointer(const X11Window& w) {
  Pointer p;
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  XQueryPointer(w.display, w.features->root, &root, &child, &p.rootX, &p.rootY, &x, &y, &p.mask);
  return p;
}

void SendMoveResize(const X11Window& w, const Pointer& p, long direction) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w.xid;
  event.xclient.message_type = w.features->atoms.netWmMoveResize;
  event.xclient.format = 32;
  event.xclient.data.l[0] = p.rootX;
  event.xclient.data.l[1] = p.rootY;
  event.xclient.data.l[2] = direction;
  event.xclient.data.l[3] = 1;  // left button
  event.xclient.data.l[4] = 1;  // a normal application asks
  XSendEvent(w.display, w.features->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(w.display);
}

bool IsPointerEvent(const XEvent& event) {
  return event.type == ButtonPress || event.type == ButtonRelease || event.type == MotionNotify;
}

// Handles what is queued except pointer input, which belongs to the move.
void DispatchNonPointerEvents(Display* display) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (!IsPointerEvent(event)) DispatchWindowEvent(event);
  }
}

// Whether another client holds the pointer: a window manager's move grabs it until its release.
bool PointerGrabbedElsewhere(const X11Window& w) {
  const int result = XGrabPointer(w.display, w.xid, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) XUngrabPointer(w.display, CurrentTime);
  return result == AlreadyGrabbed;
}

// The window manager moves the window; we wait for the button to come up. It moves the window by
// how far the pointer goes from the point we name, so we name the press point: the pointer has
// usually travelled a little before the move was asked for.
void WindowManagerMove(HWND window) {
  X11Window* w = FindWindow(window);
  const std::shared_ptr<X11Features> features = w->features;
  Display* display = w->display;
  XUngrabPointer(display, CurrentTime);
  Pointer p = QueryPointer(*w);
  if (p.mask & Button1Mask) {
    Pointer anchor = p;
    if (features->pressValid) {
      anchor.rootX = features->pressRootX;
      anchor.rootY = features->pressRootY;
    }
    SendMoveResize(*w, anchor, kMoveDirection);
    while ((p.mask & Button1Mask) && FindWindow(window)) {
      DispatchNonPointerEvents(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      p = QueryPointer(*w);
    }
    if (!FindWindow(window)) return;
  }
  // A window manager that missed the release (it came before its grab) keeps moving; only such a
  // move is cancelled, as cancelling one still ending would put the window back. One that is slow
  // to take the request may grab a little later, so the pointer is watched for a while.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(300);
  auto freeSince = Clock::now();
  bool grabbed = PointerGrabbedElsewhere(*w);
  while (Clock::now() < deadline && (grabbed || Clock::now() - freeSince < std::chrono::milliseconds(60))) {
    DispatchNonPointerEvents(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!(w = FindWindow(window))) return;
    grabbed = PointerGrabbedElsewhere(*w);
    if (grabbed) freeSince = Clock::now();
  }
  if (grabbed) SendMoveResize(*w, p, kCancelDirection);
  XFlush(display);
  features->pressValid = false;
}

// Our own move loop: the window follows the pointer from the press point until the button is up.
void OwnMove(HWND window) {
  X11Window* w = FindWindow(window);
  const std::shared_ptr<X11Features> features = w->features;
  Display* display = w->display;
  RECT start{};
  if (!GetWindowRect(window, start)) return;
  Pointer p = QueryPointer(*w);
  if (!(p.mask & kAnyButton)) return;
  const bool pressKnown = w->features->pressValid;
  const int anchorX = pressKnown ? w->features->pressRootX : p.rootX;
  const int anchorY = pressKnown ? w->features->pressRootY : p.rootY;
  const int grab = XGrabPointer(display, w->xid, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                GrabModeAsync, None, None, CurrentTime);
  auto moveTo = [&](int rootX, int rootY) {
    if (X11Window* current = FindWindow(window)) {
      XMoveWindow(display, current->xid, start.left + rootX - anchorX, start.top + rootY - anchorY);
      XFlush(display);
    }
  };
  bool moving = true;
  while (moving && FindWindow(window)) {
    while (moving && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MotionNotify) {
        if (!(event.xmotion.state & kAnyButton)) {
          moving = false;
        } else {
          moveTo(event.xmotion.x_root, event.xmotion.y_root);
        }
      } else if (event.type == ButtonRelease) {
        moveTo(event.xbutton.x_root, event.xbutton.y_root);
        moving = false;
      } else if (!IsPointerEvent(event)) {
        DispatchWindowEvent(event);
      }
    }
    if (!moving) break;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&descriptor, 1, 50) == 0 && grab != GrabSuccess) {
      // Without our grab the release may go elsewhere; the pointer state still tells.
      p = QueryPointer(*w);
      if (!(p.mask & kAnyButton)) moving = false;
      else moveTo(p.rootX, p.rootY);
    }
  }
  if (grab == GrabSuccess) XUngrabPointer(display, CurrentTime);
  features->pressValid = false;
  XFlush(display);
}

}  // namespace

bool X11ReleaseCapture() {
  Display* display = SharedDisplay();
  if (!display) return false;
  XUngrabPointer(display, CurrentTime);
  XFlush(display);
  return true;
}

std::intptr_t X11SendMessageA(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t /*lParam*/) {
  X11Window* w = FindWindow(window);
  if (!w || message != WM_NCLBUTTONDOWN || wParam != HTCAPTION) return 0;
  if (w->features->WindowManagerSupports(w->features->atoms.netWmMoveResize)) {
    WindowManagerMove(window);
  } else {
    OwnMove(window);
  }
  return 0;
}

}  // namespace velumor::platform
