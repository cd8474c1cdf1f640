/*
 * Runs a separate X client that drags URIs onto one of this process's windows, and keeps
 * dispatching window events until that client exits, because blocking in waitpid would leave the
 * drag unanswered.
 */
#include "tests/support/x_drop.h"

#include <sys/wait.h>

#include <chrono>

#include <velumor/platform/windows.h>
#include "platform/x11/internal/x11_window.h"
#include "tests/support/x_server.h"

namespace velumor::testing {

int DropUris(platform::HWND window, int x, int y, const std::vector<std::string>& uris) {
  const platform::X11Window* w = platform::FindWindow(window);
  platform::RECT rect{};
  if (!w || !platform::GetWindowRect(window, rect)) return -1;
  // The client works in screen coordinates: a window whose left edge is at 100 and an x of 20 give
  // 120.
  std::vector<std::string> argv = {XDND_SOURCE, std::to_string(w->xid), std::to_string(rect.left + x),
                                   std::to_string(rect.top + y)};
  argv.insert(argv.end(), uris.begin(), uris.end());
  const pid_t pid = SpawnProcess(argv);
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    platform::WaitAndDispatchMessages(20);
  }
  // Ten seconds without an exit count as failure; the client is ended and reaped so that it cannot
  // disturb a later test.
  EndProcess(pid);
  return -1;
}

}  // namespace velumor::testing
