#pragma once
// Pictures on the X11 CLIPBOARD selection. Without a usable display the clipboard is empty.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// target; metafiles never are.
bool IsClipboardFormatAvailable(std::uint32_t format);
// The clipboard's picture as encoded bytes, PNG preferred over BMP; nullopt when there is none or
// the owner does not answer within the timeout.
std::optional<ClipboardData> ReadClipboardImage(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace velumor::platform
