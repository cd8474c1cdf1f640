// The connection to the compositor: globals, seats (pointer and keyboard focus, shift keys), and
// the pump that reads and handles events.
#include "platform/wayland/internal/wayland_connection.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/wayland/internal/sway_input.h"
#include "platform/wayland/internal/wayland_window.h"

namespace velumor::platform {
namespace {

// Connects to the compositor once per process and turns its events into calls on window listeners.
// SharedWayland makes the connection; registry events bind the globals and create a WaylandSeat
// per wl_seat, whose pointer and keyboard handlers keep the seat's state and forward to the
// listener of the window under the pointer. Once connected, events are read in Pump, which also
// gives windows their roles before and after handlers run. The dead flag is shared by all of it:
// once set, Alive() is false, requests stop, and the next Pump ends the process.
constexpr std::uint32_t kButtonLeft = 0x110;  // linux/input-event-codes.h BTN_LEFT
constexpr std::uint32_t kButtonRight = 0x111;
constexpr std::uint32_t kButtonMiddle = 0x112;

// Buttons other than these three give 0, which sets no bit in the held or dropped masks and makes
// PointerButton return before it looks for a listener.
int ButtonBit(std::uint32_t button) {
  switch (button) {
    case kButtonLeft: return kLeftButton;
    case kButtonRight: return kRightButton;
    case kButtonMiddle: return kMiddleButton;
    default: return 0;
  }
}

// The pointer handed to the listeners is the seat's own address. It stays valid when the seats
// vector grows because the vector holds unique_ptrs, so a seat must not be moved to another
// object.
WaylandSeat& SeatOf(void* data) { return *static_cast<WaylandSeat*>(data); }

// False while the first roundtrips run, since SharedWayland returns nullptr until Connect has
// finished.
bool Moving() {
  const WaylandConnection* c = SharedWayland();
  return c && c->moving;
}

// --- pointer ---

void PointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  // An enter only records the state and calls no listener; the window hears of the pointer with
  // the next motion or button. Coordinates are 24.8 fixed point cut to whole pixels: 3264 is 12.75
  // and gives 12.
  WaylandSeat& seat = SeatOf(data);
  seat.pointerSurface = surface;
  seat.x = wl_fixed_to_int(x);
  seat.y = wl_fixed_to_int(y);
  ++seat.enterCount;
}

void PointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
  // Without a surface, WindowForSurface has no window of ours to find, so nothing is forwarded
  // until the next enter.
  WaylandSeat& seat = SeatOf(data);
  seat.pointerSurface = nullptr;
  // A compositor that takes the pointer (a move) keeps the release to itself.
  seat.buttons = 0;
  // Both masks are cleared together: a bit left in droppedButtons would hold back motion and
  // swallow a later release of the same button.
  seat.droppedButtons = 0;
  ++seat.leaveCount;
}

void PointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  // The position is kept up to date during a move too, so that the first event after it starts
  // from the right place.
  WaylandSeat& seat = SeatOf(data);
  seat.x = wl_fixed_to_int(x);
  seat.y = wl_fixed_to_int(y);
  if (Moving()) return;
  const HWND window = WindowForSurface(seat.pointerSurface);
  // A held press of ours keeps the pointer's moves wherever they go, as the input region would.
  if (seat.buttons == 0 && (seat.droppedButtons != 0 || !TakesInputAt(window, seat.x, seat.y))) return;
  // With no button held, motion is forwarded only over pixels that take input. With the left
  // button held from a press of ours, it is forwarded even over a pixel whose mask is 0.
  if (WindowListener* listener = ListenerOf(window)) listener->OnMouseMove(seat.buttons, seat.shift, seat.x, seat.y);
}

