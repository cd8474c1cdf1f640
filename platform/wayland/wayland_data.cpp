// Drops and the clipboard through wl_data_device: a drag's text/uri-list becomes the drop-data
// object of the window's target, the selection gives pictures and file lists. Without the
// keyboard focus a Wayland client is shown no selection; the clipboard is then read through X11
// when an X server (XWayland) is reachable, and is otherwise empty.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <velumor/platform/clipboard.h>
#include <velumor/platform/drag_drop.h>
#include "platform/exchange/internal/uri_list.h"
#include "platform/wayland/internal/wayland_connection.h"
#include "platform/wayland/internal/wayland_window.h"
#include "platform/window_system.h"

namespace velumor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Receives dragged files and reads the clipboard through each seat's wl_data_device. An offer is
// announced first and parked in pendingOffer, then claimed by a drag's enter or by a selection,
// each of which owns it until it is replaced or ended. Drops and clipboard reads both fetch their
// bytes with Receive, which blocks up to a deadline. The clipboard functions go through
// FocusedSelection first, and its answer decides between Wayland and X11.
const std::string kUriList = "text/uri-list";
const std::string kCopiedFiles = "x-special/gnome-copied-files";
// In order of preference: ImageType takes the first of these that is offered, whatever order the
// sender lists them in.
constexpr std::array<std::string_view, 4> kImageTypes = {"image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp"};
// The drop handler blocks the pump while it reads, so this bounds how long a slow sender can
// freeze the program.
constexpr auto kDropTimeout = std::chrono::milliseconds(2000);
// 256 shifted by 20 is 268435456 bytes. A transfer that would pass it is given up as a whole, not
// cut short.
constexpr std::size_t kMaxTransfer = std::size_t{256} << 20;

WaylandSeat& SeatOf(void* data) { return *static_cast<WaylandSeat*>(data); }

// --- offers ---

void OfferType(void* data, wl_data_offer*, const char* type) { static_cast<WaylandOffer*>(data)->types.emplace_back(type); }
void OfferSourceActions(void*, wl_data_offer*, std::uint32_t) {}
void OfferAction(void*, wl_data_offer*, std::uint32_t) {}
// The type events follow the announcement and come before the enter or selection that uses the
// offer, so the list is complete by the time Offers is asked.
const wl_data_offer_listener kOfferListener = {OfferType, OfferSourceActions, OfferAction};

// The offer announced last, if it is this one.
std::unique_ptr<WaylandOffer> TakeAnnounced(WaylandSeat& seat, wl_data_offer* offer) {
  // A null offer is how the compositor says that there is none, and gives nullptr. An offer that
  // does not match leaves pendingOffer untouched.
  if (!offer || !seat.pendingOffer || seat.pendingOffer->offer != offer) return nullptr;
  return std::move(seat.pendingOffer);
}

// The offer's data of one MIME type, read from a pipe until the sender closes it.
std::optional<std::vector<std::uint8_t>> Receive(WaylandConnection& c, const WaylandOffer& offer,
                                                 const std::string& type, Clock::time_point deadline) {
  // No Wayland event is dispatched while this waits, so the offer passed in cannot be replaced by
  // a new selection meanwhile.
  int fds[2];
  if (!c.Alive() || ::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // libwayland sends a duplicate of the descriptor, so our write end is closed right after; were
  // it left open, the read would never see the end of the data. The Flush is needed as well, since
  // the sender starts only when the request reaches it.
  wl_data_offer_receive(offer.offer, type.c_str(), fds[1]);
  ::close(fds[1]);
  c.Flush();
  std::vector<std::uint8_t> bytes;
  bool complete = false;
  while (c.Alive()) {
    // The deadline covers the whole transfer, not each chunk. Under 1 ms left rounds down to 0 and
    // stops the loop, and a negative value must not reach poll, which would wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd descriptor{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t chunk[65536];
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    // Reading 0 bytes means that each write end is closed, the only sign that the data is whole.
    // Timeouts, errors and the size limit leave complete false, and the partial bytes are
    // discarded.
    if (got == 0) {
      complete = true;
      break;
    }
    if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > kMaxTransfer) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fds[0]);
  if (!complete) return std::nullopt;
  return bytes;
}

DataObject DropData(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A list that yields no file path is still delivered, as the raw text.
  auto paths = FilePathsFromUriList(text);
  if (paths.empty()) return DataObject::ForText(std::string(text));
  return DataObject::ForFiles(paths);
}

// --- the data device ---

