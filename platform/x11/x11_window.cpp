// Top-level windows: creation, style words, layered content and shapes, ownership and placement.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include <velumor/platform/regions.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdi/internal/region_object.h"
#include "platform/x11/internal/x11_backdrop.h"
#include "platform/x11/internal/x11_display.h"
#include "platform/x11/internal/x11_window.h"

namespace velumor::platform {

int XErrorTrap::lastError_ = 0;

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  lastError_ = 0;
  previous_ = XSetErrorHandler(&XErrorTrap::Handler);
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
}

bool XErrorTrap::Failed() {
  XSync(display_, False);
  return lastError_ != 0;
}

int XErrorTrap::Handler(Display*, XErrorEvent* event) {
  lastError_ = event->error_code;
  return 0;
}

namespace {

HandleTable& table() { return HandleTable::Get(); }

// Our windows by X id, for event dispatch. Never destroyed, like the handle table: windows
// destroyed at exit still take themselves out.
std::unordered_map<::Window, HWND>& WindowsByXid() {
  static auto* windows = new std::unordered_map<::Window, HWND>;
  return *windows;
}

// One feature record per connection while any window uses it.
std::shared_ptr<X11Features> FeaturesFor(Display* display) {
  static std::weak_ptr<X11Features> cached;
  if (auto existing = cached.lock(); existing && existing->display == display) return existing;
  auto f = std::make_shared<X11Features>();
  f->display = display;
  f->screen = DefaultScreen(display);
  f->root = RootWindow(display, f->screen);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  f->shape = XShapeQueryExtension(display, &eventBase, &errorBase) && XShapeQueryVersion(display, &major, &minor);
  f->inputShape = f->shape && (major > 1 || (major == 1 && minor >= 1));
  XVisualInfo wanted{};
  if (XMatchVisualInfo(display, f->screen, 32, TrueColor, &wanted)) f->argbVisual = wanted.visual;
  const std::string cm = "_NET_WM_CM_S" + std::to_string(f->screen);
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TRANSIENT_FOR", "_NET_WM_NAME", "UTF8_STRING",
                         "_NET_WM_WINDOW_OPACITY", cm.c_str(), "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK",
                         "_NET_WM_MOVERESIZE", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_MOTIF_WM_HINTS",
                         "_COMPTON_SHADOW", "_XROOTPMAP_ID"};
  Atom atoms[std::size(names)];
  XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
  auto& a = f->atoms;
  a = {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6],
       atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12], atoms[13], atoms[14]};
  cached = f;
  return f;
}

// Reads a 32-bit property as longs, checking its type and format.
std::vector<unsigned long> LongProperty(Display* display, ::Window window, Atom property, Atom type) {
  std::vector<unsigned long> values;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  XErrorTrap trap(display);
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &actualFormat, &count,
                         &remaining, &data) == Success &&
      data != nullptr && actualType == type && actualFormat == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

bool X11Features::CompositorRunning() const {
  return XGetSelectionOwner(display, atoms.netWmCmS) != None;
}

bool X11Features::WindowManagerRunning() const {
  // A window manager names a check window that carries the same property (EWMH).
  const auto check = LongProperty(display, root, atoms.netSupportingWmCheck, XA_WINDOW);
  if (check.empty()) return false;
  const auto again = LongProperty(display, check[0], atoms.netSupportingWmCheck, XA_WINDOW);
  return !again.empty() && again[0] == check[0];
}

bool X11Features::WindowManagerSupports(Atom hint) const {
  if (!WindowManagerRunning()) return false;
  const auto supported = LongProperty(display, root, atoms.netSupported, XA_ATOM);
  return std::find(supported.begin(), supported.end(), hint) != supported.end();
}

X11Window* FindWindow(HWND window) { return table().FindAs<X11Window>(window, HandleKind::Window); }

HWND WindowForXid(::Window xid) {
  const auto found = WindowsByXid().find(xid);
  return found == WindowsByXid().end() ? 0 : found->second;
}