void PointerButton(void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button,
                   std::uint32_t state) {
  // Each press ends in one of two masks, droppedButtons or buttons, and its release is matched
  // against the same one. So a listener that saw no OnMouseDown for a dropped press sees no
  // OnMouseUp either, even if the pointer has since reached a pixel that takes input.
  WaylandSeat& seat = SeatOf(data);
  const int bit = ButtonBit(button);
  const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
  // A press where the window takes no input (sent by sway alone, internal/sway_input.h) reaches
  // nothing of ours, and neither does its release: no click, no caption drag from its serial.
  if (pressed && !Moving() && !TakesInputAt(WindowForSurface(seat.pointerSurface), seat.x, seat.y)) {
    seat.droppedButtons |= bit;
    return;
  }
  // The test is per button: with a dropped left press and an accepted right press, releasing left
  // ends here while releasing right goes on to the listener.
  if (!pressed && (seat.droppedButtons & bit)) {
    seat.droppedButtons &= ~bit;
    return;
  }
  if (pressed) {
    // The serial is recorded before the check for unknown buttons and for a running move, so it
    // belongs to the latest press that was not dropped, whichever button made it. lastPressSeat
    // tells which seat holds it, and RegistryGlobalRemove clears that pointer when the seat goes.
    seat.pressSerial = serial;
    seat.pressValid = true;
    if (WaylandConnection* connection = SharedWayland()) connection->lastPressSeat = &seat;
    seat.buttons |= bit;
  } else {
    seat.buttons &= ~bit;
  }
  // The masks are already updated here, so a press or release during a move still counts even
  // though no listener hears of it.
  if (bit == 0 || Moving()) return;
  // The listener is called last and nothing of the seat is touched after it, so the handler is
  // free to change windows.
  const HWND window = WindowForSurface(seat.pointerSurface);
  if (WindowListener* listener = ListenerOf(window)) {
    if (pressed) {
      listener->OnMouseDown(bit, seat.shift, seat.x, seat.y);
    } else {
      listener->OnMouseUp(bit, seat.shift, seat.x, seat.y);
    }
  }
}

// The empty handlers are needed: libwayland calls the listener's slot for each event it receives
// and aborts the program when that slot is null.
void PointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

// Bound at version 5: the later events are never sent.
const wl_pointer_listener kPointerListener = {PointerEnter,      PointerLeave,    PointerMotion,
                                              PointerButton,     PointerAxis,     PointerFrame,
                                              PointerAxisSource, PointerAxisStop, PointerAxisDiscrete,
                                              nullptr};

// --- keyboard ---

void KeyboardKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
  ::close(fd);  // keys are not reported; only the shift keys, read from the modifier bits
}

void KeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
  SeatOf(data).keyboardSurface = surface;
}

void KeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  // Key releases after the focus is gone are not sent to us, so the shift state is cleared here;
  // otherwise a Ctrl held while switching away would seem stuck.
  WaylandSeat& seat = SeatOf(data);
  seat.keyboardSurface = nullptr;
  seat.shift = 0;
}

void KeyboardKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

// The modifier bits of the keymaps compositors send: Shift, Lock, Control, Mod1 (Alt).
void KeyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                       std::uint32_t locked, std::uint32_t) {
  const std::uint32_t held = depressed | latched | (locked & ~2u);  // Caps Lock is not Shift
  // Latched and locked modifiers count as held, as sticky keys need. For example depressed 5 (1 |
  // 4) gives kShiftMask | kCtrlMask, while locked 2, Caps Lock alone, gives 0.
  SeatOf(data).shift = ((held & 1u) ? kShiftMask : 0) | ((held & 4u) ? kCtrlMask : 0) | ((held & 8u) ? kAltMask : 0);
}

void KeyboardRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener kKeyboardListener = {KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                                KeyboardKey,    KeyboardModifiers, KeyboardRepeatInfo};

// --- seat ---

void SeatCapabilities(void* data, wl_seat* wlSeat, std::uint32_t capabilities) {
  // The event may come again when devices are plugged in or out, so each branch compares the
  // capability with the proxy already held. That keeps at most one pointer and one keyboard per
  // seat and makes a repeated event harmless.
  WaylandSeat& seat = SeatOf(data);
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (hasPointer && !seat.pointer) {
    seat.pointer = wl_seat_get_pointer(wlSeat);
    wl_pointer_add_listener(seat.pointer, &kPointerListener, &seat);
  } else if (!hasPointer && seat.pointer) {
    wl_pointer_destroy(seat.pointer);
    seat.pointer = nullptr;
    // A destroyed pointer delivers no leave, so the surface is forgotten here; the keyboard branch
    // below does the same, and FocusedSeat relies on it.
    seat.pointerSurface = nullptr;
  }
  if (hasKeyboard && !seat.keyboard) {
    seat.keyboard = wl_seat_get_keyboard(wlSeat);
    wl_keyboard_add_listener(seat.keyboard, &kKeyboardListener, &seat);
  } else if (!hasKeyboard && seat.keyboard) {
    wl_keyboard_destroy(seat.keyboard);
    seat.keyboard = nullptr;
    seat.keyboardSurface = nullptr;
  }
}

void SeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

// --- output: its size for the screen metrics ---

void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}

void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  // An output may announce several modes; only the one flagged as current is its size.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto& connection = *static_cast<WaylandConnection*>(data);
  connection.outputWidth = width;
  connection.outputHeight = height;
}

void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, std::int32_t) {}

// Bound at version 2: name and description are never sent.
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone, OutputScale, nullptr, nullptr};

// --- globals ---

void WmBasePing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
// The compositor pings to see whether the client still responds. The pong is sent from a handler,
// so it goes out only if the program keeps pumping.
const xdg_wm_base_listener kWmBaseListener = {WmBasePing};

template <class T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface, std::uint32_t offered,
        std::uint32_t wanted) {
  // Binding above the advertised version is a protocol error, and above the wanted one would bring
  // events the listeners have no handler for. A seat offered at version 9 is bound at 5, one
  // offered at 3 is bound at 3.
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

void RegistryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  auto& c = *static_cast<WaylandConnection*>(data);
  // The null checks make the first global of a kind win, so a second wl_output is ignored and the
  // screen size stays that of the first. Seats have no such check: each one announced gets its own
  // WaylandSeat.
  const std::string_view kind = interface;
  if (kind == wl_compositor_interface.name && !c.compositor) {
    // Kept beside the proxy with the same limit as in the Bind below; the two numbers must change
    // together, as must those of the data device manager.
    c.compositorVersion = std::min(version, 4u);
    c.compositor = Bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
  } else if (kind == wl_subcompositor_interface.name && !c.subcompositor) {
    c.subcompositor = Bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, version, 1);
  } else if (kind == wl_shm_interface.name && !c.shm) {
    c.shm = Bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
  } else if (kind == xdg_wm_base_interface.name && !c.wmBase) {
    c.wmBase = Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 2);
    xdg_wm_base_add_listener(c.wmBase, &kWmBaseListener, nullptr);
  } else if (kind == zxdg_decoration_manager_v1_interface.name && !c.decorations) {
    c.decorations = Bind<zxdg_decoration_manager_v1>(registry, name, zxdg_decoration_manager_v1_interface, version, 1);
  } else if (kind == wl_data_device_manager_interface.name && !c.dataDeviceManager) {
    c.dataDeviceVersion = std::min(version, 3u);
    c.dataDeviceManager = Bind<wl_data_device_manager>(registry, name, wl_data_device_manager_interface, version, 3);
  } else if (kind == wl_output_interface.name && !c.output) {
    c.output = Bind<wl_output>(registry, name, wl_output_interface, version, 2);
    wl_output_add_listener(c.output, &kOutputListener, &c);
  } else if (kind == wl_seat_interface.name) {
    auto seat = std::make_unique<WaylandSeat>();
    seat->name = name;
    seat->seat = Bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
    wl_seat_add_listener(seat->seat, &kSeatListener, seat.get());
    // Globals come in an order the compositor chooses. A seat announced before the data device
    // manager is left without a data device here, and Connect attaches it after the first
    // roundtrip; a seat plugged in later gets it at once.
    if (c.dataDeviceManager) AttachDataDevice(c, *seat);
    c.seats.push_back(std::move(seat));
  }
}

void RegistryGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& c = *static_cast<WaylandConnection*>(data);
  // Only seats are looked up: the removal of another global finds no match and changes nothing.
  // The number is the registry's name for the global, unique among those present.
  const auto gone = std::find_if(c.seats.begin(), c.seats.end(), [&](const auto& s) { return s->name == name; });
  if (gone == c.seats.end()) return;
  // Must come before the erase, which destroys the seat this raw pointer refers to.
  if (c.lastPressSeat == gone->get()) c.lastPressSeat = nullptr;
  c.seats.erase(gone);
}

