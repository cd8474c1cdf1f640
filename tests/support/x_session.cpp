/*
 * Builds a private X screen with one known root colour, starts the requested window manager and
 * compositor as child processes, and then drives and observes windows on it. Two connections are
 * in play: probe_ looks at the screen from outside, while the library's shared display owns the
 * windows under test. Those windows live in this process, so the waits after construction dispatch
 * window events instead of just sleeping. The constructor stops at the first failed step and
 * leaves ok_ false; check ok() first, because the other methods use probe_ mostly without a check.
 */
#include "tests/support/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/x11/internal/x11_display.h"
#include <velumor/platform/windows.h>

namespace velumor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Packs red, green and blue into bits 16, 8 and 0, the layout Grab unpacks again: kRoot becomes
// 0x306090.
unsigned long PixelOf(ScreenPixel c) {
  return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | static_cast<unsigned long>(c.b);
}

bool HasProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // One 32-bit unit is enough, since only the presence of data matters. A missing property leaves
  // count at 0, and an empty one is treated the same way.
  XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &remaining,
                     &data);
  if (data) XFree(data);
  return count > 0;
}

// Waits until a window manager manages windows: a window mapped for the purpose gets its WM_STATE.
// A manager names itself (EWMH) well before it has loaded all it needs, and under load that can
// take seconds.
bool WaitForWindowManager(Display* display) {
  // The probe is a direct child of the root, which is what makes a window manager take it for a
  // top-level window.
  const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display, probe);
  XSync(display, False);
  const Atom state = XInternAtom(display, "WM_STATE", False);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  bool managed = false;
  while (!(managed = HasProperty(display, probe, state)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The probe goes away whether or not it was managed, so it cannot show up in a later screenshot.
  XDestroyWindow(display, probe);
  XSync(display, False);
  return managed;
}

// Depth-first search of the window tree for a window with this WM_NAME.
Window FindNamed(Display* display, Window window, const std::string& title) {
  // A window may have no name at all; then XFetchName fails and the search goes straight on to the
  // children.
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return window;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    // Searching below the root's children matters because a window manager may have reparented the
    // window into a frame. The first match ends the loop, and 0 means that none was found.
    for (unsigned int i = 0; i < count && !found; ++i) found = FindNamed(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

// An early return still leaves a fully constructed object, so the destructor runs and ends
// whatever had been started by then.
XSession::XSession(const Desktop& desktop)
    : server_({"-screen", "0", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-dpi", "96"}) {
  if (!server_.ok()) return;
  // A test before this one may have looked for a display when there was none.
  platform::CloseSharedDisplay();
  probe_ = XOpenDisplay(server_.display().c_str());
  if (!probe_) return;
  // The root colour as the server paints it and as the compositor tiles it (_XROOTPMAP_ID).
  const Window root = DefaultRootWindow(probe_);
  // One pixel is enough because the pixmap is repeated as a tile; it takes the root's own depth so
  // that it fits there.
  rootTile_ = XCreatePixmap(probe_, root, 1, 1, static_cast<unsigned>(DefaultDepth(probe_, DefaultScreen(probe_))));
  GC gc = XCreateGC(probe_, rootTile_, 0, nullptr);
  XSetForeground(probe_, gc, PixelOf(kRoot));
  XFillRectangle(probe_, rootTile_, gc, 0, 0, 1, 1);
  XFreeGC(probe_, gc);
  const Atom rootPixmap = XInternAtom(probe_, "_XROOTPMAP_ID", False);
  // Xlib expects format 32 data as an array of longs, also where a long has 64 bits, and rootTile_
  // has that width.
  XChangeProperty(probe_, root, rootPixmap, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&rootTile_), 1);
  XSetWindowBackground(probe_, root, PixelOf(kRoot));
  // Setting the background alone repaints nothing; clearing the window makes the colour visible.
  XClearWindow(probe_, root);
  XSync(probe_, False);
  if (desktop.windowManager) {
    windowManager_ = SpawnProcess({"openbox", "--sm-disable"});
    if (!WaitForWindowManager(probe_)) return;
  }
  if (desktop.compositor != Desktop::Compositor::Off) {
    switch (desktop.compositor) {
      case Desktop::Compositor::Plain: compositor_ = SpawnProcess({"xcompmgr", "-n"}); break;
      case Desktop::Compositor::Shadows: compositor_ = SpawnProcess({"xcompmgr", "-c"}); break;
      default:  // no user configuration is read
        compositor_ = SpawnProcess({"picom", "--config", "/dev/null", "--backend", "xrender", "--shadow"});
    }
    // A compositing manager announces itself by owning this selection, whose suffix is the screen
    // number, here 0.
    const Atom owner = XInternAtom(probe_, "_NET_WM_CM_S0", False);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (XGetSelectionOwner(probe_, owner) == None && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop above also ends on its deadline, so the owner is asked for once more before the
    // session counts as ready.
    if (XGetSelectionOwner(probe_, owner) == None) return;
  }
  ok_ = true;
}

// Processes that were never started still have the id -1, which EndProcess ignores. The server
// itself ends last, because server_ is a member and is destroyed after this body has closed the
// probe connection.
XSession::~XSession() {
  EndProcess(compositor_);
  EndProcess(windowManager_);
  if (probe_) {
    if (rootTile_) XFreePixmap(probe_, rootTile_);
    XCloseDisplay(probe_);
  }
}

void XSession::Pump(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    platform::WaitAndDispatchMessages(10);
  }
}

std::vector<ScreenPixel> XSession::Grab(int x, int y, int width, int height) {
  std::vector<ScreenPixel> pixels;
  XImage* image = XGetImage(probe_, DefaultRootWindow(probe_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // A failed grab gives an empty vector, on which the at(0) of PixelAt and WaitForPixel throws.
  if (!image) return pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long p = XGetPixel(image, column, row);
      pixels.push_back({static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)});
    }
  }
  XDestroyImage(image);
  return pixels;
}

std::vector<ScreenPixel> XSession::Capture(int x, int y, int width, int height) {
  // Pushes the library's queued drawing to the server first; otherwise the picture could hold
  // still simply because nothing had arrived yet.
  if (Display* library = platform::SharedDisplay()) XSync(library, False);
  // The compositor repaints once damage reaches it; take the picture when it has held still a
  // while, so a repaint still on its way is not mistaken for the result.
  constexpr int kStillRounds = 4;
  std::vector<ScreenPixel> previous = Grab(x, y, width, height);
  int still = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (still < kStillRounds && Clock::now() < deadline) {
    Pump(50);
    std::vector<ScreenPixel> pixels = Grab(x, y, width, height);
    // A single differing grab starts the count again. Four equal rounds of 50 ms mean at least 200
    // ms without change; after five seconds the latest picture is returned even if it still moves.
    still = pixels == previous ? still + 1 : 0;
    previous = std::move(pixels);
  }
  return previous;
}

// The first look goes through Capture and waits for stillness, and that time counts against the
// deadline. The later looks are single grabs, so a match ends the wait at once.
ScreenPixel XSession::WaitForPixel(int x, int y, ScreenPixel expected) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  ScreenPixel pixel = PixelAt(x, y);
  while (pixel != expected && Clock::now() < deadline) {
    Pump(50);
    pixel = Grab(x, y, 1, 1).at(0);
  }
  return pixel;
}

bool XSession::Xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = SpawnProcess(argv);
  if (pid <= 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  // waitpid gives 0 while xdotool runs. Events are dispatched meanwhile because the input it sends
  // is meant for windows of this very process.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      EndProcess(pid);
      return false;
    }
    platform::WaitAndDispatchMessages(5);
  }
  // Input may still be queued when xdotool has exited, so its effects get another 100 ms to
  // arrive.
  Pump(100);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XSession::RequestClose(const std::string& title) {
  const Window window = FindNamed(probe_, DefaultRootWindow(probe_), title);
  if (!window) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(probe_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(probe_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is how window managers send protocol messages.
  XSendEvent(probe_, window, False, NoEventMask, &event);
  XSync(probe_, False);
  Pump(100);
  return true;
}

bool XSession::WaitUntilManaged(const std::string& title) {
  const Atom state = XInternAtom(probe_, "WM_STATE", False);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    // The window is looked up afresh in each round, as it may not exist yet when the wait begins.
    if (const Window window = FindNamed(probe_, DefaultRootWindow(probe_), title); window && HasProperty(probe_, window, state)) {
      Pump(100);  // the manager's own settling: reparenting, placing, stacking
      return true;
    }
    Pump(20);
  }
  return false;
}

int XSession::ClientResourceCount() {
  Display* library = platform::SharedDisplay();
  if (!library || !probe_) return -1;
  // Creations and releases still queued in the library's connection must reach the server before
  // it is asked to count.
  XSync(library, False);
  const XID ours = XAllocID(library);  // any id of the connection's range names the client
  int types = 0;
  XResType* counts = nullptr;
  // The question goes over probe_ but names the library's client, so the session's own pixmap is
  // not counted.
  if (!XResQueryClientResources(probe_, ours, &types, &counts)) return -1;
  int total = 0;
  for (int i = 0; i < types; ++i) total += counts[i].count;
  XFree(counts);
  return total;
}

// Entries starting with a dot are no descriptors and are skipped. When the folder cannot be
// opened, the result is -1.
int XSession::OpenFileDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count - 1;  // the directory stream itself
}

}  // namespace velumor::testing
