#pragma once
// A private headless Wayland compositor for one test (Weston, sway or mutter) on a solid
// background, stopped with its whole process group when the test is done; plus the probes the
// tests need: clients run inside the session, screenshots, and sway's pointer and window tree.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/screen_pixel.h"
#include "tests/support/temp_dir.h"

namespace velumor::testing {

enum class Compositor { Weston, Sway, Mutter };
const char* NameOf(Compositor compositor);
inline void PrintTo(Compositor compositor, std::ostream* out) { *out << NameOf(compositor); }

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
inline void PrintTo(const Rect& r, std::ostream* out) {
  *out << r.width << " x " << r.height << " at (" << r.x << ", " << r.y << ")";
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<ScreenPixel> pixels;  // top row first
  bool ok() const { return width > 0 && height > 0; }
  ScreenPixel At(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
};

struct ClientResult {
  int exitCode;  // -1 when it was ended by a signal or did not end in time
  std::string out;
};

// Waits up to ms milliseconds until the file holds the text.
bool WaitForOutput(const std::string& file, const std::string& text, int ms = 10000);

class WaylandSession {
 public:
  // Weston's and sway's background; mutter draws none (its screen stays black).
  static constexpr ScreenPixel kBackground{0x80, 0x80, 0x80};

  explicit WaylandSession(Compositor compositor);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Empty when the compositor answers; otherwise why it did not start, with the end of its log.
  const std::string& failure() const { return failure_; }
  bool ok() const { return failure_.empty(); }
  Compositor compositor() const { return compositor_; }
  int width() const { return width_; }
  int height() const { return height_; }
  pid_t pid() const { return pid_; }  // also its process group
  const std::filesystem::path& folder() const { return root_.path(); }  // removed when it stops

  // A folder the session's clients can read and write; files a client must read go here.
  const std::filesystem::path& shared() const { return shared_.path(); }
  std::string Share(const std::string& file);  // a readable copy in shared(); its path

  // Starts a program as a client of the compositor: run as the compositor's user, with
  // WAYLAND_DISPLAY and XDG_RUNTIME_DIR of the session, no DISPLAY, the extra NAME=VALUE
  // entries, and its standard output into outputFile when given. Returns its process id or -1.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile = "",
              const std::vector<std::string>& environment = {});
  // Runs a client to its end, ending it after timeoutMs.
  ClientResult Run(const std::vector<std::string>& argv, int timeoutMs = 20000,
                   const std::vector<std::string>& environment = {});

  // The whole output as the compositor shows it (weston-screenshooter or grim); not for mutter.
  Screenshot Capture();
  // Waits (up to a few seconds) until the pixel shows expected; returns the last screenshot.
  Screenshot WaitForPixel(int x, int y, ScreenPixel expected);

  // sway only: its IPC, a pointer (and a keyboard) of the session's own (real motion and button input, which
  // a window move in progress follows; swaymsg's cursor commands only warp the cursor), and a
  // window's rectangle on the output by its title.
  bool Swaymsg(const std::vector<std::string>& arguments, std::string* reply = nullptr);
  const std::string& swaySocket() const { return swaySocket_; }  // its IPC, which clients find in SWAYSOCK
  bool MovePointer(int x, int y);
  bool PressButton();
  bool ReleaseButton();
  std::optional<Rect> WindowRect(const std::string& title, bool* floating = nullptr);
  // Waits (up to a few seconds) until a window with this title is on the output.
  std::optional<Rect> WaitForWindow(const std::string& title);

  // The processes of the compositor's process group that are still alive (tests of stopping).
  static int LiveProcessesInGroup(pid_t group);

 private:
  void Start();
  void Fail(const std::string& why);
  bool WaitForSocket(int ms);
  bool WaitForBackground();
  std::vector<std::string> ClientEnvironment(const std::vector<std::string>& extra) const;
  pid_t SpawnWithInput(const std::vector<std::string>& argv, const std::string& outputFile,
                       const std::vector<std::string>& environment, int input);
  bool Pointer(const std::string& command);

  Compositor compositor_;
  TempDir root_;     // the compositor's files, its log and the runtime folder
  TempDir shared_;   // what clients read and write
  std::filesystem::path runtime_;
  std::string socket_;
  std::string swaySocket_;
  int width_ = 640, height_ = 480;
  uid_t uid_;
  gid_t gid_;
  pid_t pid_ = -1;
  pid_t inputDevices_ = -1;
  int pointerInput_ = -1;
  std::string pointerOutput_;
  int pointerCommands_ = 0;
  std::string failure_;
};

}  // namespace velumor::testing
