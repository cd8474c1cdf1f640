/*
 * Runs a headless compositor as a child process and lets a test drive and observe it. Start writes
 * the configuration, launches the compositor in its own process group and waits for its socket;
 * for sway it also starts an input helper, and for Weston and sway it waits for the background. A
 * failed step leaves its reason in failure_. Clients get their environment from the runtime folder
 * and socket name found by then, so they depend on a finished start. Screenshots come back as PNG
 * bytes, sway's window tree as JSON, and pointer commands go over a socket pair and are matched by
 * counting answers. The destructor stops the group before the folders go.
 */
#include "tests/support/wayland_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/x_server.h"

namespace velumor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// sway refuses to run as root; as root (CI) the tests run it and its clients as this user.
constexpr const char* kTestUser = "velumor-wltest";
constexpr const char* kSocketName = "wayland-velumor";

// What Launch needs to start one program. Callers fill it by position, so a field added or moved
// here shifts the values in their brace lists.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // the whole environment, NAME=VALUE
  std::string output;                    // standard output into this file, when given
  bool errorsToOutput = false;           // standard error there too (else it is the test's)
  std::string directory;                 // the working folder, when given
  int input = -1;                        // standard input from this descriptor (else /dev/null)
  // When this differs from the test's effective user, Launch switches user before exec, which
  // takes root.
  uid_t uid;
  gid_t gid;
  bool ownGroup = false;  // leads a new process group, so stopping it reaches all it started
};

// Forks and returns the child's id, or -1 when the fork fails. A program that cannot be executed
// still yields a valid id; it shows later as exit code 127.
pid_t Launch(const Command& launch) {
  // Built before the fork, since allocating in the child could hang on a heap lock another thread
  // held. The pointers lead into launch's own strings, which must stay unchanged until exec.
  std::vector<char*> args, env;
  for (const std::string& arg : launch.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : launch.environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // Opened in the parent as the test's user, so the program's user needs no access to the file.
  // The descriptor closes at exec; the dup2 copy in the child does not inherit that flag.
  const int out = launch.output.empty() ? -1 : ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool switchUser = launch.uid != ::geteuid();
  // Taken before the fork so that the child can tell later whether its parent is still the same.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // Taken by the parent and also on a failed fork (-1); both are done with the output descriptor.
  if (pid != 0) {
    if (out >= 0) ::close(out);
    return pid;
  }
  // Only async-signal-safe calls from here to exec.
  if (launch.ownGroup) ::setpgid(0, 0);
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    if (launch.errorsToOutput) ::dup2(out, STDERR_FILENO);
  }
  // dup2 onto standard input drops the close-on-exec flag, so an end of a socket pair made with
  // SOCK_CLOEXEC survives exec as descriptor 0.
  const int in = launch.input >= 0 ? launch.input : ::open("/dev/null", O_RDONLY);
  if (in >= 0) ::dup2(in, STDIN_FILENO);
  if (!launch.directory.empty() && ::chdir(launch.directory.c_str()) != 0) ::_exit(127);
  // The order matters: groups, then group, then user. Once setuid has given up root, the other two
  // calls would be refused.
  if (switchUser && (::setgroups(1, &launch.gid) != 0 || ::setgid(launch.gid) != 0 || ::setuid(launch.uid) != 0)) {
    ::_exit(127);
  }
  // After the change of user, which clears it: the child dies with the test process.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before prctl took effect sends no death signal; the child then has a new
  // parent and ends here.
  if (::getppid() != parent) ::_exit(127);
  ::execvpe(args[0], args.data(), env.data());
  ::_exit(127);
}

