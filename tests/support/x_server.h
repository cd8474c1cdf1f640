#pragma once
// A private Xvfb server for one test process, ended by its process id when the test is done.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velumor::testing {

class XvfbServer {
 public:
  // Starts Xvfb on a free display number and points DISPLAY at it; the library's connection to
  // an earlier server (or its look for none) is dropped, and VELUMOR_PLATFORM says x11. The
  // destructor restores both.
  explicit XvfbServer(const std::vector<std::string>& extraArguments = {"-screen", "0", "640x480x24"});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> previousDisplay_;
  std::optional<std::string> previousPlatform_;
};

// Serves a file on the CLIPBOARD selection as the given target (xclip) until destroyed; waits
// until the selection has an owner.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& target, const std::string& file);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// Runs a program with arguments in the background; returns its process id (or -1).
pid_t SpawnProcess(const std::vector<std::string>& argv);
// Sends SIGTERM, then SIGKILL after a grace period, and reaps the process.
void EndProcess(pid_t pid);
// Waits up to ms milliseconds for the process to exit; returns its exit code, or -1 when it was
// still running (it is then ended) or ended by a signal.
int WaitForExit(pid_t pid, int ms);

}  // namespace velumor::testing
