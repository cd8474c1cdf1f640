#pragma once
// The process's one connection to the X server. Only platform sources include Xlib; everything
// else sees an opaque pointer.
struct _XDisplay;

namespace velumor::platform {

// nullptr when DISPLAY is unset or the server cannot be reached; a later call tries again once
// DISPLAY names another server. The connection stays open until exit.
_XDisplay* SharedDisplay();
// Closes the connection now; the next SharedDisplay() reads DISPLAY again. For test fixtures that
// end their X server: Xlib ends the process when a server vanishes under an open connection.
void CloseSharedDisplay();
// Whether calls on this connection may still be made: it is the open one and its server has not
// gone away. Objects that outlive their connection (destroyed at exit) check it first.
bool DisplayUsable(_XDisplay* display);

}  // namespace velumor::platform