// A file that does not exist reads as an empty string, so the polling loops can start before the
// file is there.
std::string ReadText(const std::string& path) {
  const auto bytes = ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// With the default size, a text of 2000 characters becomes "..." and its last 1500; one of 1500 or
// fewer comes back whole.
std::string Tail(const std::string& text, std::size_t size = 1500) {
  return text.size() > size ? "..." + text.substr(text.size() - size) : text;
}

// A cursor theme whose every cursor is one transparent pixel: a headless compositor draws its
// cursor into the output, and so into every screenshot.
void WriteBlankCursorTheme(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "cursors");
  std::string file;
  for (const std::uint32_t word : {0x72756358u, 16u, 0x10000u, 1u,         // "Xcur", header size, version, entries
                                   0xFFFD0002u, 24u, 28u,                   // image entry: nominal size 24, at 28
                                   36u, 0xFFFD0002u, 24u, 1u, 1u, 1u, 0u, 0u, 0u,  // its header: 1 x 1, hot spot 0, 0
                                   0u}) {                                    // the pixel, ARGB
    // Writes each word low byte first whatever the host's order: 0x72756358 becomes 58 63 75 72,
    // "Xcur". The image starts at 28 because four header words and three entry words, 7 x 4 bytes,
    // precede it.
    for (int shift = 0; shift < 32; shift += 8) file += static_cast<char>((word >> shift) & 0xFF);
  }
  WriteText((folder / "cursors" / "left_ptr").string(), file);
  for (const char* name : {"default", "pointer", "grab", "grabbing", "move", "fleur", "text", "xterm", "hand1", "hand2",
                           "crosshair", "all-scroll", "not-allowed", "copy", "dnd-copy", "dnd-move", "dnd-none",
                           "watch", "wait", "progress", "left_ptr_watch"}) {
    // A link that cannot be made is passed over. The target is relative, so it resolves inside the
    // cursors folder.
    std::error_code ignored;
    std::filesystem::create_symlink("left_ptr", folder / "cursors" / name, ignored);
  }
}

// Creates the test user once; a lock keeps parallel tests from racing useradd.
bool EnsureTestUser(uid_t& uid, gid_t& gid, std::string& why) {
  const int lock = ::open("/tmp/velumor-wltest-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    why = "cannot lock /tmp/velumor-wltest-user.lock";
    if (lock >= 0) ::close(lock);
    return false;
  }
  // Looked up under the lock: a process that waited here finds the user the previous holder made
  // and skips useradd.
  if (!::getpwnam(kTestUser)) {
    const pid_t pid = SpawnProcess({"useradd", "--system", "--create-home", "--shell", "/usr/sbin/nologin", kTestUser});
    // The exit code is not used; the lookup below decides whether the user exists.
    WaitForExit(pid, 30000);
  }
  const passwd* user = ::getpwnam(kTestUser);
  // Without a user, uid and gid keep the values the caller passed in.
  if (user) uid = user->pw_uid, gid = user->pw_gid;
  ::close(lock);
  if (!user) why = std::string("cannot create the user ") + kTestUser + " (useradd failed)";
  return user != nullptr;
}

// Whether the user may run the command: every folder on the way to its program, and to each
// existing file its arguments name (a shell wrapper's real program), must let it through.
bool UserCanRun(const std::vector<std::string>& argv, uid_t uid, gid_t gid) {
  // No change of user means nothing to check, so an ordinary run skips the fork.
  if (uid == ::geteuid()) return true;
  // A child does the check because giving up root cannot be undone in the test process. Its exit
  // code carries the answer back.
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool reachable = ::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
    // A bare program name is left to the PATH search at exec; a name with a slash must be
    // executable for this user.
    if (argv[0].find('/') != std::string::npos) reachable = reachable && ::access(argv[0].c_str(), X_OK) == 0;
    for (std::size_t k = 1; reachable && k < argv.size(); ++k) {
      // A file still to be made (an output) is no obstacle; a folder that bars the way is.
      if (argv[k].starts_with('/')) reachable = ::access(argv[k].c_str(), R_OK) == 0 || errno == ENOENT;
    }
    ::_exit(reachable ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal all count as "cannot run".
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a compositor answers on the socket: a sync round trip, within ms milliseconds.
bool Answers(const std::string& socketPath, int ms) {
  // An absolute path is used as it is, so the test process needs no XDG_RUNTIME_DIR of its own.
  wl_display* display = wl_display_connect(socketPath.c_str());
  if (!display) return false;
  bool done = false;
  static const wl_callback_listener listener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  // The server answers a sync after the requests before it, so the callback proves that the
  // compositor handles requests, not just that the socket file exists.
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &listener, &done);
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  bool broken = false;
  while (!done && !broken && Clock::now() < deadline) {
    // EAGAIN means the socket's buffer is full; the next turn flushes again. Other errors end the
    // loop.
    broken = wl_display_flush(display) < 0 && errno != EAGAIN;
    pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
    // Dispatch blocks when there is nothing to read, so it runs after poll reports something. The
    // 50 ms limit brings the loop back to its deadline, and the listener sets done from inside
    // dispatch.
    if (::poll(&descriptor, 1, 50) > 0) broken = broken || wl_display_dispatch(display) < 0;
  }
  wl_callback_destroy(callback);
  wl_display_disconnect(display);
  return done;
}

// Data that is not a readable PNG gives an empty screenshot, whose ok() is false.
Screenshot DecodePng(const std::string& bytes) {
  Screenshot shot;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return shot;
  image.format = PNG_FORMAT_RGB;
  // The size depends on the format chosen above, so the format must be set first. For 640 x 480 in
  // RGB it is 921600 bytes, which become 307200 pixels.
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return shot;
  // Set after decoding has succeeded, so a screenshot with a size also has its pixels.
  shot.width = static_cast<int>(image.width);
  shot.height = static_cast<int>(image.height);
  shot.pixels.reserve(rgb.size() / 3);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) shot.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return shot;
}

