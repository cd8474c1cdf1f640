#pragma once
// The process's one connection to the Wayland compositor, its globals and seats.
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace velumor::platform {

// A data offer (a drag's or the selection's) and the MIME types it names.
struct WaylandOffer {
  wl_data_offer* offer = nullptr;
  std::vector<std::string> types;
  bool Offers(const std::string& type) const;
  ~WaylandOffer();
};

struct WaylandSeat {
  wl_seat* seat = nullptr;
  std::uint32_t name = 0;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_data_device* dataDevice = nullptr;

  // Pointer: the surface it is on, where (surface pixels), the buttons held, the last press.
  wl_surface* pointerSurface = nullptr;
  int x = 0;
  int y = 0;
  int buttons = 0;  // kLeftButton | kRightButton | kMiddleButton
  int droppedButtons = 0;  // held since a press that reached nothing of ours
  std::uint32_t pressSerial = 0;
  bool pressValid = false;
  std::uint32_t enterCount = 0;  // pointer enters seen, for the end of a move
  std::uint32_t leaveCount = 0;
  // Keyboard: the surface that has the focus, and the shift keys held (kShiftMask...).
  wl_surface* keyboardSurface = nullptr;
  int shift = 0;

  // The offer being dragged over us (with where it is), and the current selection's.
  std::unique_ptr<WaylandOffer> pendingOffer;  // announced, not yet entered or selected
  std::unique_ptr<WaylandOffer> dragOffer;
  wl_surface* dragSurface = nullptr;
  std::uint32_t dragSerial = 0;
  int dragX = 0;
  int dragY = 0;
  bool dragAccepted = false;
  std::unique_ptr<WaylandOffer> selection;

  ~WaylandSeat();
};

struct WaylandConnection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  std::uint32_t compositorVersion = 0;
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  zxdg_decoration_manager_v1* decorations = nullptr;  // absent on compositors that never decorate
  bool sway = false;  // our surfaces take input everywhere (internal/sway_input.h)
  wl_data_device_manager* dataDeviceManager = nullptr;
  std::uint32_t dataDeviceVersion = 0;
  wl_output* output = nullptr;
  std::int32_t outputWidth = 0;  // the first output's current mode
  std::int32_t outputHeight = 0;
  std::vector<std::unique_ptr<WaylandSeat>> seats;
  WaylandSeat* lastPressSeat = nullptr;
  // While the compositor moves a window the pointer's events belong to the move, not to listeners.
  bool moving = false;
  // Set once the compositor is gone or has raised a protocol error: no request is sent again.
  bool dead = false;

  bool Alive() const { return display != nullptr && !dead; }
  // Sends what is buffered; marks the connection dead when it fails.
  void Flush();
  // Waits for the compositor to handle every request sent; false when the connection is dead.
  bool Roundtrip();
  // Handles what is queued, then waits up to timeoutMs for more; returns the events handled.
  int Pump(int timeoutMs);
  // The seat whose keyboard focus is on one of our surfaces, or nullptr.
  WaylandSeat* FocusedSeat() const;
};

// nullptr when no compositor can be reached. The attempt is made again once WAYLAND_DISPLAY or
// XDG_RUNTIME_DIR changes. The connection is kept until exit (never closed under live windows).
WaylandConnection* SharedWayland();

// Sets up the seat's data device (wayland_data.cpp).
void AttachDataDevice(WaylandConnection& connection, WaylandSeat& seat);

}  // namespace velumor::platform
