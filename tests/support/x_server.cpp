#include "tests/support/x_server.h"

#include "platform/window_system.h"  // before Xlib: its None macro meets an enumerator

#include <X11/Xlib.h>

#include "platform/x11/internal/x11_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velumor::testing {
namespace {

// The child dies with the test process, so a test killed by a time-out leaves no server behind.
pid_t Spawn(const std::vector<std::string>& argv, int closeInChild) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;  // the parent, or -1 when fork failed
  // Only async-signal-safe calls from here to exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  if (closeInChild >= 0) ::close(closeInChild);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv) { return Spawn(argv, -1); }

void EndProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

int WaitForExit(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended != pid) {
    EndProcess(pid);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbServer::XvfbServer(const std::vector<std::string>& extraArguments) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  pid_ = Spawn(argv, fds[0]);
  ::close(fds[1]);
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd descriptor{fds[0], POLLIN, 0};
  while (pid_ > 0 && ::poll(&descriptor, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  if (const char* previous = std::getenv("DISPLAY")) previousDisplay_ = previous;
  ::setenv("DISPLAY", display_.c_str(), 1);
  // The tests on this server mean X11 even when the shell they run from has a Wayland session.
  if (const char* previous = std::getenv("VELUMOR_PLATFORM")) previousPlatform_ = previous;
  ::setenv("VELUMOR_PLATFORM", "x11", 1);
  // A new server may reuse the number of one that has ended.
  platform::CloseSharedDisplay();
  platform::ForgetWindowSystemChoice();  // an earlier test of this process may have chosen Wayland
}

ClipboardOwner::ClipboardOwner(const std::string& target, const std::string& file)
    : pid_(SpawnProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file})) {
  Display* display = platform::SharedDisplay();
  if (!display || pid_ <= 0) return;
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  for (int i = 0; i < 250 && XGetSelectionOwner(display, clipboard) == None; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ClipboardOwner::~ClipboardOwner() { EndProcess(pid_); }

XvfbServer::~XvfbServer() {
  platform::CloseSharedDisplay();
  EndProcess(pid_);
  if (display_.empty()) return;
  if (previousPlatform_) {
    ::setenv("VELUMOR_PLATFORM", previousPlatform_->c_str(), 1);
  } else {
    ::unsetenv("VELUMOR_PLATFORM");
  }
  if (previousDisplay_) {
    ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace velumor::testing
