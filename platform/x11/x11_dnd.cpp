// XDND drop targets: the Enter / Position / Drop exchange with the dragging program, the drop's
// text/uri-list fetched from XdndSelection, and the drop-data object for the window's target.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <velumor/platform/drag_drop.h>
#include "platform/exchange/internal/uri_list.h"
#include "platform/x11/internal/x11_dnd.h"
#include "platform/x11/internal/x11_selection.h"
#include "platform/x11/internal/x11_window.h"

namespace velumor::platform {
namespace {

// Advertised in XdndAware and also used as the ceiling for what a source announces, so a source at
// version 7 is handled as 5.
constexpr long kXdndVersion = 5;
constexpr auto kDataTimeout = std::chrono::milliseconds(2000);

// The fields are filled by position, so the order of the names must match the order of the fields
// in XdndAtoms.
XdndAtoms InternXdndAtoms(Display* display) {
  const char* names[] = {"XdndAware", "XdndEnter",     "XdndPosition", "XdndStatus",
                         "XdndLeave", "XdndDrop",      "XdndFinished", "XdndSelection",
                         "XdndTypeList", "XdndActionCopy", "text/uri-list"};
  Atom atoms[std::size(names)];
  XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5],
          atoms[6], atoms[7], atoms[8], atoms[9], atoms[10]};
}

// Every message names our window in l[0]; the meaning of the other four values depends on the
// type. The receiver is read from dropTarget.source, so that must still be set when this is
// called.
void SendToSource(X11Window& w, Atom type, long l1, long l2, long l3, long l4) {
  XEvent reply{};
  reply.xclient.type = ClientMessage;
  reply.xclient.display = w.display;
  reply.xclient.window = w.dropTarget.source;
  reply.xclient.message_type = type;
  reply.xclient.format = 32;
  reply.xclient.data.l[0] = static_cast<long>(w.xid);
  reply.xclient.data.l[1] = l1;
  reply.xclient.data.l[2] = l2;
  reply.xclient.data.l[3] = l3;
  reply.xclient.data.l[4] = l4;
  XErrorTrap trap(w.display);  // the source may be gone already
  XSendEvent(w.display, w.dropTarget.source, False, NoEventMask, &reply);
}

// More than three types are listed in the source's XdndTypeList property.
std::vector<Atom> OfferedTypes(Display* display, const XClientMessageEvent& enter, const XdndAtoms& atoms) {
  std::vector<Atom> types;
  // Bit 0 of l[1] is clear when the message itself holds all the types, in l[2] to l[4], with None
  // in unused slots.
  if (!(enter.data.l[1] & 1)) {
    for (int i = 2; i < 5; ++i) {
      if (enter.data.l[i] != None) types.push_back(static_cast<Atom>(enter.data.l[i]));
    }
    return types;
  }
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  XErrorTrap trap(display);
  // The length counts 32-bit units, so at most 1024 atoms are read. A failed read gives an empty
  // list, and the drag is then refused.
  if (XGetWindowProperty(display, static_cast<::Window>(enter.data.l[0]), atoms.typeList, 0, 1024, False, XA_ATOM,
                         &actualType, &format, &count, &remaining, &data) == Success &&
      data && actualType == XA_ATOM && format == 32) {
    // Xlib hands out format 32 items as C longs, even where a long has 64 bits.
    const auto* list = reinterpret_cast<const unsigned long*>(data);
    types.assign(list, list + count);
  }
  if (data) XFree(data);
  return types;
}

void OnEnter(X11Window& w, const XClientMessageEvent& message) {
  DropTargetState& state = w.dropTarget;
  state.source = static_cast<::Window>(message.data.l[0]);
  // The top byte of l[1] is the source's version: 0x05000001 means version 5, with the set low bit
  // pointing to XdndTypeList.
  state.version = static_cast<int>(std::min<long>((message.data.l[1] >> 24) & 0xFF, kXdndVersion));
  const auto types = OfferedTypes(w.display, message, state.atoms);
  state.offersUriList = std::find(types.begin(), types.end(), state.atoms.uriList) != types.end();
}

