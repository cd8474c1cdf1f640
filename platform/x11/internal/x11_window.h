#pragma once
// The X11 side of the window layer, shared by the window, move-loop and DC code.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <velumor/platform/handles.h>
#include "platform/gdi/internal/window_dc.h"
#include "platform/window_words.h"
#include "platform/x11/internal/x11_dnd.h"
#include <velumor/platform/windows.h>

namespace velumor::platform {

// Turns X errors raised by the calls in its scope into a result instead of ending the process.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Syncs and reports whether any call since the trap was set raised an error.
  bool Failed();

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
  static int Handler(Display*, XErrorEvent*);
  static int lastError_;
};

// Extensions, visuals and atoms of one display, looked up once.
struct X11Features {
  Display* display = nullptr;
  int screen = 0;
  ::Window root = 0;
  bool shape = false;       // bounding shapes
  bool inputShape = false;  // input shapes (SHAPE 1.1)
  Visual* argbVisual = nullptr;
  struct {
    Atom wmProtocols, wmDeleteWindow, wmTransientFor, netWmName, utf8String, netWmWindowOpacity,
        netWmCmS, netSupported, netSupportingWmCheck, netWmMoveResize, netWmState, netWmStateSkipTaskbar,
        motifWmHints, comptonShadow, rootPixmap;
  } atoms{};
  // Root position of the latest button press, the anchor of a caption drag.
  bool pressValid = false;
  int pressRootX = 0;
  int pressRootY = 0;

  bool CompositorRunning() const;
  bool WindowManagerRunning() const;
  bool WindowManagerSupports(Atom hint) const;
};

struct X11Window final : HandleObject, WindowWords {
  std::shared_ptr<X11Features> features;
  Display* display = nullptr;
  ::Window xid = 0;
  Colormap colormap = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  HWND self = 0;
  std::int32_t width = 0;  // may be 0; the X window is then 1 x 1 with an empty shape
  std::int32_t height = 0;
  bool visible = false;
  // Shown under a window manager and a compositor: the bounding shape stays empty until the
  // manager's frame has been mapped and the compositor told to look at it again.
  bool awaitingFrame = false;
  WindowListener* listener = nullptr;
  HBITMAP backing = 0;  // the painted content, 32 bpp top-down
  // SetWindowRgn's region, which both shapes are cut down to.
  bool hasWindowRegion = false;
  std::vector<XRectangle> windowRegion;
  DropTargetState dropTarget;  // set by RegisterDragDrop

  ~X11Window() override;
};

X11Window* FindWindow(HWND window);
HWND WindowForXid(::Window xid);  // 0 for windows that are not ours
// Paints through the listener (a layered window shows its layered content instead).
void PaintWindow(HWND window);
// A window manager framed the window (or let it go): the frame takes the window's compositor hints.
void FollowReparenting(HWND window);
// The window was mapped: a frame made for it is now on screen (see awaitingFrame).
void FollowMapping(HWND window);
// The window moved: without a compositor a see-through window is blended anew with what is below.
void FollowMove(HWND window);
// Handles one event for our windows (others are dropped).
void DispatchWindowEvent(XEvent& event);

}  // namespace velumor::platform