void DeviceDataOffer(void* data, wl_data_device*, wl_data_offer* offer) {
  // The listener gets the heap address of the WaylandOffer, which stays the same as the unique_ptr
  // moves from pendingOffer to a drag or selection. An earlier offer that nobody claimed is
  // destroyed by the assignment.
  auto announced = std::make_unique<WaylandOffer>();
  announced->offer = offer;
  wl_data_offer_add_listener(offer, &kOfferListener, announced.get());
  SeatOf(data).pendingOffer = std::move(announced);
}

// A drop is taken where the window takes input: on sway our surfaces get drags over every pixel.
bool Accepts(const WaylandSeat& seat) {
  int dx = 0, dy = 0;
  const HWND window = WindowForSurface(seat.dragSurface);
  // The pixel is tested on the window under the drag, in that surface's coordinates, even when the
  // target is another window; the offsets are not needed here.
  return seat.dragOffer && seat.dragOffer->Offers(kUriList) && DropTargetWindow(window, dx, dy) != 0 &&
         TakesInputAt(window, seat.dragX, seat.dragY);
}

// Needs a dragOffer. The answer is remembered so that DeviceMotion can tell when it has changed.
void Answer(WaylandSeat& seat, std::uint32_t serial) {
  const bool accepted = Accepts(seat);
  seat.dragAccepted = accepted;
  // A null type tells the sender that the drop would be refused here. Actions exist from version 3
  // on, and sending them to an older object would be a protocol error; 0 there means no action.
  wl_data_offer_accept(seat.dragOffer->offer, serial, accepted ? kUriList.c_str() : nullptr);
  const WaylandConnection* c = SharedWayland();
  if (c && c->dataDeviceVersion >= 3) {
    const std::uint32_t copy = WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY;
    wl_data_offer_set_actions(seat.dragOffer->offer, accepted ? copy : 0, accepted ? copy : 0);
  }
}

void DeviceEnter(void* data, wl_data_device*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y,
                 wl_data_offer* offer) {
  WaylandSeat& seat = SeatOf(data);
  seat.dragOffer = TakeAnnounced(seat, offer);
  seat.dragSurface = surface;
  // Motion events carry no serial, so the one from the enter is kept for the answers given later
  // in the same drag.
  seat.dragSerial = serial;
  seat.dragX = wl_fixed_to_int(x);
  seat.dragY = wl_fixed_to_int(y);
  if (seat.dragOffer) Answer(seat, serial);
}

void DeviceLeave(void* data, wl_data_device*) {
  WaylandSeat& seat = SeatOf(data);
  seat.dragOffer.reset();
  seat.dragSurface = nullptr;
  seat.dragAccepted = false;
}

void DeviceMotion(void* data, wl_data_device*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  WaylandSeat& seat = SeatOf(data);
  seat.dragX = wl_fixed_to_int(x);
  seat.dragY = wl_fixed_to_int(y);
  // Only a change is answered: moving from a pixel that takes input to one that does not sends one
  // refusal, and further motion over such pixels sends nothing.
  if (seat.dragOffer && Accepts(seat) != seat.dragAccepted) Answer(seat, seat.dragSerial);
}

void DeviceDrop(void* data, wl_data_device*) {
  WaylandSeat& seat = SeatOf(data);
  WaylandConnection* c = SharedWayland();
  // Taken out of the seat, so each return below destroys the offer and the seat is ready for the
  // next drag.
  std::unique_ptr<WaylandOffer> offer = std::move(seat.dragOffer);
  int dx = 0, dy = 0;
  // Looked up before dragSurface is cleared. dx and dy lead from the surface's pixels to the
  // target's: a drop at 30, 40 with offsets -10, -20 arrives at 20, 20.
  const HWND target = DropTargetWindow(WindowForSurface(seat.dragSurface), dx, dy);
  seat.dragSurface = nullptr;
  if (!c || !offer || !target || !seat.dragAccepted || !offer->Offers(kUriList)) return;
  const auto bytes = Receive(*c, *offer, kUriList, Clock::now() + kDropTimeout);
  // Finish must follow the receive and come before the offer is destroyed, and exists from version
  // 3 on.
  if (c->dataDeviceVersion >= 3 && c->Alive()) wl_data_offer_finish(offer->offer);
  offer.reset();
  c->Flush();
  const WaylandWindow* w = FindWaylandWindow(target);
  if (!bytes || !w || !w->dropTarget) return;
  DataObject dropped = DropData(*bytes);
  w->dropTarget->OnDrop(dropped, seat.dragX + dx, seat.dragY + dy);  // last: the handler may destroy the window
}

void DeviceSelection(void* data, wl_data_device*, wl_data_offer* offer) {
  WaylandSeat& seat = SeatOf(data);
  // A null offer means that the clipboard was emptied: the selection becomes nullptr and the old
  // offer is destroyed.
  seat.selection = TakeAnnounced(seat, offer);
}

