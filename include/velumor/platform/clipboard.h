#pragma once
// Pictures and copied files on the clipboard: the X11 CLIPBOARD selection, or on Wayland the
// wl_data_device selection. Wayland shows a program the selection only while one of its windows
// has the keyboard focus; without it the X11 clipboard is read when an X server (XWayland,
// DISPLAY) is reachable. Without a usable display the clipboard is empty.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velumor/platform/types.h>

namespace velumor::platform {

// Clipboard format numbers the loaders ask about.
inline constexpr std::uint32_t CF_BITMAP = 2;
inline constexpr std::uint32_t CF_METAFILEPICT = 3;
inline constexpr std::uint32_t CF_DIB = 8;
inline constexpr std::uint32_t CF_ENHMETAFILE = 14;
inline constexpr std::uint32_t CF_HDROP = 15;

struct ClipboardData {
  std::string target;  // the MIME type the owner delivered, e.g. "image/png"
  std::vector<std::uint8_t> bytes;
};

// Bitmap formats (CF_BITMAP, CF_DIB) are offered when the owner has an image/png or image/bmp
// target, the file-drop format (CF_HDROP) when it has text/uri-list or
// x-special/gnome-copied-files; metafiles never are.
bool IsClipboardFormatAvailable(std::uint32_t format);
// The clipboard's picture as encoded bytes, PNG preferred over BMP; nullopt when there is none or
// the owner does not answer within the timeout.
std::optional<ClipboardData> ReadClipboardImage(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The local files on the clipboard as UTF-8 paths, in order; empty when it lists none.
std::vector<std::string> ReadClipboardFileNames(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Clipboard data is read between OpenClipboard and CloseClipboard; what GetClipboardData hands
// out belongs to the clipboard and is freed by CloseClipboard. OpenClipboard fails without a
// display.
bool OpenClipboard(HWND owner);
bool CloseClipboard();
// CF_HDROP only: a wide file-drop block of ReadClipboardFileNames, 0 when the clipboard lists
// no files.
HANDLE GetClipboardData(std::uint32_t format);

}  // namespace velumor::platform
