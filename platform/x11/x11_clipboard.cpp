// The X11 CLIPBOARD selection as the clipboard: pictures, and lists of copied files.
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include <velumor/platform/clipboard.h>
#include <velumor/platform/drop_data.h>
#include <velumor/platform/global_memory.h>
#include "platform/exchange/internal/uri_list.h"
#include "platform/x11/internal/x11_display.h"
#include "platform/x11/internal/x11_selection.h"

namespace velumor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// In order of preference: the first one offered is taken.
constexpr std::array<std::string_view, 4> kImageTargets = {"image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp"};
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kCopiedFiles = "x-special/gnome-copied-files";
// Bounds the availability check, which has no timeout from its caller.
constexpr auto kOwnerTimeout = std::chrono::milliseconds(2000);

Atom ClipboardAtom(Display* display) { return XInternAtom(display, "CLIPBOARD", False); }

bool Offers(const std::vector<std::string>& offered, std::string_view target) {
  return std::find(offered.begin(), offered.end(), target) != offered.end();
}

std::optional<std::string> ChooseImageTarget(const std::vector<std::string>& offered) {
  // The outer loop runs over our own list, so our order decides and not the owner's: an offer of
  // image/bmp followed by image/png yields image/png.
  for (std::string_view wanted : kImageTargets) {
    if (Offers(offered, wanted)) return std::string(wanted);
  }
  return std::nullopt;
}

}  // namespace

bool X11IsClipboardFormatAvailable(std::uint32_t format) {
  // Other formats are turned down before a connection is opened or the owner is asked.
  if (format != CF_BITMAP && format != CF_DIB && format != CF_HDROP) return false;
  Display* display = SharedDisplay();
  if (!display) return false;
  SelectionReader reader(display, ClipboardAtom(display));
  if (!reader.HasOwner()) return false;
  const auto offered = reader.Targets(Clock::now() + kOwnerTimeout);
  // Either file target will do, matching the two that X11ReadClipboardFileNames can read.
  if (format == CF_HDROP) return Offers(offered, kUriList) || Offers(offered, kCopiedFiles);
  return ChooseImageTarget(offered).has_value();
}

std::optional<ClipboardData> X11ReadClipboardImage(std::chrono::milliseconds timeout) {
  Display* display = SharedDisplay();
  if (!display) return std::nullopt;
  // One deadline covers both round trips: with a timeout of 1000 ms, a target list that takes 700
  // leaves about 300 for the data.
  const auto deadline = Clock::now() + timeout;
  SelectionReader reader(display, ClipboardAtom(display));
  if (!reader.HasOwner()) return std::nullopt;
  const auto target = ChooseImageTarget(reader.Targets(deadline));
  if (!target) return std::nullopt;
  auto bytes = reader.Fetch(*target, deadline);
  // An empty transfer counts as no picture, so a returned ClipboardData has at least one byte.
  if (!bytes || bytes->empty()) return std::nullopt;
  return ClipboardData{*target, std::move(*bytes)};
}

std::vector<std::string> X11ReadClipboardFileNames(std::chrono::milliseconds timeout) {
  Display* display = SharedDisplay();
  if (!display) return {};
  const auto deadline = Clock::now() + timeout;
  SelectionReader reader(display, ClipboardAtom(display));
  if (!reader.HasOwner()) return {};
  const auto offered = reader.Targets(deadline);
  // The plain list first: file managers that offer both give the same names in it.
  if (Offers(offered, kUriList)) {
    // A refused or late transfer falls through to the other target, with whatever time is left.
    // Once the data has arrived its result is final, even if it holds no file names.
    if (const auto bytes = reader.Fetch(std::string(kUriList), deadline)) {
      return FilePathsFromUriList({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    }
  }
  if (Offers(offered, kCopiedFiles)) {
    // Needs its own parser, as this target's data is not a plain URI list.
    if (const auto bytes = reader.Fetch(std::string(kCopiedFiles), deadline)) {
      return FilePathsFromCopiedFiles({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    }
  }
  // An empty list stands for every failure: no display, no owner, no file target or no data in
  // time.
  return {};
}

}  // namespace velumor::platform