const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

// Where libwayland would connect, or empty when it has nowhere to go (it would only complain).
std::string SocketToTry() {
  // With WAYLAND_DISPLAY unset and XDG_RUNTIME_DIR as /run/user/1000, the result is
  // /run/user/1000/wayland-0 if a socket is there. An absolute WAYLAND_DISPLAY is returned without
  // looking at the file, and needs no runtime directory.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string name = display && *display ? display : "wayland-0";
  if (name.front() == '/') return name;
  if (!runtime || !*runtime) return {};
  const std::string path = std::string(runtime) + "/" + name;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? path : std::string();
}

// The connection once made; the attempt is remembered by the socket it was for.
class ConnectionOwner {
 public:
  WaylandConnection* Get() {
    std::lock_guard lock(mutex_);
    // Returned even when it has died since, so callers must check Alive() before sending requests.
    if (connection_) return connection_;
    const std::string socket = SocketToTry();
    // A failed attempt is not repeated while the answer of SocketToTry stays the same. If the
    // socket file appears later, the answer changes from empty to its path and a new attempt
    // follows. tried_ is needed because the first answer may itself be empty, equal to the initial
    // triedSocket_.
    if (tried_ && socket == triedSocket_) return nullptr;
    tried_ = true;
    // Stored before Connect runs: a handler of its roundtrips that calls SharedWayland then gets
    // nullptr from the check above instead of starting a second connection.
    triedSocket_ = socket;
    if (socket.empty()) return nullptr;
    connection_ = Connect(socket);
    return connection_;
  }

 private:
  static WaylandConnection* Connect(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (!display) return nullptr;
    // Kept until exit: windows and their proxies may be destroyed as late as static destruction.
    auto* c = new WaylandConnection;
    c->display = display;
    c->registry = wl_display_get_registry(display);
    wl_registry_add_listener(c->registry, &kRegistryListener, c);
    // Globals first, then what they announce (seat capabilities, output modes).
    const bool announced = c->Roundtrip();
    for (auto& seat : c->seats) {
      if (c->dataDeviceManager && !seat->dataDevice) AttachDataDevice(*c, *seat);
    }
    // The decoration manager, the data device manager, the output and seats are optional; these
    // four are not. If the first roundtrip failed, the second is not attempted.
    if (!announced || !c->Roundtrip() || !c->compositor || !c->shm || !c->wmBase || !c->subcompositor) {
      c->dead = true;
      return nullptr;  // unusable: the compositor lacks what a window needs (the object is left)
    }
    c->sway = ServedBySway(display);
    return c;
  }

  std::recursive_mutex mutex_;  // handlers of the first roundtrips may ask for the connection
  WaylandConnection* connection_ = nullptr;
  bool tried_ = false;
  std::string triedSocket_;
};

}  // namespace

bool WaylandOffer::Offers(const std::string& type) const {
  return std::find(types.begin(), types.end(), type) != types.end();
}

WaylandOffer::~WaylandOffer() {
  // A live connection is told that the offer is finished with. Otherwise only the client's proxy
  // is freed, since no request may be sent on a dead connection.
  const WaylandConnection* c = SharedWayland();
  if (!offer) return;
  if (c && c->Alive()) {
    wl_data_offer_destroy(offer);
  } else {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(offer));
  }
}

WaylandSeat::~WaylandSeat() {
  // The offers go first, while the data device that announced them still exists, and the seat goes
  // after the objects made from it.
  pendingOffer.reset();
  dragOffer.reset();
  selection.reset();
  const WaylandConnection* c = SharedWayland();
  const bool alive = c && c->Alive();
  auto release = [alive](auto* proxy, auto destroy) {
    if (!proxy) return;
    if (alive) {
      destroy(proxy);
    } else {
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
    }
  };
  release(dataDevice, wl_data_device_destroy);
  release(pointer, wl_pointer_destroy);
  release(keyboard, wl_keyboard_destroy);
  release(seat, wl_seat_destroy);
}