// Just enough JSON for sway's replies.
struct Json {
  std::string text;  // a string's value, or a number's or literal's spelling
  std::vector<Json> items;           // an array's, or an object's values
  std::vector<std::string> keys;     // an object's keys, one per value
  // Gives the first value under the key, or null when the key is missing or this is not an object.
  // The pointer leads into items and lasts no longer than this node.
  const Json* Get(const std::string& key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &items[i];
    }
    return nullptr;
  }
  // A missing key gives 0, the same as a real 0. atoi stops at the first character that is no
  // digit, so "12.7" gives 12.
  int Number(const std::string& key) const {
    const Json* value = Get(key);
    return value ? std::atoi(value->text.c_str()) : 0;
  }
};

// Reads by recursive descent with i_ as the one shared position: each method starts there and
// leaves it just past what it read. It keeps a reference to the text, which must outlive the
// reader, and it expects well-formed input rather than reporting errors.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  Json Value() {
    Json value;
    Space();
    // At the end of the text the value is empty, with no text, items or keys.
    if (i_ >= s_.size()) return value;
    if (s_[i_] == '{') {
      ++i_;
      // The comma operator skips white space before each test, so both an empty object and a last
      // member followed by a line break end properly.
      while (Space(), i_ < s_.size() && s_[i_] != '}') {
        std::string key = String();
        Space();
        ++i_;  // ':'
        value.keys.push_back(std::move(key));
        // Pushed in step with the key above, so keys[i] always names items[i], which Get relies
        // on.
        value.items.push_back(Value());
        Space();
        if (i_ < s_.size() && s_[i_] == ',') ++i_;
      }
      ++i_;
    } else if (s_[i_] == '[') {
      ++i_;
      while (Space(), i_ < s_.size() && s_[i_] != ']') {
        value.items.push_back(Value());
        Space();
        if (i_ < s_.size() && s_[i_] == ',') ++i_;
      }
      ++i_;
    } else if (s_[i_] == '"') {
      value.text = String();
    } else {
      while (i_ < s_.size() && std::strchr(",}] \t\r\n", s_[i_]) == nullptr) value.text += s_[i_++];
    }
    return value;
  }

 private:
  void Space() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
  }
  // Expects i_ on the opening quote, which the loop steps over unchecked, and returns the text
  // with its escapes resolved.
  std::string String() {
    std::string out;
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      if (s_[i_] != '\\') {
        out += s_[i_];
        continue;
      }
      const char c = s_[++i_];
      if (c == 'u') {  // sway escapes only control characters this way
        out += static_cast<char>(std::strtol(s_.substr(i_ + 1, 4).c_str(), nullptr, 16));
        i_ += 4;
      } else {
        // An escaped quote, backslash or slash stands for itself.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      }
    }
    ++i_;
    return out;
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

// Searches depth first, the node before its children and tiled windows before floating ones, so
// the first of several windows with the same title wins. A match must have a rect. The pointer
// leads into the caller's tree.
const Json* FindNamed(const Json& node, const std::string& title) {
  if (const Json* name = node.Get("name"); name && name->text == title && node.Get("rect")) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (const Json* list = node.Get(children)) {
      for (const Json& child : list->items) {
        if (const Json* found = FindNamed(child, title)) return found;
      }
    }
  }
  return nullptr;
}

}  // namespace

