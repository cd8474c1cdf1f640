// Window events, the message pump, and text for painted windows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <string>

#include "platform/gdi/internal/gdi_objects.h"
#include "platform/x11/internal/x11_display.h"
#include "platform/x11/internal/x11_window.h"

namespace velumor::platform {
namespace {

// Buttons without a counterpart, such as the wheel's 4 and 5, give 0, which callers take as "do
// not report".
int VbButton(unsigned int button) {
  switch (button) {
    case Button1: return kLeftButton;
    case Button2: return kMiddleButton;
    case Button3: return kRightButton;
    default: return 0;
  }
}

// X numbers the middle button 2 and the right one 3. Several held buttons are combined into one
// mask.
int VbButtons(unsigned int state) {
  return ((state & Button1Mask) ? kLeftButton : 0) | ((state & Button3Mask) ? kRightButton : 0) |
         ((state & Button2Mask) ? kMiddleButton : 0);
}

int VbShift(unsigned int state) {
  return ((state & ShiftMask) ? kShiftMask : 0) | ((state & ControlMask) ? kCtrlMask : 0) |
         ((state & Mod1Mask) ? kAltMask : 0);
}

}  // namespace

// Events for an unknown window are dropped, such as those still queued for one already destroyed.
// A listener may destroy its window, so each case makes its callback last and leaves w alone
// afterwards.
void DispatchWindowEvent(XEvent& event) {
  const HWND hwnd = WindowForXid(event.xany.window);
  X11Window* w = FindWindow(hwnd);
  if (!w || HandleDndEvent(*w, event)) return;
  WindowListener* listener = w->listener;
  switch (event.type) {
    case Expose:
      // The count tells how many more Expose events follow: a run of 2, 1, 0 is painted once, at
      // the 0.
      if (event.xexpose.count == 0) PaintWindow(hwnd);
      break;
    case ButtonPress:
      // Recorded for any button and before the listener is called, because the listener may start
      // a caption drag from this press, and the move loops take this point as their anchor.
      w->features->pressValid = true;
      w->features->pressRootX = event.xbutton.x_root;
      w->features->pressRootY = event.xbutton.y_root;
      if (listener && VbButton(event.xbutton.button)) {
        listener->OnMouseDown(VbButton(event.xbutton.button), VbShift(event.xbutton.state), event.xbutton.x,
                              event.xbutton.y);
      }
      break;
    case ButtonRelease:
      if (listener && VbButton(event.xbutton.button)) {
        listener->OnMouseUp(VbButton(event.xbutton.button), VbShift(event.xbutton.state), event.xbutton.x,
                            event.xbutton.y);
      }
      break;
    case MotionNotify:
      if (listener) {
        listener->OnMouseMove(VbButtons(event.xmotion.state), VbShift(event.xmotion.state), event.xmotion.x,
                              event.xmotion.y);
      }
      break;
    case ReparentNotify: FollowReparenting(hwnd); break;
    case MapNotify: FollowMapping(hwnd); break;
    case ConfigureNotify: FollowMove(hwnd); break;
    case ClientMessage:
      // This is only a request to close; the window stays until the listener does something about
      // it.
      if (listener && event.xclient.message_type == w->features->atoms.wmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == w->features->atoms.wmDeleteWindow) {
        listener->OnClose();
      }
      break;
    default: break;
  }
}

// Also handles events that arrive while earlier ones are being dispatched. The count includes
// events that no window took.
int X11DispatchPendingMessages() {
  Display* display = SharedDisplay();
  if (!display) return 0;
  int handled = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    DispatchWindowEvent(event);
    ++handled;
  }
  return handled;
}

bool X11WaitAndDispatchMessages(int timeoutMs) {
  Display* display = SharedDisplay();
  if (!display) return false;
  // Events Xlib has already read from the socket would not wake poll, so its queue is checked
  // first; XPending also sends out buffered requests.
  if (XPending(display) == 0) {
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    // A negative timeout waits without limit. An interrupted poll returns false just as a timeout
    // does.
    if (::poll(&descriptor, 1, timeoutMs) <= 0) return false;
  }
  return DispatchPendingMessages() > 0;
}

// The server draws the text into a one-bit pixmap, which is read back and used as a stencil on the
// surface's own pixels. Here y is the top of the line, not its baseline, and pixels outside the
// glyphs keep their old colour.
bool X11DrawTextLine(HDC dc, std::int32_t x, std::int32_t y, std::string_view text, COLORREF color) {
  Display* display = SharedDisplay();
  const auto surface = SurfaceOf(dc);
  if (!display || !surface || surface->bitsPerPixel != 32 || text.empty()) return false;
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (!font) return false;
  const std::string line(text);
  const int width = XTextWidth(font, line.c_str(), static_cast<int>(line.size()));
  const int height = font->ascent + font->descent;
  const Pixmap mask = XCreatePixmap(display, DefaultRootWindow(display), static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), 1);
  const GC gc = XCreateGC(display, mask, 0, nullptr);
  XSetFont(display, gc, font->fid);
  // A new pixmap has undefined contents, so it is cleared to 0 before the glyphs are drawn in 1.
  XSetForeground(display, gc, 0);
  XFillRectangle(display, mask, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSetForeground(display, gc, 1);
  XDrawString(display, mask, gc, 0, font->ascent, line.c_str(), static_cast<int>(line.size()));
  XImage* image = XGetImage(display, mask, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                            XYPixmap);
  if (image) {
    for (int row = 0; row < height; ++row) {
      const int ty = y + row;
      // Text may lie partly outside the surface; rows and columns beyond its edges are skipped. In
      // a bottom-up surface 100 rows high, row 0 is stored as row 99.
      if (ty < 0 || ty >= surface->height) continue;
      std::uint8_t* line8 = surface->bits + static_cast<std::ptrdiff_t>(surface->bottomUp ? surface->height - 1 - ty : ty) * surface->stride;
      for (int column = 0; column < width; ++column) {
        const int tx = x + column;
        if (tx < 0 || tx >= surface->width || !XGetPixel(image, column, row)) continue;
        std::uint8_t* p = line8 + tx * 4;
        // The colour has red in its low byte, while the surface stores blue first: 0x0000FF
        // becomes the bytes 00 00 FF FF, an opaque red.
        p[0] = (color >> 16) & 0xFF;
        p[1] = (color >> 8) & 0xFF;
        p[2] = color & 0xFF;
        p[3] = 0xFF;
      }
    }
    XDestroyImage(image);
  }
  XFreeGC(display, gc);
  XFreePixmap(display, mask);
  XFreeFont(display, font);
  XFlush(display);
  return true;
}

}  // namespace velumor::platform