namespace {

HBITMAP NewBacking(std::int32_t width, std::int32_t height) {
  auto bitmap = NewBitmap(std::max(width, 1), std::max(height, 1), 32, /*bottomUp=*/false);
  return bitmap ? table().Insert(HandleKind::Bitmap, std::move(bitmap)) : 0;
}

// Runs of kept pixels, one band per row, as the shape extension takes them.
template <class Keep>
std::vector<XRectangle> RowRuns(std::int32_t width, std::int32_t height, Keep keep) {
  std::vector<XRectangle> rects;
  for (std::int32_t y = 0; y < height; ++y) {
    std::int32_t x = 0;
    while (x < width) {
      while (x < width && !keep(x, y)) ++x;
      const std::int32_t start = x;
      while (x < width && keep(x, y)) ++x;
      if (x > start) {
        rects.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
      }
    }
  }
  return rects;
}

void SetShape(X11Window& w, int kind, const std::vector<XRectangle>* rects) {
  if (!w.features->shape || (kind == ShapeInput && !w.features->inputShape)) return;
  if (rects == nullptr) {
    XShapeCombineMask(w.display, w.xid, kind, 0, 0, None, ShapeSet);
  } else {
    XShapeCombineRectangles(w.display, w.xid, kind, 0, 0, const_cast<XRectangle*>(rects->data()),
                            static_cast<int>(rects->size()), ShapeSet, YXBanded);
  }
}

// A window region (SetWindowRgn) cuts both shapes down to itself, whatever the content asks for.
void IntersectWindowRegion(X11Window& w) {
  if (!w.hasWindowRegion || !w.features->shape) return;
  auto& rects = w.windowRegion;
  XShapeCombineRectangles(w.display, w.xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                          ShapeIntersect, YXBanded);
  if (w.features->inputShape) {
    XShapeCombineRectangles(w.display, w.xid, ShapeInput, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeIntersect, YXBanded);
  }
}

// The shapes follow the content: a layered image by its alpha, a colour key by the painted pixels.
void RefreshShape(X11Window& w) {
  const bool layered = (w.exStyle & WS_EX_LAYERED) != 0;
  const std::vector<XRectangle> none;
  if (w.width == 0 || w.height == 0 || (layered && !w.hasLayeredContent && !w.colorKeyed)) {
    SetShape(w, ShapeBounding, &none);
    SetShape(w, ShapeInput, &none);
  } else if (layered && w.hasLayeredContent) {
    const std::uint8_t* px = w.layeredPixels.data();
    const std::int32_t stride = w.width * 4;
    const auto visible = RowRuns(w.width, w.height, [&](int x, int y) { return px[y * stride + x * 4 + 3] > 0; });
    SetShape(w, ShapeInput, &visible);
    if (w.features->CompositorRunning()) {
      SetShape(w, ShapeBounding, nullptr);
    } else if (HasDesktopPicture(*w.features)) {
      SetShape(w, ShapeBounding, &visible);  // blended with the desktop's picture
    } else {
      // Nothing to blend with: the half-opaque pixels at least keep the outline.
      const auto solid = RowRuns(w.width, w.height, [&](int x, int y) { return px[y * stride + x * 4 + 3] >= 128; });
      SetShape(w, ShapeBounding, &solid);
    }
  } else if (layered && w.colorKeyed) {
    const Bitmap* b = FindBitmap(w.backing);
    if (!b) return;
    const std::uint8_t red = w.colorKey & 0xFF, green = (w.colorKey >> 8) & 0xFF, blue = (w.colorKey >> 16) & 0xFF;
    const auto kept = RowRuns(std::min(w.width, b->width), std::min(w.height, b->height), [&](int x, int y) {
      const std::uint8_t* p = b->RowFromTop(y) + x * 4;
      return !(p[0] == blue && p[1] == green && p[2] == red);
    });
    SetShape(w, ShapeBounding, &kept);
    SetShape(w, ShapeInput, &kept);
  } else {
    SetShape(w, ShapeBounding, nullptr);
    SetShape(w, ShapeInput, nullptr);
  }
  IntersectWindowRegion(w);
  if (w.awaitingFrame) SetShape(w, ShapeBounding, &none);
}

// XPutImage of top-down BGRA rows; on a 32-bit visual the bytes are the pixel's ARGB word.
void PutPixels(X11Window& w, std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t stride) {
  if (width <= 0 || height <= 0) return;
  XImage* image = XCreateImage(w.display, w.visual, static_cast<unsigned>(w.depth), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, stride);
  if (!image) return;
  image->byte_order = LSBFirst;  // our buffers are little-endian B, G, R, A
  XPutImage(w.display, w.xid, w.gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  image->data = nullptr;  // the pixels stay ours
  XDestroyImage(image);
}

// A window with an alpha channel carries its constant alpha in its pixels: compositors draw a
// shadow under a window whose opacity property says it is see-through.
bool AlphaInPixels(const X11Window& w) { return w.depth == 32; }

// Premultiplied pixels times the window's constant alpha.
void ApplyConstantAlpha(const X11Window& w, std::vector<std::uint8_t>& pixels) {
  if (!AlphaInPixels(w) || w.constantAlpha == 255) return;
  const unsigned c = w.constantAlpha;
  for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>((byte * c + 127) / 255);
}

void ShowContent(X11Window& w) {
  if (!w.visible) return;
  if (w.exStyle & WS_EX_LAYERED && w.hasLayeredContent) {
    const bool blend = !w.features->CompositorRunning() && HasDesktopPicture(*w.features);
    if (blend || (AlphaInPixels(w) && w.constantAlpha != 255)) {
      std::vector<std::uint8_t> shown = w.layeredPixels;
      ApplyConstantAlpha(w, shown);
      if (blend) BlendOntoDesktopPicture(w, shown);
      PutPixels(w, shown.data(), w.width, w.height, w.width * 4);
    } else {
      PutPixels(w, w.layeredPixels.data(), w.width, w.height, w.width * 4);
    }
  } else if (const Bitmap* b = FindBitmap(w.backing)) {
    // Painted content is opaque; the alpha bytes of a 32-bit visual must say so.
    std::vector<std::uint8_t> opaque(static_cast<std::size_t>(b->stride) * b->height);
    std::memcpy(opaque.data(), b->bits(), opaque.size());
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 0xFF;
    if (w.exStyle & WS_EX_LAYERED) ApplyConstantAlpha(w, opaque);
    PutPixels(w, opaque.data(), std::min(w.width, b->width), std::min(w.height, b->height), b->stride);
  }
  XFlush(w.display);
}

}  // namespace

void PaintWindow(HWND hwnd) {
  X11Window* w = FindWindow(hwnd);
  if (!w) return;
  if (w->listener && !(w->exStyle & WS_EX_LAYERED && w->hasLayeredContent)) {
    const HDC dc = GetDC(hwnd);
    w->listener->OnPaint(dc);
    ReleaseDC(hwnd, dc);  // presents
  } else {
    PresentWindow(hwnd);
  }
}

namespace {

// The window the compositor composes: ours, or the frame a window manager put it in.
::Window TopLevelOf(const X11Window& w) {
  ::Window window = w.xid;
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(w.display, window, &root, &parent, &children, &count)) return w.xid;
    if (children) XFree(children);
    if (parent == 0 || parent == root) return window;
    window = parent;
  }
}

