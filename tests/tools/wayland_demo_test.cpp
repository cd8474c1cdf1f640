// The demo as a native Wayland client on compositors that place windows their own way: sway
// floats the pair and moves it as one, drops reach it, and mutter runs it without complaint.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include "tests/support/pixel_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_server.h"

namespace velumor::testing {
namespace {

constexpr const char* kTitle = "Velumor demo";
constexpr int kPanelWidth = 340, kPanelHeight = 220;

std::string Text(const std::string& file) {
  const auto bytes = ReadAll(file);
  return {bytes.begin(), bytes.end()};
}

// A press on the visible skin and a move drag the pair as one. The drag starts with the first
// move that leaves the press point in both directions, and sway moves a window from where the
// pointer is when the move starts: from there on the pair follows the pointer to the pixel.
TEST(WaylandDemo, OnSwayThePairFloatsAndMovesAsOneWithThePointer) {
  WaylandSession session(Compositor::Sway);
  ASSERT_TRUE(session.ok()) << session.failure();
  // The demo's messages traced, so the test sees when it asks for the move.
  const std::string out = session.shared() / "demo.out", trace = session.shared() / "demo.trace";
  const pid_t demo = session.Spawn({"sh", "-c", "exec \"$0\" demo --seconds 60 2>\"$1\"", VELUMOR_TOOL, trace}, out,
                                   {"WAYLAND_DEBUG=client"});
  ASSERT_TRUE(WaitForOutput(out, "showing the skin")) << Text(out);
  const auto placed = session.WaitForWindow(kTitle);
  ASSERT_TRUE(placed);
  bool floating = false;
  ASSERT_TRUE(session.WindowRect(kTitle, &floating));
  EXPECT_TRUE(floating) << "the pair is tiled";
  EXPECT_EQ(placed->width, kPanelWidth);
  EXPECT_EQ(placed->height, kPanelHeight);
  const Screenshot before = session.Capture();
  ASSERT_TRUE(before.ok());

  // The plain panel below the labels, away from the emblem.
  const int x = placed->x + 170, y = placed->y + 150, dx = 60, dy = 40;
  ASSERT_TRUE(session.MovePointer(x, y));
  ASSERT_TRUE(session.PressButton());
  ASSERT_TRUE(session.MovePointer(x + 1, y + 1));  // starts the drag
  ASSERT_TRUE(WaitForOutput(trace, ".move(wl_seat@")) << "the demo did not ask for a move";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for sway to take the request
  for (int step = 1; step <= 6; ++step) ASSERT_TRUE(session.MovePointer(x + 1 + dx * step / 6, y + 1 + dy * step / 6));
  ASSERT_TRUE(session.ReleaseButton());
  std::optional<Rect> moved;
  for (int i = 0; i < 50 && (moved = session.WindowRect(kTitle)) == placed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (Rect{placed->x + dx, placed->y + dy, kPanelWidth, kPanelHeight}));

  // Skin and host moved together: the screen is the one before, shifted.
  const Screenshot after = session.Capture();
  ASSERT_TRUE(after.ok());
  int off = 0;
  std::string first;
  for (int sy = 0; sy < after.height; ++sy) {
    for (int sx = 0; sx < after.width; ++sx) {
      const int fromX = sx - (moved->x - placed->x), fromY = sy - (moved->y - placed->y);
      const bool inside = sx >= moved->x && sy >= moved->y && sx < moved->x + kPanelWidth && sy < moved->y + kPanelHeight;
      const ScreenPixel wanted = inside ? before.At(fromX, fromY) : WaylandSession::kBackground;
      if (after.At(sx, sy) != wanted && off++ == 0) {
        first = "at (" + std::to_string(sx) + ", " + std::to_string(sy) + ") " + ::testing::PrintToString(after.At(sx, sy)) +
                " instead of " + ::testing::PrintToString(wanted);
      }
    }
  }
  EXPECT_EQ(off, 0) << "pixels not moved with the pair, first " << first;
  ::kill(demo, SIGTERM);
  EXPECT_EQ(WaitForExit(demo, 5000), 128 + SIGTERM);
}

// A press where the skin is fully transparent reaches nothing of ours and moves nothing. sway
// takes a press on a floating window where no surface takes input as a press on its title bar
// and moves the window itself; there the demo takes the press and drops it (no caption drag).
TEST(WaylandDemo, OnSwayAPressThroughTheTransparentCornerMovesNothing) {
  WaylandSession session(Compositor::Sway);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string out = session.shared() / "demo.out";
  const pid_t demo = session.Spawn({VELUMOR_TOOL, "demo", "--seconds", "60"}, out);
  ASSERT_TRUE(WaitForOutput(out, "showing the skin")) << Text(out);
  const auto placed = session.WaitForWindow(kTitle);
  ASSERT_TRUE(placed);
  // The panel's corner pixel is fully transparent.
  ASSERT_TRUE(session.MovePointer(placed->x + 1, placed->y + 1));
  ASSERT_TRUE(session.PressButton());
  for (int step = 1; step <= 4; ++step) ASSERT_TRUE(session.MovePointer(placed->x + 1 + 10 * step, placed->y + 1 + 8 * step));
  ASSERT_TRUE(session.ReleaseButton());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(session.WindowRect(kTitle), placed) << "a press through the transparent corner moved the pair";

  ::kill(demo, SIGTERM);
  EXPECT_EQ(WaitForExit(demo, 5000), 128 + SIGTERM);
}

// The rectangles of the input region each surface was last given, from a WAYLAND_DEBUG=client
// trace (region ids are reused once destroyed, so each creation starts a region afresh).
std::map<std::string, std::vector<Rect>> InputRegions(const std::string& trace) {
  std::map<std::string, std::vector<Rect>> regions, surfaces;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const auto request = line.find(" -> ");
    if (request == std::string::npos) continue;
    const std::string call = line.substr(request + 4);
    const std::string object = call.substr(0, call.find('.'));
    char id[64] = {};
    Rect r{};
    if (std::sscanf(call.c_str(), "wl_compositor@%*u.create_region(new id wl_region@%63[0-9])", id) == 1) {
      regions[std::string("wl_region@") + id].clear();
    } else if (object.starts_with("wl_region@") &&
               std::sscanf(call.c_str(), "wl_region@%*u.add(%d, %d, %d, %d)", &r.x, &r.y, &r.width, &r.height) == 4) {
      regions[object].push_back(r);
    } else if (std::sscanf(call.c_str(), "wl_surface@%*u.set_input_region(wl_region@%63[0-9])", id) == 1) {
      surfaces[object] = regions[std::string("wl_region@") + id];
    }
  }
  return surfaces;
}

struct CornerCase {
  const char* name;
  Compositor compositor;
  bool takesInput;
};
void PrintTo(const CornerCase& c, std::ostream* out) { *out << c.name; }

// The panel's fully transparent corner takes input only on sway, which moves a window itself
// under a press where no surface does; elsewhere a press there reaches what lies behind. A
// client of a compositor started inside sway inherits SWAYSOCK, and still gets exact regions.
class TransparentCorner : public ::testing::TestWithParam<CornerCase> {};

TEST_P(TransparentCorner, TakesInputOnlyOnSway) {
  std::optional<WaylandSession> sway;
  std::vector<std::string> environment = {"WAYLAND_DEBUG=client"};
  if (GetParam().compositor != Compositor::Sway) {
    sway.emplace(Compositor::Sway);
    ASSERT_TRUE(sway->ok()) << sway->failure();
    environment.push_back("SWAYSOCK=" + sway->swaySocket());
  }
  WaylandSession session(GetParam().compositor);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string out = session.shared() / "demo.out", trace = session.shared() / "demo.trace";
  const pid_t demo = session.Spawn({"sh", "-c", "exec \"$0\" demo --seconds 60 2>\"$1\"", VELUMOR_TOOL, trace}, out,
                                   environment);
  ASSERT_TRUE(WaitForOutput(out, "showing the skin")) << Text(out);
  // Host and skin both shown: each surface has been given an input region.
  std::map<std::string, std::vector<Rect>> surfaces;
  for (int i = 0; i < 500 && surfaces.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    surfaces = InputRegions(Text(trace));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(demo, SIGTERM);
  EXPECT_EQ(WaitForExit(demo, 5000), 128 + SIGTERM);
  surfaces = InputRegions(Text(trace));
  ASSERT_EQ(surfaces.size(), 2u) << "host and skin were not both given an input region";
  std::string covering;
  for (const auto& [surface, rects] : surfaces) {
    for (const Rect& r : rects) {
      if (r.x <= 1 && r.y <= 1 && r.x + r.width > 1 && r.y + r.height > 1) covering += " " + surface;
    }
  }
  EXPECT_EQ(!covering.empty(), GetParam().takesInput) << "surfaces taking input at the corner:" << covering;
}

INSTANTIATE_TEST_SUITE_P(Compositors, TransparentCorner,
                         ::testing::Values(CornerCase{"Sway", Compositor::Sway, true},
                                           CornerCase{"WestonStartedInSway", Compositor::Weston, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A drag from another client, dropped on the skin: the demo reports every name exactly (Unicode,
// spaces, a percent sign) and shows the first that is an image. On its way it passes the
// transparent corner, which sway sends the drag to, and which does not take it.
TEST(WaylandDemo, OnSwayAFileDropReachesTheHostFormWithTheExactNames) {
  WaylandSession session(Compositor::Sway);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string text = (session.shared() / "\xCE\xB1 b.txt").string();
  const std::string image = (session.shared() / "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1 \xE5\x86\x99 100%.png").string();
  WriteAll(text, {'h', 'i', '\n'});
  c32bppDIB red;
  ASSERT_TRUE(red.InitializeDIB(56, 56));
  FillImage(red, [](int, int) -> Bgra { return {0, 0, 255, 255}; });
  ASSERT_TRUE(red.SaveToFile_PNG(image, false));
  const std::string folder = "file://" + session.shared().string();
  const std::vector<std::string> uris = {folder + "/%CE%B1%20b.txt",
                                         folder + "/%CE%B5%CE%B9%CE%BA%CF%8C%CE%BD%CE%B1%20%E5%86%99%20100%25.png"};

  const std::string out = session.shared() / "demo.out", sourceOut = session.shared() / "source.out";
  const pid_t demo = session.Spawn({VELUMOR_TOOL, "demo", "--seconds", "60"}, out);
  ASSERT_TRUE(WaitForOutput(out, "showing the skin")) << Text(out);
  const auto panel = session.WaitForWindow(kTitle);
  ASSERT_TRUE(panel);
  // The source tiles behind the floating pair; its top-left corner stays clear of the pair.
  const pid_t source = session.Spawn({WL_DROP_SOURCE, "drag", uris[0], uris[1]}, sourceOut);
  ASSERT_TRUE(WaitForOutput(sourceOut, "ready\n"));
  const auto from = session.WaitForWindow("wl-drop-source");
  ASSERT_TRUE(from);
  ASSERT_TRUE(session.MovePointer(from->x + 5, from->y + 5));
  ASSERT_TRUE(session.PressButton());
  ASSERT_TRUE(WaitForOutput(sourceOut, "dragging\n"));
  // The source takes its own offer while over itself; it says "accepted" each time a target
  // starts taking it. By way of the panel's fully transparent corner, which takes no drop.
  ASSERT_TRUE(WaitForOutput(sourceOut, "dragging\naccepted\n"));
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(session.MovePointer(from->x + 5 + (panel->x + 1 - from->x - 5) * step / 4,
                                    from->y + 5 + (panel->y + 1 - from->y - 5) * step / 4));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Text(sourceOut).find("accepted\naccepted"), std::string::npos) << "the transparent corner took the offer";
  for (int step = 1; step <= 2; ++step) {
    ASSERT_TRUE(session.MovePointer(panel->x + 1 + 169 * step / 2, panel->y + 1 + 149 * step / 2));
  }
  ASSERT_TRUE(WaitForOutput(sourceOut, "dragging\naccepted\naccepted\n")) << "the target did not take the offer";
  ASSERT_TRUE(session.ReleaseButton());
  EXPECT_EQ(WaitForExit(source, 10000), 0) << "the drop was not accepted and finished";
  EXPECT_TRUE(WaitForOutput(out, "dropped: " + image + "\n")) << Text(out);
  EXPECT_NE(Text(out).find("dropped, not an image: " + text + "\ndropped: " + image + "\n"), std::string::npos) << Text(out);
  // The emblem's middle, drawn at 90 % over the panel: nearly, not exactly, the red square.
  ScreenPixel emblem{};
  for (int i = 0; i < 50 && !(emblem.r > 200 && emblem.g < 60); ++i) {
    const Screenshot shot = session.Capture();
    if (shot.ok()) emblem = shot.At(panel->x + 248 + 28, panel->y + 132 + 28);
  }
  EXPECT_TRUE(emblem.r > 200 && emblem.g < 60) << "the emblem did not become the dropped square: "
                                                << ::testing::PrintToString(emblem);
  ::kill(demo, SIGTERM);
  EXPECT_EQ(WaitForExit(demo, 5000), 128 + SIGTERM);
}

// libwayland traces every message with WAYLAND_DEBUG: a protocol error shows as wl_display's
// error event.
// The tool has no window to be focused, so a compositor never shows it the clipboard.
TEST(WaylandPasted, WithoutAnXServerSaysWhyNoFileIsSeen) {
  WaylandSession session(Compositor::Weston);
  ASSERT_TRUE(session.ok()) << session.failure();
  const ClientResult pasted = session.Run({"sh", "-c", "exec \"$0\" pasted 2>&1", VELUMOR_TOOL});
  EXPECT_EQ(pasted.exitCode, 1);
  EXPECT_EQ(pasted.out, "velumor: pasted: on Wayland the clipboard is shown only to a focused window, and there is no X "
                        "server (DISPLAY) to read it through\n");
}

TEST(WaylandDemo, OnMutterRunsWithoutAProtocolErrorAndEndsOnSigterm) {
  WaylandSession session(Compositor::Mutter);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string out = session.shared() / "demo.out", trace = session.shared() / "demo.trace";
  const pid_t demo = session.Spawn({"sh", "-c", "exec \"$0\" demo 2>\"$1\"", VELUMOR_TOOL, trace}, out,
                                   {"WAYLAND_DEBUG=client"});
  ASSERT_TRUE(WaitForOutput(out, "showing the skin")) << Text(out);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  int status = 0;
  ASSERT_EQ(::waitpid(demo, &status, WNOHANG), 0) << "the demo ended by itself";
  ::kill(demo, SIGTERM);
  EXPECT_EQ(WaitForExit(demo, 5000), 128 + SIGTERM);
  const std::string messages = Text(trace);
  EXPECT_NE(messages.find("xdg_toplevel"), std::string::npos) << "no window was made";
  EXPECT_EQ(messages.find("wl_display@1.error("), std::string::npos) << messages.substr(messages.find("wl_display@1.error("), 400);
}

}  // namespace
}  // namespace velumor::testing