const char* NameOf(Compositor compositor) {
  switch (compositor) {
    case Compositor::Weston: return "Weston";
    case Compositor::Sway: return "sway";
    case Compositor::Mutter: return "mutter";
  }
  return "?";
}

// User and group start as the test process's own; only sway run as root changes them, in Start. A
// compositor that fails to start is reported through failure(), so check ok() before using the
// session.
WaylandSession::WaylandSession(Compositor compositor)
    : compositor_(compositor), uid_(::geteuid()), gid_(::getegid()) {
  Start();
}

void WaylandSession::Fail(const std::string& why) {
  // why may be failure_ itself, as when the test user cannot be made; the right side is complete
  // before the assignment overwrites it.
  failure_ = std::string(NameOf(compositor_)) + " did not start: " + why;
  // Empty when the compositor was not launched yet, and then no log is added. What already runs is
  // left for the destructor to stop.
  const std::string log = ReadText((root_.path() / "compositor.log").string());
  if (!log.empty()) failure_ += "\n--- its log:\n" + Tail(log);
}

void WaylandSession::Start() {
  // EnsureTestUser puts its reason into failure_, and Fail then wraps it with the compositor's
  // name.
  if (compositor_ == Compositor::Sway && ::geteuid() == 0 && !EnsureTestUser(uid_, gid_, failure_)) return Fail(failure_);
  // The compositor's own folder holds its configuration and log, which its user must read.
  ::chmod(root_.path().c_str(), 0755);
  ::chmod(shared_.path().c_str(), 0777);
  runtime_ = root_.path() / "runtime";
  ::mkdir(runtime_.c_str(), 0700);
  // Without root this hands the folder to its present owner, which is allowed, so the same path
  // serves both cases.
  if (::chown(runtime_.c_str(), uid_, gid_) != 0) return Fail("cannot hand the runtime folder to its user");
  const std::string home = root_.File("home");
  ::mkdir(home.c_str(), 0755);
  if (::chown(home.c_str(), uid_, gid_) != 0) return Fail("cannot hand the home folder to its user");
  const char* path = std::getenv("PATH");
  WriteBlankCursorTheme(root_.path() / "icons" / "velumor-blank");
  // This is the whole environment, nothing is inherited: a DISPLAY or WAYLAND_DISPLAY from the
  // developer's desktop does not reach the compositor.
  std::vector<std::string> environment = {std::string("PATH=") + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin"),
                                          "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_.string(), "LANG=C.UTF-8",
                                          "XCURSOR_PATH=" + root_.File("icons"), "XCURSOR_THEME=velumor-blank",
                                          "XCURSOR_SIZE=24"};
  std::vector<std::string> argv;
  switch (compositor_) {
    case Compositor::Weston:
      WriteText(root_.File("weston.ini"),
                "[core]\nidle-time=0\n"
                "[shell]\nbackground-color=0xff808080\npanel-position=none\nlocking=false\n"
                "animation=none\nstartup-animation=none\nclose-animation=none\nfocus-animation=none\n");
      argv = {"weston", "--backend=headless-backend.so", "--use-pixman", std::string("--socket=") + kSocketName,
              "--width=" + std::to_string(width_), "--height=" + std::to_string(height_),
              "--config=" + root_.File("weston.ini"), "--idle-time=0", "--debug"};
      break;
    case Compositor::Sway:
      WriteText(root_.File("sway.config"),
                "output * bg #808080 solid_color\n"
                "output * resolution " + std::to_string(width_) + "x" + std::to_string(height_) + "\n"
                "default_border none\ndefault_floating_border none\ngaps inner 0\ngaps outer 0\n"
                "focus_follows_mouse no\nxwayland disable\nseat seat0 xcursor_theme velumor-blank 24\n");
      environment.insert(environment.end(), {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
      argv = {"sway", "--config", root_.File("sway.config")};
      break;
    case Compositor::Mutter:
      // Replaces the default 640 x 480, so width() and height() match the virtual monitor.
      width_ = 1024, height_ = 768;
      // mutter needs a session bus, and dbus-run-session gives it a private one. pid_ is then that
      // wrapper's id; mutter is reached through the process group.
      argv = {"dbus-run-session", "--", "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
              std::to_string(width_) + "x" + std::to_string(height_), "--wayland-display", kSocketName};
      break;
  }
  // The last value makes the child lead its own group, so its id is also the group's id, which the
  // destructor signals.
  pid_ = Launch({argv, environment, root_.File("compositor.log"), true, "", -1, uid_, gid_, true});
  if (pid_ <= 0) return Fail("cannot start " + argv[0]);
  if (!WaitForSocket(30000)) return Fail("its socket did not answer within 30 s");
  if (compositor_ == Compositor::Sway) {
    // Its IPC socket: sway-ipc.UID.PID.sock in the runtime folder.
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
      if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) swaySocket_ = entry.path().string();
    }
    if (swaySocket_.empty()) return Fail("no IPC socket");
    // A socket rather than a pipe: a write after the device has gone fails instead of raising SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Fail("no socket pair");
    pointerOutput_ = root_.File("input-devices.out");
    // The helper gets the output's size as arguments and reads commands from its end of the pair.
    // The test's copy of that end is closed right after, so the helper alone holds it.
    inputDevices_ = SpawnWithInput({WL_INPUT_DEVICES, std::to_string(width_), std::to_string(height_)},
                                    pointerOutput_, {}, ends[0]);
    ::close(ends[0]);
    pointerInput_ = ends[1];
    // The helper must be ready before the first pointer command is sent.
    if (!WaitForOutput(pointerOutput_, "ready", 10000)) return Fail("no input devices: " + ReadText(pointerOutput_));
  }
  // mutter is left out because Capture returns nothing for it, and the wait would run its full 30
  // s and fail.
  if (compositor_ != Compositor::Mutter && !WaitForBackground()) return Fail("its background did not show within 30 s");
}

