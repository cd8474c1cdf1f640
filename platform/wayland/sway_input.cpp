// sway's presses where no surface takes input (why: internal/sway_input.h).
#include "platform/wayland/internal/sway_input.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velumor::platform {
namespace {

// The process at the other end of a connected local socket; 0 when it cannot be told (another
// process namespace).
pid_t PeerProcess(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

}  // namespace

bool ServedBySway(wl_display* display) {
  const char* ipc = std::getenv("SWAYSOCK");
  if (!display || !ipc || !*ipc || std::strlen(ipc) >= sizeof(sockaddr_un::sun_path)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, ipc);
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const pid_t sway = answers ? PeerProcess(fd) : 0;
  ::close(fd);
  const pid_t compositor = PeerProcess(wl_display_get_fd(display));
  // Where a process cannot be told, a live sway IPC socket decides.
  return answers && (sway == 0 || compositor == 0 || sway == compositor);
}

void WidenInputMaskForSway(std::vector<std::uint8_t>& mask, std::int32_t width, std::int32_t height,
                           const std::vector<RECT>& below) {
  std::vector<std::uint8_t> wide(static_cast<std::size_t>(width) * height, 1);
  for (const RECT& r : below) {
    for (std::int32_t y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y) {
      for (std::int32_t x = std::max(r.left, 0); x < std::min(r.right, width); ++x) {
        wide[static_cast<std::size_t>(y) * width + x] = 0;
      }
    }
  }
  for (std::size_t i = 0; i < wide.size() && i < mask.size(); ++i) mask[i] |= wide[i];
}

}  // namespace velumor::platform