void WaylandConnection::Flush() {
  if (!Alive()) return;
  // EAGAIN means that the socket is full, not lost: the rest stays buffered and goes out with a
  // later flush. The second check catches an error libwayland has already recorded even when this
  // flush succeeds.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) dead = true;
  if (wl_display_get_error(display) != 0) dead = true;
}

bool WaylandConnection::Roundtrip() {
  if (!Alive()) return false;
  // Event handlers run inside the roundtrip, so the state of seats and windows may have changed
  // when it returns.
  if (wl_display_roundtrip(display) < 0 || wl_display_get_error(display) != 0) dead = true;
  return !dead;
}

namespace {

// As every Wayland (and Xlib) program does when its display goes: say so and end, through exit()
// so that the program's exit handlers run. Only the pump ends the process; the requests that
// found the connection dead have been dropped.
[[noreturn]] void EndOnLostConnection(wl_display* display) {
  // EPROTO marks an error the compositor raised against a request of ours, for which libwayland
  // keeps the interface, object id and code; any other error is reported as a lost connection.
  std::uint32_t id = 0;
  const wl_interface* interface = nullptr;
  if (wl_display_get_error(display) == EPROTO) {
    const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
    std::fprintf(stderr, "velumor: Wayland protocol error %u on %s@%u\n", code, interface ? interface->name : "?", id);
  } else {
    std::fprintf(stderr, "velumor: the connection to the Wayland compositor was lost\n");
  }
  std::exit(1);
}

}  // namespace

int WaylandConnection::Pump(int timeoutMs) {
  // Covers a connection that died between pumps, in a Flush or Roundtrip elsewhere. Without a
  // display there is nothing to end, and the pump returns 0.
  if (display && dead) EndOnLostConnection(display);
  if (!Alive()) return 0;
  // Windows shown since the last pump get their roles before any event is handled, and the
  // requests this makes go out with the Flush before the poll.
  RealizeWindows();
  int handled = 0;
  auto dispatchPending = [&] {
    const int n = wl_display_dispatch_pending(display);
    if (n < 0) {
      dead = true;
    } else {
      handled += n;
    }
  };
  // libwayland refuses to prepare a read while events are queued, so the queue is emptied until it
  // agrees. From then on the read must be either carried out or cancelled, exactly once, on each
  // path below.
  dispatchPending();
  while (Alive() && wl_display_prepare_read(display) != 0) dispatchPending();
  if (!Alive()) return handled;
  // Sent before waiting: the compositor cannot answer requests that are still in our buffer, and
  // the poll would run out its whole timeout.
  Flush();
  pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
  // Events already handled make the poll a mere look: with handled at 3 and timeoutMs at 50 it
  // waits 0 ms, so the caller gets to act on them at once.
  const int ready = dead ? 0 : ::poll(&descriptor, 1, handled > 0 ? 0 : timeoutMs);
  if (ready > 0 && (descriptor.revents & POLLIN)) {
    // This only moves events from the socket to the queue; their handlers run in the
    // dispatchPending below. Data is read even when the socket also reports a hangup, so the last
    // events and a final protocol error are not lost.
    if (wl_display_read_events(display) < 0) dead = true;
  } else {
    wl_display_cancel_read(display);
    if (ready > 0 && (descriptor.revents & (POLLHUP | POLLERR))) dead = true;
  }
  if (Alive()) dispatchPending();
  if (Alive()) RealizeWindows();  // handlers may have changed what is shown
  Flush();
  if (dead) EndOnLostConnection(display);
  return handled;
}

WaylandSeat* WaylandConnection::FocusedSeat() const {
  for (const auto& seat : seats) {
    // A seat can keep a surface that no longer belongs to a window of ours, so the surface is
    // looked up again. With several seats, the one announced first wins.
    if (seat->keyboardSurface && WindowForSurface(seat->keyboardSurface)) return seat.get();
  }
  return nullptr;
}

WaylandConnection* SharedWayland() {
  // Never destroyed: windows held by static objects end after every other static.
  static auto* owner = new ConnectionOwner;
  return owner->Get();
}

}  // namespace velumor::platform
