#pragma once
// Windows as drop targets for files dragged from other programs (XDND version 5 on X11,
// wl_data_device on Wayland). A window that opts in accepts drags that carry text/uri-list and
// hands each drop to its target as a drop-data object: local files as the file list, anything
// else as text. On Wayland a drop on a skin window reaches the target of the host form it owns.
#include <velumor/platform/drop_data.h>
#include <velumor/platform/types.h>

namespace velumor::platform {

class DropTarget {
 public:
  virtual ~DropTarget() = default;
  // x and y are client pixels of the drop point. The window may be destroyed from here.
  virtual void OnDrop(DataObject& Data, int x, int y) = 0;
};

// The target must outlive the registration (RevokeDragDrop or the window's end). False for a
// handle that is not a window.
bool RegisterDragDrop(HWND window, DropTarget* target);
bool RevokeDragDrop(HWND window);

}  // namespace velumor::platform
