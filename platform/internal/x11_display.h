#pragma once
// The process's one connection to the X server. Only platform sources include Xlib; everything
// else sees an opaque pointer.
struct _XDisplay;

namespace velumor::platform {

// nullptr when DISPLAY is unset or the server cannot be reached. Opened once, closed at exit.
_XDisplay* SharedDisplay();

}  // namespace velumor::platform
