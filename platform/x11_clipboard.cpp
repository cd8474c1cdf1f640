/*
 * Reads an image from the X11 clipboard, or reports whether one is on offer, by acting as the
 * requesting side of a selection transfer. Each public call builds a short-lived hidden window,
 * asks the owner for its target list, picks a preferred image type and, for a read, requests that
 * type's bytes. Both requests go through one conversion routine, which waits for the owner's
 * notice and then collects the property, in one piece or in chunks. Waiting is bounded by an
 * absolute deadline shared by all steps of a call.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <string_view>

#include <velumor/platform/clipboard.h>
#include "platform/internal/x11_display.h"

namespace velumor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Listed by preference, not by the owner's order: an offer of image/bmp followed by image/png
// still selects image/png.
constexpr std::array<std::string_view, 4> kImageTargets = {"image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp"};
// Selection transfers beyond this are refused: no picture we load is near it.
constexpr std::size_t kMaxTransferBytes = std::size_t{256} << 20;

struct Atoms {
  Atom clipboard, targets, incr, property;
};

// False asks the server to create an atom that doesn't exist yet. The initialisers must keep the
// field order of Atoms, since all four have the same type.
Atoms InternAtoms(Display* display) {
  return {XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
          XInternAtom(display, "INCR", False), XInternAtom(display, "VELUMOR_CLIPBOARD", False)};
}

// A hidden window that receives the selection; destroyed with the reader.
class SelectionReader {
 public:
  explicit SelectionReader(Display* display) : display_(display), atoms_(InternAtoms(display)) {
    XSetWindowAttributes attributes{};
    // Chunked transfers depend on PropertyNotify, which the server sends only to clients that
    // select it. SelectionNotify needs no mask.
    attributes.event_mask = PropertyChangeMask;
    // The window is never mapped. An InputOnly window can still hold properties, but X requires it
    // to have zero border width and no depth of its own.
    window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
  }
  ~SelectionReader() {
    XDestroyWindow(display_, window_);
    // The destroy request sits in Xlib's output buffer until something flushes it.
    XFlush(display_);
  }
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  bool HasOwner() const { return XGetSelectionOwner(display_, atoms_.clipboard) != None; }

  // Returns an empty list on refusal, timeout or an unexpected format, so callers see those cases
  // as nothing on offer.
  std::vector<std::string> Targets(Clock::time_point deadline) {
    std::vector<std::string> names;
    const auto reply = Convert(atoms_.targets, deadline);
    if (!reply || reply->format != 32) return names;
    const auto* atoms = reinterpret_cast<const long*>(reply->data.data());
    // Xlib hands over 32-bit items as longs; where long is 8 bytes, a 40-byte reply holds 5 atoms.
    const std::size_t count = reply->data.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
      if (char* name = XGetAtomName(display_, static_cast<Atom>(atoms[i]))) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

  std::optional<std::vector<std::uint8_t>> Fetch(const std::string& target, Clock::time_point deadline) {
    const auto reply = Convert(XInternAtom(display_, target.c_str(), False), deadline);
    if (!reply || reply->format != 8) return std::nullopt;
    return reply->data;
  }

 private:
  struct Reply {
    int format = 0;
    std::vector<std::uint8_t> data;  // 32-bit items arrive as longs, as Xlib delivers them
  };

  // Removes only an event of the given type for our window, leaving others queued for the
  // application's own loop. The queue is checked before the clock, so an event already there is
  // found even after the deadline.
  bool WaitFor(int type, XEvent& event, Clock::time_point deadline) {
    struct Match {
      Window window;
      int type;
    } match{window_, type};
    auto predicate = [](Display*, XEvent* candidate, XPointer arg) -> Bool {
      const auto* m = reinterpret_cast<const Match*>(arg);
      // In a SelectionNotify the requestor occupies the slot that xany calls window, so one
      // comparison serves both event types.
      return candidate->type == m->type && candidate->xany.window == m->window;
    };
    while (true) {
      if (XCheckIfEvent(display_, &event, predicate, reinterpret_cast<XPointer>(&match))) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Sleeps are capped at 50 ms so the queue is rechecked regularly: with 120 ms left and a
      // silent connection, the waits are about 50, 50 and 20.
      pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 50)));
      XFlush(display_);
    }
  }

  // Reads and deletes our property; appends its items to reply. False on a failed read.
  bool TakeProperty(Reply& reply, Atom& type, std::size_t& itemsRead) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, hence the division by 4. True deletes the property
    // once it has been read to the end, which tells the owner of a chunked transfer to send the
    // next piece.
    if (XGetWindowProperty(display_, window_, atoms_.property, 0, static_cast<long>(kMaxTransferBytes / 4), True,
                           AnyPropertyType, &actualType, &format, &items, &after, &data) != Success) {
      return false;
    }
    const std::size_t itemSize = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data && items > 0 && reply.data.size() + items * itemSize <= kMaxTransferBytes) {
      reply.data.insert(reply.data.end(), data, data + items * itemSize);
    }
    if (data) XFree(data);
    reply.format = format;
    type = actualType;
    itemsRead = items;
    // Bytes left over mean the value exceeded the requested length, and the property was then not
    // deleted.
    return after == 0;
  }

  std::optional<Reply> Convert(Atom target, Clock::time_point deadline) {
    XConvertSelection(display_, atoms_.clipboard, target, atoms_.property, window_, CurrentTime);
    XFlush(display_);
    XEvent event;
    // The owner signals refusal with a notice whose property is None.
    if (!WaitFor(SelectionNotify, event, deadline) || event.xselection.property == None) return std::nullopt;
    Reply reply;
    Atom type = None;
    std::size_t items = 0;
    if (!TakeProperty(reply, type, items)) return std::nullopt;
    // An INCR reply carries no content, only the announcement of chunks; having deleted it in
    // TakeProperty has already started the transfer.
    if (type != atoms_.incr) return reply;
    // Large transfers arrive in chunks, each announced by a new value of the property.
    reply = {};
    while (true) {
      if (!WaitFor(PropertyNotify, event, deadline)) return std::nullopt;
      // Our own deletions raise PropertyNotify too, with state PropertyDelete, and must not be
      // taken for new chunks.
      if (event.xproperty.atom != atoms_.property || event.xproperty.state != PropertyNewValue) continue;
      if (!TakeProperty(reply, type, items)) return std::nullopt;
      if (type == None) continue;  // a stale notice of a value we already took
      // A zero-length value that still has a type marks the end of the transfer.
      if (items == 0) return reply;
      if (reply.data.size() >= kMaxTransferBytes) return std::nullopt;
    }
  }

  // Borrowed from SharedDisplay; the destructor leaves the connection open.
  Display* display_;
  Atoms atoms_;
  Window window_ = None;
};

std::optional<std::string> ChooseImageTarget(const std::vector<std::string>& offered) {
  for (std::string_view wanted : kImageTargets) {
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return std::string(wanted);
  }
  return std::nullopt;
}

}  // namespace

bool IsClipboardFormatAvailable(std::uint32_t format) {
  // Rejects other formats before touching the display. Both accepted ones get the same answer,
  // since each is served from any of the image targets.
  if (format != CF_BITMAP && format != CF_DIB) return false;
  Display* display = SharedDisplay();
  if (!display) return false;
  SelectionReader reader(display);
  if (!reader.HasOwner()) return false;
  return ChooseImageTarget(reader.Targets(Clock::now() + std::chrono::milliseconds(2000))).has_value();
}

std::optional<ClipboardData> ReadClipboardImage(std::chrono::milliseconds timeout) {
  Display* display = SharedDisplay();
  if (!display) return std::nullopt;
  // Fixed once for both requests: with a 3000 ms timeout, a target list that takes 800 ms leaves
  // 2200 ms for the image.
  const auto deadline = Clock::now() + timeout;
  SelectionReader reader(display);
  if (!reader.HasOwner()) return std::nullopt;
  const auto target = ChooseImageTarget(reader.Targets(deadline));
  if (!target) return std::nullopt;
  auto bytes = reader.Fetch(*target, deadline);
  if (!bytes || bytes->empty()) return std::nullopt;
  // The bytes stay encoded as the owner sent them, so the target name goes along to tell the
  // caller which decoder applies.
  return ClipboardData{*target, std::move(*bytes)};
}

}  // namespace velumor::platform
