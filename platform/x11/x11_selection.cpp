/*
 * Fetches the contents of an X selection and blocks until they are there or a deadline passes. The
 * owner is asked to write the data into a property on a small private window, from which it is
 * read and deleted, in one piece or in chunks. Both public reads go through Convert and differ in
 * the item format they accept. Waiting takes only events of the private window, so the rest stay
 * queued for the message pump.
 */
#include "platform/x11/internal/x11_selection.h"

#include <poll.h>

#include <algorithm>

namespace velumor::platform {
namespace {

// Selection transfers beyond this are refused: no picture or file list we read is near it.
constexpr std::size_t kMaxTransferBytes = std::size_t{256} << 20;

}  // namespace

SelectionReader::SelectionReader(Display* display, Atom selection, Time time)
    : display_(display), selection_(selection), time_(time), targets_(XInternAtom(display, "TARGETS", False)),
      incr_(XInternAtom(display, "INCR", False)), property_(XInternAtom(display, "VELUMOR_SELECTION", False)) {
  XSetWindowAttributes attributes{};
  // Chunked transfers depend on PropertyNotify, which the server sends only to clients that select
  // it; SelectionNotify comes without a mask.
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);
}

SelectionReader::~SelectionReader() {
  XDestroyWindow(display_, window_);
  XFlush(display_);
}

bool SelectionReader::HasOwner() const { return XGetSelectionOwner(display_, selection_) != None; }

std::vector<std::string> SelectionReader::Targets(Clock::time_point deadline) {
  std::vector<std::string> names;
  const auto reply = Convert(targets_, deadline);
  if (!reply || reply->format != 32) return names;
  // Format 32 items are stored as longs: with 8-byte longs, 24 bytes are three atoms.
  const auto* atoms = reinterpret_cast<const long*>(reply->data.data());
  const std::size_t count = reply->data.size() / sizeof(long);
  for (std::size_t i = 0; i < count; ++i) {
    if (char* name = XGetAtomName(display_, static_cast<Atom>(atoms[i]))) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

std::optional<std::vector<std::uint8_t>> SelectionReader::Fetch(const std::string& target,
                                                                Clock::time_point deadline) {
  const auto reply = Convert(XInternAtom(display_, target.c_str(), False), deadline);
  // Only byte data is accepted. An empty vector is a successful read of nothing, unlike nullopt.
  if (!reply || reply->format != 8) return std::nullopt;
  return reply->data;
}

bool SelectionReader::WaitFor(int type, XEvent& event, Clock::time_point deadline) {
  struct Match {
    Window window;
    int type;
  } match{window_, type};
  auto predicate = [](Display*, XEvent* candidate, XPointer arg) -> Bool {
    const auto* m = reinterpret_cast<const Match*>(arg);
    // For SelectionNotify this field is the requestor, which sits at the same place in the event,
    // so one test serves both event types.
    return candidate->type == m->type && candidate->xany.window == m->window;
  };
  while (true) {
    // Checked before the deadline, so an event that is already here is taken even when time has
    // run out.
    if (XCheckIfEvent(display_, &event, predicate, reinterpret_cast<XPointer>(&match))) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Sleeps for 50 ms at most before looking at the queue again; with 20 ms left it sleeps 20.
    pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 50)));
    XFlush(display_);
  }
}

// Reads and deletes our property; appends its items to reply. False on a failed read.
bool SelectionReader::TakeProperty(Reply& reply, Atom& type, std::size_t& itemsRead) {
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 4-byte units, hence the division. The server deletes the property only when
  // this read reaches its end; otherwise bytes remain and the result is false.
  if (XGetWindowProperty(display_, window_, property_, 0, static_cast<long>(kMaxTransferBytes / 4), True,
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
  return after == 0;
}

std::optional<SelectionReader::Reply> SelectionReader::Convert(Atom target, Clock::time_point deadline) {
  XConvertSelection(display_, selection_, target, property_, window_, time_);
  XFlush(display_);
  XEvent event;
  // A property of None means that the owner refused the target or that there is no owner.
  if (!WaitFor(SelectionNotify, event, deadline) || event.xselection.property == None) return std::nullopt;
  Reply reply;
  Atom type = None;
  std::size_t items = 0;
  if (!TakeProperty(reply, type, items)) return std::nullopt;
  if (type != incr_) return reply;
  // Large transfers arrive in chunks, each announced by a new value of the property.
  reply = {};
  // Deleting the INCR marker told the owner to begin, and each later deletion asks for the next
  // chunk. The one deadline covers the whole transfer.
  while (true) {
    if (!WaitFor(PropertyNotify, event, deadline)) return std::nullopt;
    // Our own deletions are reported here too, as PropertyDelete, and are skipped.
    if (event.xproperty.atom != property_ || event.xproperty.state != PropertyNewValue) continue;
    if (!TakeProperty(reply, type, items)) return std::nullopt;
    if (type == None) continue;  // a stale notice of a value we already took
    // A chunk of zero length ends the transfer: chunks of 64, 64, 10 and 0 bytes give 138.
    if (items == 0) return reply;
    if (reply.data.size() >= kMaxTransferBytes) return std::nullopt;
  }
}

}  // namespace velumor::platform
