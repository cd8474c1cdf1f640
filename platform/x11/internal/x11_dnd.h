#pragma once
// The XDND drop-target side of a window (x11_dnd.cpp), reached from the event dispatch.
#include <X11/Xlib.h>

namespace velumor::platform {

class DropTarget;
struct X11Window;

struct XdndAtoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy, uriList;
};

// One drag at a time: the source that entered and whether it offers a file list.
struct DropTargetState {
  DropTarget* target = nullptr;
  XdndAtoms atoms{};
  ::Window source = None;
  int version = 0;
  bool offersUriList = false;
  int x = 0;  // the last position, client pixels
  int y = 0;
};

// Handles the event when it is an XDND message for the window; false otherwise.
bool HandleDndEvent(X11Window& window, const XEvent& event);

}  // namespace velumor::platform
