#pragma once
// The Wayland side of the window layer, shared by the window, input, move and data code.
//
// A window has a wl_surface only while it is shown. A window that another one is owned by (the
// skin window, owner of the host form) becomes a subsurface of that window's surface, placed
// below it, so the compositor moves the pair as one; every other shown window is an xdg_toplevel
// of a fixed size. Roles are given (and changed) when the program next pumps messages, once the
// ownership of the windows it just showed is known.
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <velumor/platform/drag_drop.h>
#include <velumor/platform/handles.h>
#include <velumor/platform/windows.h>
#include "platform/window_words.h"

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace velumor::platform {

// One shared-memory buffer of ARGB8888 pixels (premultiplied B, G, R, A in memory).
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool busy = false;  // the compositor holds it until it releases it
};

struct WaylandWindow final : HandleObject, WindowWords {
  HWND self = 0;
  // Where the program placed the window. Wayland does not tell clients where their toplevels
  // are: only the offset between a subsurface and its parent comes from these.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool visible = false;
  std::string title;
  WindowListener* listener = nullptr;
  HBITMAP backing = 0;  // the painted content, 32 bpp top-down
  bool hasWindowRegion = false;
  std::vector<RECT> windowRegion;  // SetWindowRgn's, in window pixels
  // The pixels of the last content that take input (1) or let it through (0), row by row.
  std::vector<std::uint8_t> inputMask;
  std::int32_t inputMaskWidth = 0;
  DropTarget* dropTarget = nullptr;

  // Protocol objects, present while the window is shown.
  enum class Role { None, Toplevel, Subsurface };
  Role role = Role::None;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  bool configured = false;
  wl_subsurface* subsurface = nullptr;
  HWND parent = 0;  // the window whose surface a subsurface belongs to
  wl_surface* parentSurface = nullptr;
  std::vector<std::unique_ptr<ShmBuffer>> buffers;  // stable addresses for the release events

  ~WaylandWindow() override;
};

WaylandWindow* FindWaylandWindow(HWND window);
HWND WindowForSurface(wl_surface* surface);  // 0 for surfaces that are not ours
WindowListener* ListenerOf(HWND window);
// Whether the window's pixel takes input; true for what is not ours or not yet shown. Only sway
// sends presses on the others (internal/sway_input.h).
bool TakesInputAt(HWND window, int x, int y);
// Gives each shown window its role (toplevel or subsurface) and takes it from hidden ones.
void RealizeWindows();
// The window that takes drops arriving on the window's surface (itself, or the host it owns),
// with the offset from the surface's pixels to the target's.
HWND DropTargetWindow(HWND window, int& dx, int& dy);

}  // namespace velumor::platform
