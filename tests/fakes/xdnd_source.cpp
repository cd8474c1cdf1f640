// A dragging program for drop tests: drags text/uri-list onto an X window and drops it there.
//   xdnd_source WINDOW X Y URI...   (WINDOW an X window id, X and Y root coordinates)
// Exit status: 0 the drop was accepted and finished, 3 the target is not drop-aware, 4 it
// refused the drag, 5 it refused the drop, 2 usage, 1 no display or no answer in time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The field order must match `names` in `main`, which fills this struct by position from the
// interned array.
struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList, targets;
};

// Sends one XDND client message. The source window goes in `data.l[0]`, so `l1` to `l4` land in
// `data.l[1]` to `data.l[4]`, whose meaning depends on `type`. With an empty event mask and no
// propagation, the X server delivers the event to the client that created `target`.
void Send(Display* display, Window target, Window source, Atom type, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(source);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// Returns the XDND version the window advertises, or -1 when the property is missing or is not a
// single 32-bit atom value. `main` takes any negative result as "not drop-aware".
long AwareVersion(Display* display, Window window, Atom aware) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long version = -1;
  if (XGetWindowProperty(display, window, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_ATOM && format == 32 && count == 1) {
    // Xlib hands back format 32 items as an array of `long`, even where `long` has 64 bits, so the
    // value is read through that type.
    version = *reinterpret_cast<const long*>(data);
  }
  if (data) XFree(data);
  return version;
}

// Serves one request for the dragged data. The property is written on the requestor's window
// before SelectionNotify goes out, because that event tells the requestor the data can be read.
void Answer(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms, const std::string& list) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = request.property;
  if (request.target == atoms.uriList) {
    XChangeProperty(display, request.requestor, request.property, atoms.uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  } else if (request.target == atoms.targets) {
    const Atom offered[] = {atoms.targets, atoms.uriList};
    XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
  } else {
    // A property of None tells the requestor that the conversion to its target was refused.
    reply.xselection.property = None;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  // Base 0 takes the window id in decimal or as 0x-prefixed hex.
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const long x = std::atol(argv[2]), y = std::atol(argv[3]);
  std::string list;
  // Each URI ends in CRLF, the last one too: arguments `a` and `b` give `a\r\nb\r\n`.
  for (int i = 4; i < argc; ++i) list += std::string(argv[i]) + "\r\n";
  // The deleter closes the connection on every return below, which also destroys the source window
  // and gives up the selection. It is not called when opening failed.
  const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
  Display* display = connection.get();
  if (!display) return 1;
  const char* names[] = {"XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                         "XdndFinished", "XdndSelection", "XdndActionCopy", "text/uri-list", "TARGETS"};
  Atom a[11];
  XInternAtoms(display, const_cast<char**>(names), 11, False, a);
  const Atoms atoms{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]};
  const long version = AwareVersion(display, target, atoms.aware);
  if (version < 0) return 3;
  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // Ownership comes before the first message, since the target may ask for the data as soon as it
  // hears of the drag.
  XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
  // The top byte carries the protocol version, capped at 5: a target advertising 3 gets
  // 0x03000000. Bit 0 stays clear, meaning the types are listed in the message itself, here one
  // type and two empty slots.
  Send(display, target, source, atoms.enter, std::min(version, 5L) << 24, static_cast<long>(atoms.uriList), 0, 0);
  // Root coordinates share one value, x in the high half: x 100 and y 50 give 100 * 65536 + 50 =
  // 6553650.
  Send(display, target, source, atoms.position, 0, (x << 16) | y, CurrentTime, static_cast<long>(atoms.actionCopy));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < deadline) {
    // Events already in Xlib's queue do not make the socket readable, so it waits only when the
    // queue is empty. The 50 ms limit lets the loop check the deadline even when nothing arrives.
    if (XPending(display) == 0) {
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      poll(&descriptor, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      Answer(display, event.xselectionrequest, atoms, list);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status) {
      // Bit 0 of the status says whether the target would take a drop here. On a refusal the leave
      // message ends the drag before exit.
      if (!(event.xclient.data.l[1] & 1)) {
        Send(display, target, source, atoms.leave, 0, 0, 0, 0);
        return 4;
      }
      Send(display, target, source, atoms.drop, 0, CurrentTime, 0, 0);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
      return (event.xclient.data.l[1] & 1) ? 0 : 5;
    }
  }
  return 1;
}