// Returns false when the time is up or as soon as the compositor has ended; on success socket_
// holds the name for WAYLAND_DISPLAY.
bool WaylandSession::WaitForSocket(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped and its id may be reused, so the destructor must not signal
      // it.
      pid_ = -1;
      return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
      const std::string name = entry.path().filename().string();
      // The folder is searched because sway picks its own socket name. is_socket passes over the
      // lock file beside the socket, and Answers passes over a socket nobody serves yet.
      if (entry.is_socket() && name.rfind("wayland-", 0) == 0 && Answers(entry.path().string(), 2000)) {
        socket_ = name;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool WaylandSession::WaitForBackground() {
  // The background is a client of the compositor's own (weston-desktop-shell, swaybg), up a
  // little after the socket.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const Screenshot shot = Capture();
    // Two opposite corners must show the grey set in Weston's and sway's configuration, so a
    // background that is only partly drawn is less likely to pass.
    if (shot.ok() && shot.At(0, 0) == kBackground && shot.At(shot.width - 1, shot.height - 1) == kBackground) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

WaylandSession::~WaylandSession() {
  // Closing this end gives the helper an end of file on its input.
  if (pointerInput_ >= 0) ::close(pointerInput_);
  EndProcess(inputDevices_);
  if (pid_ > 0) {
    // The compositor first, so it ends its own clients; then whatever of its group is left.
    ::kill(-pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    // Up to 250 waits of 20 ms, about 5 s, for the compositor to end by itself before the group is
    // killed.
    for (int i = 0; i < 250 && !(ended = ::waitpid(pid_, &status, WNOHANG) == pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    // After SIGKILL this wait is short; it reaps the compositor so that no zombie stays behind.
    if (!ended) ::waitpid(pid_, &status, 0);
    // The rest of the group are not our children and cannot be waited for, so they are counted for
    // up to 2 s. The folders are members and are removed after this body, when these processes
    // should no longer write there.
    for (int i = 0; i < 100 && LiveProcessesInGroup(pid_) > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Counts the group's processes from /proc, leaving out zombies, which have ended but are not
// reaped. Returns -1 when /proc cannot be opened.
int WaylandSession::LiveProcessesInGroup(pid_t group) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (const dirent* entry = ::readdir(proc)) {
    // Process folders have numeric names; the rest of /proc is skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // Read with plain calls: a process that ends meanwhile makes the read fail (ESRCH), which a
    // stream would throw for.
    char stat[512] = {};
    const int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Reads one byte less than the zeroed buffer holds, so the text stays terminated for strrchr
    // and sscanf.
    const ssize_t size = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (size <= 0) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const char* close = std::strrchr(stat, ')');
    if (!close) continue;
    char state = 0;
    int parent = 0, processGroup = 0;
    // After the last parenthesis, "42 (a) b) S 1 40" leaves " S 1 40": state S, parent 1, group
    // 40.
    if (std::sscanf(close + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z') {
      ++count;
    }
  }
  ::closedir(proc);
  return count;
}

bool WaitForOutput(const std::string& file, const std::string& text, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // The file is read from the start each time, so text that was there before the call counts too.
  while (ReadText(file).find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Copies keep just the file name, so sharing another file of the same name replaces the first. A
// failed copy throws.
std::string WaylandSession::Share(const std::string& file) {
  const std::filesystem::path copy = shared_.path() / std::filesystem::path(file).filename();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0644);
  return copy.string();
}

std::vector<std::string> WaylandSession::ClientEnvironment(const std::vector<std::string>& extra) const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = {std::string("PATH=") + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin"),
                                          "HOME=" + shared_.path().string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
                                          "WAYLAND_DISPLAY=" + socket_, "LANG=C.UTF-8", "TMPDIR=" + shared_.path().string(),
                                          "XCURSOR_PATH=" + root_.File("icons"), "XCURSOR_THEME=velumor-blank",
                                          "XCURSOR_SIZE=24"};
  // Set by the time the input helper starts, so the helper gets it as well.
  if (!swaySocket_.empty()) environment.push_back("SWAYSOCK=" + swaySocket_);
  if (const char* debug = std::getenv("WAYLAND_DEBUG")) environment.push_back(std::string("WAYLAND_DEBUG=") + debug);
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

pid_t WaylandSession::Spawn(const std::vector<std::string>& argv, const std::string& outputFile,
                            const std::vector<std::string>& environment) {
  // Without an input descriptor, Launch connects standard input to /dev/null.
  return SpawnWithInput(argv, outputFile, environment, -1);
}

pid_t WaylandSession::SpawnWithInput(const std::vector<std::string>& argv, const std::string& outputFile,
                                     const std::vector<std::string>& environment, int input) {
  if (argv.empty()) return -1;
  // A build tree the compositor's user cannot reach (a private checkout) runs its programs as
  // ourselves instead: root reaches the compositor's socket all the same.
  const bool asUser = UserCanRun(argv, uid_, gid_);
  // ownGroup stays false, so a client remains in the test's process group and the destructor's
  // signals to the compositor's group do not reach it. Its standard error goes to the test's.
  return Launch({argv, ClientEnvironment(environment), outputFile, false, shared_.path().string(), input,
                                  asUser ? uid_ : ::geteuid(), asUser ? gid_ : ::getegid()});
}

ClientResult WaylandSession::Run(const std::vector<std::string>& argv, int timeoutMs,
                                 const std::vector<std::string>& environment) {
  // Removed on return, after the output has been read into the result.
  TempDir scratch;
  const std::string output = scratch.File("out");
  const pid_t pid = Spawn(argv, output, environment);
  if (pid <= 0) return {-1, ""};
  const int exitCode = WaitForExit(pid, timeoutMs);
  return {exitCode, ReadText(output)};
}

// An empty screenshot stands for any failure, so callers look at ok() before At.
Screenshot WaylandSession::Capture() {
  switch (compositor_) {
    case Compositor::Weston: {
      // weston-screenshooter (allowed by --debug) writes wayland-screenshot-TIME.png into its
      // working folder.
      TempDir folder;
      ::chmod(folder.path().c_str(), 0777);
      const pid_t pid = Launch(
          {{"weston-screenshooter"}, ClientEnvironment({}), "", false, folder.path().string(), -1, ::geteuid(), ::getegid()});
      if (pid <= 0 || WaitForExit(pid, 10000) != 0) return {};
      for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        // The file name contains the time, so it is found by its extension.
        if (entry.path().extension() == ".png") return DecodePng(ReadText(entry.path().string()));
      }
      return {};
    }
    case Compositor::Sway: {
      // "-" makes grim write the PNG to standard output. The file is read in binary into a string,
      // which keeps zero bytes.
      const ClientResult grim = Run({"grim", "-"}, 10000);
      return grim.exitCode == 0 ? DecodePng(grim.out) : Screenshot{};
    }
    case Compositor::Mutter: return {};
  }
  return {};
}

// The screenshot is returned even when the pixel never matched, so the test still has to compare
// it. The 5 s limit is checked between captures, and a slow capture can exceed it.
Screenshot WaylandSession::WaitForPixel(int x, int y, ScreenPixel expected) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  Screenshot shot = Capture();
  while (!(shot.ok() && shot.At(x, y) == expected) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shot = Capture();
  }
  return shot;
}

bool WaylandSession::Swaymsg(const std::vector<std::string>& arguments, std::string* reply) {
  std::vector<std::string> argv = {"swaymsg"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ClientResult result = Run(argv, 10000);
  // Filled even when swaymsg fails, so the caller can show its output.
  if (reply) *reply = result.out;
  return result.exitCode == 0;
}

bool WaylandSession::Pointer(const std::string& command) {
  const std::string line = command + "\n";
  // Without the helper, as in a Weston or mutter session, the descriptor is -1 and the call fails
  // at once.
  if (pointerInput_ < 0 || ::send(pointerInput_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  // Counts commands over the whole session, as the output file keeps all answers: the third
  // command waits for three "ok" lines. A command that timed out still counts, so the next one
  // waits for its answer too.
  ++pointerCommands_;
  // The device answers "ok" once the compositor has the event.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::string out = ReadText(pointerOutput_);
    int answers = 0;
    // The line break is part of the search, so a line still being written does not count.
    for (std::size_t at = out.find("ok\n"); at != std::string::npos; at = out.find("ok\n", at + 1)) ++answers;
    if (answers >= pointerCommands_) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WaylandSession::MovePointer(int x, int y) { return Pointer("move " + std::to_string(x) + " " + std::to_string(y)); }
bool WaylandSession::PressButton() { return Pointer("press"); }
bool WaylandSession::ReleaseButton() { return Pointer("release"); }

// Asks sway for its whole tree on each call, and gives nothing when swaymsg fails or no window has
// the title. floating is written only when the window was found.
std::optional<Rect> WaylandSession::WindowRect(const std::string& title, bool* floating) {
  std::string tree;
  if (!Swaymsg({"-t", "get_tree"}, &tree)) return std::nullopt;
  // The reader refers to tree only while parsing; root has its own copies, and node below points
  // into root.
  const Json root = JsonReader(tree).Value();
  const Json* node = FindNamed(root, title);
  if (!node) return std::nullopt;
  if (floating) {
    const Json* type = node->Get("type");
    *floating = type != nullptr && type->text == "floating_con";
  }
  const Json* rect = node->Get("rect");
  if (!rect) return std::nullopt;
  return Rect{rect->Number("x"), rect->Number("y"), rect->Number("width"), rect->Number("height")};
}

// Looks at least once, then every 50 ms or so; an empty result means the window did not appear
// within 10 s.
std::optional<Rect> WaylandSession::WaitForWindow(const std::string& title) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::optional<Rect> rect = WindowRect(title);
  while (!rect && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rect = WindowRect(title);
  }
  return rect;
}

}  // namespace velumor::testing
