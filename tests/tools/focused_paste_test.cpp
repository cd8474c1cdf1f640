// A focused window of ours reads the file list another program put on the clipboard, on each
// window system: xclip's CLIPBOARD selection on X11, wl-copy's selection on sway.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_server.h"

namespace velumor::testing {
namespace {

std::string Text(const std::string& file) {
  const auto bytes = ReadAll(file);
  return {bytes.begin(), bytes.end()};
}

// The names are percent-encoded UTF-8, one URI per CRLF-ended line. Decoded, %CE%B1 becomes the
// two bytes of a Greek letter, %20 a space and %25 a percent sign, as kNames has them.
const std::string kList = "file:///tmp/%CE%B1%20b.png\r\nfile:///tmp/two%20words%20100%25.gif\r\n";
const std::string kNames = "/tmp/\xCE\xB1 b.png\n/tmp/two words 100%.gif\n";

enum class Backend { X11, Sway };

class FocusedPaste : public ::testing::TestWithParam<Backend> {};

TEST_P(FocusedPaste, TheFormReadsTheFileListAnotherProgramCopied) {
  TempDir dir;
  // Declared outside the branches so that the display and the clipboard's owner outlive the final
  // check. Destruction runs backwards: xclip goes before its server, and the folder last.
  std::unique_ptr<XvfbServer> x11;
  std::unique_ptr<ClipboardOwner> xclip;
  std::unique_ptr<WaylandSession> sway;
  std::string out;
  pid_t probe = -1;
  if (GetParam() == Backend::X11) {
    x11 = std::make_unique<XvfbServer>();
    ASSERT_TRUE(x11->ok());
    WriteAll(dir.File("list"), std::vector<unsigned char>(kList.begin(), kList.end()));
    xclip = std::make_unique<ClipboardOwner>("text/uri-list", dir.File("list"));
    ASSERT_TRUE(xclip->ok());
    out = dir.File("probe.out");
    // Without WAYLAND_DISPLAY the probe cannot pick a Wayland session of the surrounding desktop.
    // The exec keeps the shell's process id for the probe, so EndProcess reaches it.
    probe = SpawnProcess({"sh", "-c", "exec env -u WAYLAND_DISPLAY \"$0\" >\"$1\"", PASTE_PROBE, out});
  } else {
    sway = std::make_unique<WaylandSession>(Compositor::Sway);
    ASSERT_TRUE(sway->ok()) << sway->failure();
    out = sway->shared() / "probe.out";
    probe = sway->Spawn({PASTE_PROBE}, out);
    // Here the copy comes last, once the probe is ready and its window is shown.
    ASSERT_TRUE(WaitForOutput(out, "ready\n")) << Text(out);
    ASSERT_TRUE(sway->WaitForWindow("Paste probe")) << "the form did not show";
    ASSERT_EQ(sway->Run({"wl-copy", "--type", "text/uri-list", kList}).exitCode, 0);
  }
  // An EXPECT, so that the probe is ended even when the text never arrives.
  EXPECT_TRUE(WaitForOutput(out, "pasted:\n" + kNames)) << Text(out);
  EndProcess(probe);
}

INSTANTIATE_TEST_SUITE_P(WindowSystems, FocusedPaste, ::testing::Values(Backend::X11, Backend::Sway),
                         [](const auto& param) { return param.param == Backend::X11 ? "X11" : "Sway"; });

}  // namespace
}  // namespace velumor::testing