void OnPosition(X11Window& w, const XClientMessageEvent& message) {
  DropTargetState& state = w.dropTarget;
  // Only the source that entered last is answered; after a leave or a drop there is none.
  if (static_cast<::Window>(message.data.l[0]) != state.source) return;
  // Root coordinates are packed into one value: 0x012C00C8 is x 300, y 200. They are stored
  // relative to the window, because the drop message brings no position and OnDrop uses the last
  // one seen here.
  const int rootX = static_cast<int>((message.data.l[2] >> 16) & 0xFFFF);
  const int rootY = static_cast<int>(message.data.l[2] & 0xFFFF);
  ::Window child = None;
  XTranslateCoordinates(w.display, w.features->root, w.xid, rootX, rootY, &state.x, &state.y, &child);
  // Accepting everywhere in the window, with no rectangle to stay quiet in.
  const long accept = state.offersUriList ? 1 : 0;
  SendToSource(w, state.atoms.status, accept, 0, 0, state.offersUriList ? static_cast<long>(state.atoms.actionCopy) : 0);
}

// A list that yields no file paths is passed on as plain text instead.
DataObject DropData(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto paths = FilePathsFromUriList(text);
  if (paths.empty()) return DataObject::ForText(std::string(text));
  return DataObject::ForFiles(paths);
}

// Blocks while the source delivers the data, up to kDataTimeout. The source gets its XdndFinished
// in either case, but the target hears only of a drop whose data arrived.
void OnDrop(X11Window& w, const XClientMessageEvent& message) {
  DropTargetState& state = w.dropTarget;
  if (static_cast<::Window>(message.data.l[0]) != state.source) return;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (state.offersUriList) {
    // Sources from version 1 on send the drop's timestamp, with which the selection has to be
    // requested; version 0 has none.
    const Time time = state.version >= 1 ? static_cast<Time>(message.data.l[2]) : CurrentTime;
    SelectionReader reader(w.display, state.atoms.selection, time);
    bytes = reader.Fetch("text/uri-list", SelectionReader::Clock::now() + kDataTimeout);
  }
  // An empty payload still counts as accepted; only a failed or late transfer does not.
  const bool accepted = bytes.has_value();
  // Must come before the source is cleared below, since SendToSource addresses it.
  SendToSource(w, state.atoms.finished, accepted ? 1 : 0, accepted ? static_cast<long>(state.atoms.actionCopy) : 0,
               0, 0);
  XFlush(w.display);
  // Everything the handler needs is copied out and the state reset first, so the window is ready
  // for another drag while the handler runs.
  DropTarget* target = state.target;
  const int x = state.x, y = state.y;
  state.source = None;
  state.offersUriList = false;
  if (!accepted) return;
  DataObject data = DropData(*bytes);
  target->OnDrop(data, x, y);  // last: the handler may destroy the window
}

}  // namespace

// Returns true when the event was an XDND message and is used up. Other client messages, such as a
// close request, give false and go on to the normal dispatch. After a drop the window may be gone,
// so nothing here touches it once OnDrop returns.
bool HandleDndEvent(X11Window& w, const XEvent& event) {
  DropTargetState& state = w.dropTarget;
  if (event.type != ClientMessage || !state.target) return false;
  const XClientMessageEvent& message = event.xclient;
  const Atom type = message.message_type;
  if (type == state.atoms.enter) {
    OnEnter(w, message);
  } else if (type == state.atoms.position) {
    OnPosition(w, message);
  } else if (type == state.atoms.leave) {
    state.source = None;
    state.offersUriList = false;
  } else if (type == state.atoms.drop) {
    OnDrop(w, message);
  } else {
    return false;
  }
  return true;
}

// Registering again replaces the earlier target and forgets a drag in progress.
bool X11RegisterDragDrop(HWND window, DropTarget* target) {
  X11Window* w = FindWindow(window);
  if (!w || !target) return false;
  w->dropTarget = {};
  w->dropTarget.target = target;
  w->dropTarget.atoms = InternXdndAtoms(w->display);
  // Format 32 property data is passed as longs, so this must not become an int.
  const long version = kXdndVersion;
  XChangeProperty(w->display, w->xid, w->dropTarget.atoms.aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  XFlush(w->display);
  return true;
}

bool X11RevokeDragDrop(HWND window) {
  X11Window* w = FindWindow(window);
  if (!w || !w->dropTarget.target) return false;
  // The property goes first, as the reset below also clears the atom that names it.
  XDeleteProperty(w->display, w->xid, w->dropTarget.atoms.aware);
  XFlush(w->display);
  w->dropTarget = {};
  return true;
}

}  // namespace velumor::platform
