// The headless compositors the Wayland tests run on: each starts on its background, takes a
// client's window and leaves nothing behind when it stops; sway's pointer carries a drag from one
// client of the tests' own to another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_server.h"

namespace velumor::testing {
namespace {

// Each compositor named in the instantiation below runs the whole test body once, with a session
// of its own, so one that fails to start does not stop the others from being tested.
class WaylandSessionTest : public ::testing::TestWithParam<Compositor> {};

TEST_P(WaylandSessionTest, StartsOnItsBackgroundShowsAWindowAndStopsWithoutRemains) {
  // Both are declared outside the inner block because they are checked after the session is gone,
  // when it can no longer be asked for them.
  pid_t group = -1;
  std::filesystem::path folder;
  {
    // The session lives only inside this block. Its destructor runs at the closing brace, and the
    // checks after that look at what it left.
    WaylandSession session(GetParam());
    ASSERT_TRUE(session.ok()) << session.failure();
    group = session.pid();
    folder = session.folder();
    // Under Mutter no picture is taken, so there the test covers only the start, the client's
    // window and the clean stop.
    if (GetParam() != Compositor::Mutter) {
      const Screenshot shot = session.Capture();
      ASSERT_EQ(shot.width, session.width());
      ASSERT_EQ(shot.height, session.height());
      int other = 0;
      std::string first;
      for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
          // The count goes up only for a pixel that differs, and the text is built only for the
          // first of them, so a wholly wrong screen still gives one short message.
          if (shot.At(x, y) != WaylandSession::kBackground && other++ == 0) {
            first = ::testing::PrintToString(shot.At(x, y)) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
          }
        }
      }
      EXPECT_EQ(other, 0) << "pixels that are not the background, first " << first;
    }
    const std::string out = session.shared() / "target.out";
    const pid_t client = session.Spawn({WL_DROP_SOURCE, "receive"}, out);
    EXPECT_TRUE(WaitForOutput(out, "ready\n")) << "a client's window was not configured";
    EndProcess(client);
    // The test's client has been ended by now, yet the group must still have live processes.
    // Without this, a wrong group id would also make the zero expected after the block pass.
    EXPECT_GT(WaylandSession::LiveProcessesInGroup(group), 0);
  }
  EXPECT_EQ(WaylandSession::LiveProcessesInGroup(group), 0) << "processes of the compositor outlived it";
  EXPECT_FALSE(std::filesystem::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandSessionTest,
                         ::testing::Values(Compositor::Weston, Compositor::Sway, Compositor::Mutter),
                         [](const auto& param) { return std::string(NameOf(param.param)); });

TEST(WaylandDropSource, DragsAUriListOnSwayFromPressToRelease) {
  WaylandSession session(Compositor::Sway);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string targetOut = session.shared() / "target.out", sourceOut = session.shared() / "source.out";
  // The receiver must be ready before the source starts, since both windows have to be in place
  // when their positions are read below.
  const pid_t target = session.Spawn({WL_DROP_SOURCE, "receive"}, targetOut);
  ASSERT_TRUE(WaitForOutput(targetOut, "ready\n"));
  // Names in Greek and CJK, with spaces and a percent sign, as a file manager encodes them.
  const std::string first = "file:///tmp/%CE%B5%CE%B9%CE%BA%CF%8C%CE%BD%CE%B1%20%E5%86%99.png";
  // Decoded, the name is "two words 100%.gif": %20 is a space and %25 the percent sign itself.
  const std::string second = "file:///tmp/two%20words%20100%25.gif";
  const pid_t source = session.Spawn({WL_DROP_SOURCE, "drag", first, second}, sourceOut);
  ASSERT_TRUE(WaitForOutput(sourceOut, "ready\n"));
  // sway tiles the two side by side.
  const auto from = session.WaitForWindow("wl-drop-source"), to = session.WaitForWindow("wl-drop-target");
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(session.MovePointer(from->x + from->width / 2, from->y + from->height / 2));
  ASSERT_TRUE(session.PressButton());
  // The pointer may leave only once the source has started its drag; moved earlier, it would carry
  // nothing to the target.
  ASSERT_TRUE(WaitForOutput(sourceOut, "dragging\n")) << "the press did not reach the source";
  ASSERT_TRUE(session.MovePointer(to->x + to->width / 2, to->y + to->height / 2));
  ASSERT_TRUE(WaitForOutput(sourceOut, "accepted\n")) << "the target did not take the offer";
  ASSERT_TRUE(session.ReleaseButton());
  EXPECT_EQ(WaitForExit(source, 10000), 0) << "the drop did not finish";
  EXPECT_EQ(WaitForExit(target, 10000), 0);
  const auto got = ReadAll(targetOut);
  // The list must arrive byte for byte: the escapes still encoded, the order kept and CRLF after
  // each name, the last included.
  EXPECT_EQ(std::string(got.begin(), got.end()), "ready\n" + first + "\r\n" + second + "\r\n");
}

// wl-copy's list reaches the focused window, so a program of ours can read the clipboard there.
TEST(WaylandClipboard, WlCopyOffersAUriListToTheFocusedWindowOnSway) {
  WaylandSession session(Compositor::Sway);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string out = session.shared() / "target.out";
  const pid_t target = session.Spawn({WL_DROP_SOURCE, "receive"}, out);
  ASSERT_TRUE(WaitForOutput(out, "ready\n"));
  const std::string list = "file:///tmp/%CE%B1%20b.png\r\nfile:///tmp/z.png\r\n";
  ASSERT_EQ(session.Run({"wl-copy", "--type", "text/uri-list", list}).exitCode, 0);
  // Reads the file anew at each call, so a failure message shows what had arrived when the wait
  // gave up.
  const auto got = [&] {
    const auto bytes = ReadAll(out);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_TRUE(WaitForOutput(out, "selection:\n" + list)) << got();
  // No drop comes here to finish the receiver, so the test ends it.
  EndProcess(target);
}

// The pointer device's motion is what a move in progress follows, to the pixel.
TEST(WaylandPointer, MovesAFloatingWindowOnSwayByExactlyThePointersDistance) {
  WaylandSession session(Compositor::Sway);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string out = session.shared() / "move.out";
  const pid_t window = session.Spawn({WL_DROP_SOURCE, "move"}, out);
  ASSERT_TRUE(WaitForOutput(out, "ready\n"));
  const auto before = session.WaitForWindow("wl-move-window");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->width, 120);
  EXPECT_EQ(before->height, 90) << "a fixed size floats, at its own size";
  const int x = before->x + 30, y = before->y + 20;
  ASSERT_TRUE(session.MovePointer(x, y));
  ASSERT_TRUE(session.PressButton());
  // The distance counts from where the pointer is when the move begins, so stepping before this
  // message could leave the window short of the expected place.
  ASSERT_TRUE(WaitForOutput(out, "moving\n"));
  // The last step is 15 * 4 = 60 across and 10 * 4 = 40 down, the shift expected of the window
  // below.
  for (int step = 1; step <= 4; ++step) ASSERT_TRUE(session.MovePointer(x + 15 * step, y + 10 * step));
  ASSERT_TRUE(session.ReleaseButton());
  const auto after = session.WindowRect("wl-move-window");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (Rect{before->x + 60, before->y + 40, 120, 90}));
  const Screenshot shot = session.Capture();
  ASSERT_TRUE(shot.ok());
  // The window's own corner pixel has its fill colour, while the pixel diagonally outside it is
  // already desktop.
  EXPECT_EQ(shot.At(after->x, after->y), (ScreenPixel{0x20, 0xA0, 0x50}));
  EXPECT_EQ(shot.At(after->x - 1, after->y - 1), WaylandSession::kBackground) << "no border";
  // The window went right and down, so its old corner lies outside the new rectangle and must show
  // the desktop again.
  EXPECT_EQ(shot.At(before->x, before->y), WaylandSession::kBackground);
  EndProcess(window);
}

}  // namespace
}  // namespace velumor::testing