// Compositors draw a soft shadow around a window's rectangle; under a see-through, shaped skin it
// shows as a dark box. Picom and compton leave out windows that say _COMPTON_SHADOW = 0, read on
// the top-level window: under a window manager that is its frame, which gets the hint as well.
void ApplyShadowHint(X11Window& w) {
  XErrorTrap trap(w.display);  // the frame may go at any time
  const ::Window frame = TopLevelOf(w);
  for (const ::Window window : {w.xid, frame}) {
    if (w.exStyle & WS_EX_LAYERED) {
      const unsigned long none = 0;
      XChangeProperty(w.display, window, w.features->atoms.comptonShadow, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&none), 1);
    } else {
      XDeleteProperty(w.display, window, w.features->atoms.comptonShadow);
    }
    if (frame == w.xid) break;
  }
}

// xcompmgr -c gives a shadow to a top-level window that was resized before its first map, even
// one with an alpha channel, and keeps it: a dark rectangle around and under the skin and its
// host, and trails where they were. A window that leaves the root and comes back is looked at
// afresh (an alpha channel: no shadow). It must pass through another parent: put under the root
// again directly, xcompmgr keeps its first record as well, which goes on showing the old image at
// the old place after a move and after the window is gone. A window manager's frame is another
// matter (see HoldShapeForTheFrame).
void IntroduceToTheCompositor(X11Window& w) {
  if (!w.features->CompositorRunning() || w.features->WindowManagerRunning()) return;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(w.display, w.xid, w.features->root, 0, 0, &x, &y, &child)) return;
  const ::Window holder = XCreateSimpleWindow(w.display, w.features->root, -1, -1, 1, 1, 0, 0, 0);
  XReparentWindow(w.display, w.xid, holder, 0, 0);
  XReparentWindow(w.display, w.xid, w.features->root, x, y);
  XDestroyWindow(w.display, holder);
}