const wl_data_device_listener kDeviceListener = {DeviceDataOffer, DeviceEnter, DeviceLeave,
                                                 DeviceMotion,    DeviceDrop,  DeviceSelection};

// The selection when one of our surfaces has the keyboard focus; nullptr when Wayland shows us
// none (and the caller may ask X11).
const WaylandOffer* FocusedSelection(WaylandConnection*& c, bool& focused) {
  // There are three outcomes. With focused false the caller turns to X11; with focused true and
  // nullptr the clipboard is empty; otherwise the pointer belongs to the seat and holds only until
  // events are dispatched again.
  c = SharedWayland();
  focused = false;
  if (!c || !c->Alive()) return nullptr;
  // Does not wait, but runs the handlers of events that have arrived, window listeners included,
  // and ends the process if the connection is lost. The seat is looked up afterwards because focus
  // and selection may both have changed.
  c->Pump(0);  // a selection announced since the last pump
  WaylandSeat* seat = c->FocusedSeat();
  focused = seat != nullptr;
  return seat ? seat->selection.get() : nullptr;
}

std::optional<std::string> ImageType(const WaylandOffer& offer) {
  // An offer listing image/bmp before image/png still gives image/png.
  for (std::string_view wanted : kImageTypes) {
    if (offer.Offers(std::string(wanted))) return std::string(wanted);
  }
  return std::nullopt;
}

}  // namespace

void AttachDataDevice(WaylandConnection& connection, WaylandSeat& seat) {
  // The connection must have a data device manager; both callers check that, and Connect also
  // skips seats that already have a device, so each seat gets one.
  seat.dataDevice = wl_data_device_manager_get_data_device(connection.dataDeviceManager, seat.seat);
  wl_data_device_add_listener(seat.dataDevice, &kDeviceListener, &seat);
}

bool WaylandRegisterDragDrop(HWND window, DropTarget* target) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w || !target) return false;
  // A second registration replaces the first. The target is kept as a plain pointer, so it must
  // outlive the registration or be revoked first.
  w->dropTarget = target;
  return true;
}

bool WaylandRevokeDragDrop(HWND window) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w || !w->dropTarget) return false;
  w->dropTarget = nullptr;
  return true;
}

bool WaylandIsClipboardFormatAvailable(std::uint32_t format) {
  WaylandConnection* c = nullptr;
  bool focused = false;
  const WaylandOffer* selection = FocusedSelection(c, focused);
  if (!focused) return X11WindowSystem().IsClipboardFormatAvailable(format);
  if (!selection) return false;
  // Either file format is enough, matching the two that WaylandReadClipboardFileNames can read.
  if (format == CF_HDROP) return selection->Offers(kUriList) || selection->Offers(kCopiedFiles);
  if (format == CF_BITMAP || format == CF_DIB) return ImageType(*selection).has_value();
  return false;
}

std::optional<ClipboardData> WaylandReadClipboardImage(std::chrono::milliseconds timeout) {
  WaylandConnection* c = nullptr;
  bool focused = false;
  const WaylandOffer* selection = FocusedSelection(c, focused);
  if (!focused) return X11WindowSystem().ReadClipboardImage(timeout);
  if (!selection) return std::nullopt;
  const auto type = ImageType(*selection);
  if (!type) return std::nullopt;
  auto bytes = Receive(*c, *selection, *type, Clock::now() + timeout);
  // A transfer that completes with no bytes counts as no image. Otherwise the bytes are handed
  // over still encoded, with the MIME type saying how.
  if (!bytes || bytes->empty()) return std::nullopt;
  return ClipboardData{*type, std::move(*bytes)};
}

std::vector<std::string> WaylandReadClipboardFileNames(std::chrono::milliseconds timeout) {
  WaylandConnection* c = nullptr;
  bool focused = false;
  const WaylandOffer* selection = FocusedSelection(c, focused);
  if (!focused) return X11WindowSystem().ReadClipboardFileNames(timeout);
  if (!selection) return {};
  // One deadline serves both attempts: with a timeout of 1000 ms and a first transfer that fails
  // after 700, the second has about 300 left.
  const auto deadline = Clock::now() + timeout;
  // The plain list first: file managers that offer both give the same names in it.
  if (selection->Offers(kUriList)) {
    // The second format is tried only when this transfer fails. One that completes but holds no
    // file paths gives the empty list.
    if (const auto bytes = Receive(*c, *selection, kUriList, deadline)) {
      return FilePathsFromUriList({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    }
  }
  if (selection->Offers(kCopiedFiles)) {
    if (const auto bytes = Receive(*c, *selection, kCopiedFiles, deadline)) {
      return FilePathsFromCopiedFiles({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    }
  }
  return {};
}

}  // namespace velumor::platform