// A window manager makes a frame at 1 x 1 and sizes it before mapping it, so xcompmgr -c gives
// every frame the shadow above. The frame follows our bounding shape: mapped empty, the shadow
// covers nothing; once the frame is up, a change of its opacity property makes xcompmgr look at
// it again (an alpha channel: no shadow), and the shape comes back (FollowMapping).
// A change within a few milliseconds of the frame's map is too early (xcompmgr settles on the
// shadow a little later, after it has caught up with the map), and no event tells when it has:
// 20 ms is enough on an idle machine; 200 ms still fell short once in about ninety shows on a
// machine loaded beyond its cores.
constexpr std::chrono::milliseconds kCompositorPaintDelay{400};

// xcompmgr names the window that holds the compositor selection after itself.
bool XcompmgrRunning(const X11Features& f) {
  const ::Window owner = XGetSelectionOwner(f.display, f.atoms.netWmCmS);
  char* name = nullptr;
  if (owner == None || !XFetchName(f.display, owner, &name) || name == nullptr) return false;
  const bool xcompmgr = std::strcmp(name, "xcompmgr") == 0;
  XFree(name);
  return xcompmgr;
}

void HoldShapeForTheFrame(X11Window& w) {
  w.awaitingFrame = AlphaInPixels(w) && w.features->WindowManagerRunning() && XcompmgrRunning(*w.features);
  if (w.awaitingFrame) RefreshShape(w);
}

// The manager maps its frame just after our window.
void LetTheCompositorSeeTheFrameAgain(X11Window& w) {
  XErrorTrap trap(w.display);  // the frame may go at any time
  const ::Window frame = TopLevelOf(w);
  XWindowAttributes attributes{};
  for (int i = 0; i < 200 && XGetWindowAttributes(w.display, frame, &attributes) &&
                  attributes.map_state != IsViewable;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XSync(w.display, False);
  std::this_thread::sleep_for(kCompositorPaintDelay);
  const unsigned long opaque = 0xFFFFFFFFul;
  XChangeProperty(w.display, frame, w.features->atoms.netWmWindowOpacity, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&opaque), 1);
  XDeleteProperty(w.display, frame, w.features->atoms.netWmWindowOpacity);
}

void ApplyOpacity(X11Window& w) {
  if (AlphaInPixels(w) || w.constantAlpha == 255) {
    XDeleteProperty(w.display, w.xid, w.features->atoms.netWmWindowOpacity);
  } else {
    const unsigned long value = static_cast<unsigned long>(w.constantAlpha) * 0x01010101ul;
    XChangeProperty(w.display, w.xid, w.features->atoms.netWmWindowOpacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  XFlush(w.display);
}

void ApplyDecorations(X11Window& w) {
  // Motif hints: flags = decorations, decorations = all or none.
  const unsigned long hints[5] = {2, 0, (w.style & WS_BORDER) ? 1ul : 0ul, 0, 0};
  XChangeProperty(w.display, w.xid, w.features->atoms.motifWmHints, w.features->atoms.motifWmHints, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
}

void ApplyPositionHints(X11Window& w, bool userPosition) {
  XSizeHints hints{};
  hints.flags = PSize | (userPosition ? (USPosition | PPosition) : 0);
  hints.width = std::max(w.width, 1);
  hints.height = std::max(w.height, 1);
  XSetWMNormalHints(w.display, w.xid, &hints);
}

// With no window manager nothing keeps an owned window above its owner; we restack it.
void KeepAboveOwner(X11Window& w) {
  const X11Window* owner = FindWindow(w.owner);
  if (!owner || w.features->WindowManagerRunning()) return;
  XErrorTrap trap(w.display);
  XWindowChanges changes{};
  changes.sibling = owner->xid;
  changes.stack_mode = Above;
  XConfigureWindow(w.display, w.xid, CWSibling | CWStackMode, &changes);
}

void KeepOwnedAbove(HWND owner) {
  for (const auto& [xid, hwnd] : WindowsByXid()) {
    if (X11Window* w = FindWindow(hwnd); w && w->owner == owner && w->visible) KeepAboveOwner(*w);
  }
}

void SetOwner(X11Window& w, HWND owner) {
  const X11Window* o = FindWindow(owner);
  w.owner = o ? owner : 0;
  if (o) {
    XSetTransientForHint(w.display, w.xid, o->xid);
    if (w.visible) KeepAboveOwner(w);
  } else {
    XDeleteProperty(w.display, w.xid, w.features->atoms.wmTransientFor);
  }
  XFlush(w.display);
}

void ResizeTo(X11Window& w, std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == w.width && height == w.height) return;
  w.width = width;
  w.height = height;
  XResizeWindow(w.display, w.xid, static_cast<unsigned>(std::max(width, 1)), static_cast<unsigned>(std::max(height, 1)));
  if (const HBITMAP fresh = NewBacking(width, height)) {
    table().Erase(w.backing);
    w.backing = fresh;
  }
  if (w.hasLayeredContent && w.layeredPixels.size() != static_cast<std::size_t>(width) * height * 4) {
    w.layeredPixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  }
}

}  // namespace

X11Window::~X11Window() {
  WindowsByXid().erase(xid);
  table().Erase(backing);
  // A window destroyed after its connection closed or its server went away (at exit) has
  // nothing left to destroy on the server.
  if (!DisplayUsable(display)) return;
  XDestroyWindow(display, xid);
  if (gc) XFreeGC(display, gc);
  if (colormap) XFreeColormap(display, colormap);
  XFlush(display);
}

HBITMAP X11WindowBackingBitmap(HWND window) {
  const X11Window* w = FindWindow(window);
  return w ? w->backing : 0;
}

void X11PresentWindow(HWND window) {
  X11Window* w = FindWindow(window);
  if (!w) return;
  RefreshShape(*w);
  ShowContent(*w);
}

HWND X11CreateWindowExA(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                     std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                     WindowListener* listener) {
  Display* display = SharedDisplay();
  if (!display) return 0;
  auto w = std::make_unique<X11Window>();
  w->features = FeaturesFor(display);
  w->display = display;
  w->style = style;
  w->exStyle = exStyle;
  w->listener = listener;
  w->width = std::max(width, 0);
  w->height = std::max(height, 0);
  // The system's default place is ours to choose, and told to the window manager as a user
  // position: a window manager placing the skin window elsewhere at map time would tear it from
  // the host, which is moved to where the skin window is before either is shown.
  if (x == kDefaultPosition || y == kDefaultPosition) x = y = 48;

  XSetWindowAttributes attributes{};
  unsigned long mask = CWEventMask | CWBackPixel | CWBorderPixel;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          StructureNotifyMask | FocusChangeMask;
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;  // a 32-bit visual has no default border to inherit
  w->visual = DefaultVisual(display, w->features->screen);
  w->depth = DefaultDepth(display, w->features->screen);
  if (w->features->argbVisual) {
    w->visual = w->features->argbVisual;
    w->depth = 32;
    w->colormap = XCreateColormap(display, w->features->root, w->visual, AllocNone);
    attributes.colormap = w->colormap;
    mask |= CWColormap;
  }
  w->xid = XCreateWindow(display, w->features->root, x, y, static_cast<unsigned>(std::max(w->width, 1)),
                         static_cast<unsigned>(std::max(w->height, 1)), 0, w->depth, InputOutput, w->visual, mask,
                         &attributes);
  if (w->xid == 0) return 0;
  w->gc = XCreateGC(display, w->xid, 0, nullptr);
  w->backing = NewBacking(w->width, w->height);

  const std::string name(title);
  XStoreName(display, w->xid, name.c_str());
  XChangeProperty(display, w->xid, w->features->atoms.netWmName, w->features->atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  XClassHint classHint{const_cast<char*>("velumor"), const_cast<char*>("Velumor")};
  XSetClassHint(display, w->xid, &classHint);
  Atom protocols = w->features->atoms.wmDeleteWindow;
  XSetWMProtocols(display, w->xid, &protocols, 1);
  ApplyPositionHints(*w, /*userPosition=*/true);
  ApplyDecorations(*w);
  if (exStyle & WS_EX_TOOLWINDOW) {
    const Atom state = w->features->atoms.netWmStateSkipTaskbar;
    XChangeProperty(display, w->xid, w->features->atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
  }
  const ::Window xid = w->xid;
  X11Window* raw = w.get();
  const HWND hwnd = table().Insert(HandleKind::Window, std::move(w));
  raw->self = hwnd;
  WindowsByXid()[xid] = hwnd;
  if (owner) SetOwner(*raw, owner);
  RefreshShape(*raw);
  XFlush(display);
  return hwnd;
}

bool X11DestroyWindow(HWND window) {
  if (!FindWindow(window)) return false;
  // Owned windows outlive their owner here; they only lose the link.
  for (const auto& [xid, hwnd] : WindowsByXid()) {
    if (X11Window* w = FindWindow(hwnd); w && w->owner == window) SetOwner(*w, 0);
  }
  return table().Erase(window);
}

bool X11IsWindow(HWND window) { return FindWindow(window) != nullptr; }

bool X11IsWindowVisible(HWND window) {
  const X11Window* w = FindWindow(window);
  return w && w->visible;
}

std::int32_t X11GetWindowLongA(HWND window, int index) {
  const X11Window* w = FindWindow(window);
  return w ? ReadWindowWord(*w, index) : 0;
}

std::int32_t X11SetWindowLongA(HWND window, int index, std::int32_t value) {
  X11Window* w = FindWindow(window);
  if (!w) return 0;
  const WordWrite write = WriteWindowWord(*w, index, value);
  switch (write.change) {
    case WordChange::Border:
      ApplyDecorations(*w);
      XFlush(w->display);
      break;
    case WordChange::LayeredOff:  // back to painted content, opaque, unshaped
      ApplyOpacity(*w);
      PaintWindow(window);
      ApplyShadowHint(*w);
      break;
    case WordChange::LayeredOn:
      RefreshShape(*w);
      XFlush(w->display);
      ApplyShadowHint(*w);
      break;
    case WordChange::Owner: SetOwner(*w, static_cast<HWND>(static_cast<std::uint32_t>(value))); break;
    case WordChange::Unchanged: break;
  }
  return write.previous;
}

bool X11UpdateLayeredWindow(HWND window, HDC /*destinationDC*/, const POINT* position, const SIZE* size, HDC sourceDC,
                         const POINT* sourcePoint, COLORREF /*colorKey*/, const BLENDFUNCTION* blend,
                         std::uint32_t flags) {
  X11Window* w = FindWindow(window);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
  if (sourceDC != 0 || size != nullptr) {
    auto content = ReadLayeredContent(sourceDC, size, sourcePoint, w->width, w->height);
    if (!content) return false;
    ResizeTo(*w, content->width, content->height);
    w->layeredPixels = std::move(content->pixels);
    w->hasLayeredContent = true;
    w->colorKeyed = false;
  }
  if (position) XMoveWindow(w->display, w->xid, position->x, position->y);
  if ((flags & ULW_ALPHA) && blend) {
    w->constantAlpha = blend->SourceConstantAlpha;
    ApplyOpacity(*w);
  }
  PresentWindow(window);
  return true;
}

bool X11SetLayeredWindowAttributes(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags) {
  X11Window* w = FindWindow(window);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
  w->hasLayeredContent = false;
  w->layeredPixels.clear();
  w->colorKeyed = (flags & LWA_COLORKEY) != 0;
  w->colorKey = colorKey & 0xFFFFFF;
  w->constantAlpha = (flags & LWA_ALPHA) ? alpha : 255;
  ApplyOpacity(*w);
  PaintWindow(window);  // the key shape comes from freshly painted content
  return true;
}

bool X11SetWindowPos(HWND window, HWND /*insertAfter*/, std::int32_t x, std::int32_t y, std::int32_t cx,
                  std::int32_t cy, std::uint32_t flags) {
  X11Window* w = FindWindow(window);
  if (!w) return false;
  const bool resized = !(flags & SWP_NOSIZE) && (cx != w->width || cy != w->height);
  if (!(flags & SWP_NOSIZE)) ResizeTo(*w, cx, cy);
  if (!(flags & SWP_NOMOVE)) XMoveWindow(w->display, w->xid, x, y);
  ApplyPositionHints(*w, !(flags & SWP_NOMOVE));
  if (!(flags & SWP_NOZORDER)) {
    XRaiseWindow(w->display, w->xid);
    KeepOwnedAbove(window);
  }
  if (resized) PaintWindow(window);
  XFlush(w->display);
  return true;
}

bool X11ShowWindow(HWND window, int command) {
  X11Window* w = FindWindow(window);
  if (!w) return false;
  const bool wasVisible = w->visible;
  if (command == SW_HIDE) {
    w->visible = false;
    XWithdrawWindow(w->display, w->xid, w->features->screen);
    if (w->awaitingFrame) {
      w->awaitingFrame = false;
      RefreshShape(*w);
    }
  } else {
    w->visible = true;
    if (!wasVisible) {
      IntroduceToTheCompositor(*w);
      HoldShapeForTheFrame(*w);
    }
    XMapRaised(w->display, w->xid);
    KeepAboveOwner(*w);
    KeepOwnedAbove(window);
  }
  XFlush(w->display);
  return wasVisible;
}

bool X11ShowWindowAsync(HWND window, int command) { return ShowWindow(window, command); }

bool X11GetWindowRect(HWND window, RECT& rect) {
  const X11Window* w = FindWindow(window);
  if (!w) return false;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(w->display, w->xid, w->features->root, 0, 0, &x, &y, &child)) return false;
  rect = {x, y, x + w->width, y + w->height};
  return true;
}

bool X11SetFocus(HWND window) {
  const X11Window* w = FindWindow(window);
  if (!w || !w->visible) return false;
  XErrorTrap trap(w->display);  // BadMatch until the window is viewable
  XSetInputFocus(w->display, w->xid, RevertToParent, CurrentTime);
  return !trap.Failed();
}

void FollowReparenting(HWND window) {
  if (X11Window* w = FindWindow(window)) ApplyShadowHint(*w);
}

void FollowMapping(HWND window) {
  X11Window* w = FindWindow(window);
  if (!w || !w->awaitingFrame) return;
  LetTheCompositorSeeTheFrameAgain(*w);
  w->awaitingFrame = false;
  X11PresentWindow(window);  // the shape back, and the content that the empty one kept out
}

void FollowMove(HWND window) {
  X11Window* w = FindWindow(window);
  if (w && w->visible && w->exStyle & WS_EX_LAYERED && w->hasLayeredContent && !w->features->CompositorRunning() &&
      HasDesktopPicture(*w->features)) {
    ShowContent(*w);  // blended with the picture under its new place
  }
}

bool X11UpdateWindow(HWND window) {
  if (!FindWindow(window)) return false;
  PaintWindow(window);
  return true;
}

int X11SetWindowRgn(HWND window, HRGN region, bool /*redraw*/) {
  X11Window* w = FindWindow(window);
  std::vector<RECT> rects;
  if (!w || !w->features->shape || (region != 0 && !RegionRectangles(region, rects))) return 0;
  // X shapes take 16-bit rectangles; nothing of a window lies outside that range anyway.
  constexpr std::int32_t kMax = 0x7FFF;
  w->windowRegion.clear();
  for (const RECT& r : rects) {
    const std::int32_t left = std::max(r.left, 0), top = std::max(r.top, 0);
    const std::int32_t right = std::min(r.right, kMax), bottom = std::min(r.bottom, kMax);
    if (right <= left || bottom <= top) continue;
    w->windowRegion.push_back({static_cast<short>(left), static_cast<short>(top),
                               static_cast<unsigned short>(right - left), static_cast<unsigned short>(bottom - top)});
  }
  w->hasWindowRegion = region != 0;
  RefreshShape(*w);
  XFlush(w->display);
  if (region != 0) DeleteObject(region);  // the window keeps its own copy
  return 1;
}

}  // namespace velumor::platform
