// The GTK dialogs on a private Xvfb, driven by xdotool key presses from a helper process.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <velumor/dialogs/cCommonDialog.h>
#include <velumor/dialogs/dialog_backend.h>
#include <velumor/dialogs/gtk_backend.h>
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace velumor {
namespace {

using namespace std::string_literals;
using velumor::testing::EndProcess;
using velumor::testing::SpawnProcess;

int OpenFileDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// Presses keys in the dialog titled title once it shows. A dialog the keys did not close is
// ended after a while by cutting GTK's connection, so a stuck dialog fails the test, never hangs it.
class DialogDriver {
 public:
  DialogDriver(const std::string& title, const std::string& steps)
      : pid_(SpawnProcess({"sh", "-c",
                           // Quiet, and its wait ends with it, so nothing outlives the test's output.
                           "exec >/dev/null 2>&1; trap 'kill $wait; exit' TERM; "
                           "for i in $(seq 100); do id=$(xdotool search --onlyvisible --name '^" + title +
                               "$' | head -1); [ -n \"$id\" ] && break; sleep 0.1; done; "
                               "xdotool windowfocus --sync \"$id\" && sleep 0.25 && " + steps +
                               "; sleep 10 & wait=$!; wait $wait; xdotool search --onlyvisible --name '^" + title +
                               "$' windowkill"})) {}
  ~DialogDriver() { EndProcess(pid_); }
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

 private:
  pid_t pid_;
};

// GTK stays on the display it started on, so every test of a process shares one server; it
// ends with the process.
velumor::testing::XvfbServer& Server() {
  static auto* server = new velumor::testing::XvfbServer({"-screen", "0", "1024x768x24"});
  return *server;
}

class GtkDialogsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    velumor::testing::XvfbServer& server = Server();
    ASSERT_TRUE(server.ok());
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no settings daemon on a test server
    ::setenv("NO_AT_BRIDGE", "1", 1);
    probe = XOpenDisplay(server.display().c_str());
    ASSERT_NE(probe, nullptr);
    // The environment names a locale; the process stays in its own until the host says otherwise.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(gtk.Available());
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale) << "starting GTK changed the process locale";
    velumor::testing::WriteAll(dir.File("a.png"), {1});
    velumor::testing::WriteAll(dir.File("b c.png"), {2});
  }
  void TearDown() override {
    if (probe) XCloseDisplay(probe);
  }

  // GTK starts once per process and keeps its connection, and each kind of dialog sets up its
  // own services on first use; what dialogs leave is measured from after a first cancelled one.
  template <class Show>
  void WarmUp(const std::string& title, Show show) {
    {
      const DialogDriver driver(title, "xdotool key Escape");
      show();
    }
    descriptors = OpenFileDescriptors();
  }

  void ExpectNothingLeft(const char* where) {
    // GTK's file and printer lookups open and close descriptors on threads of their own for a
    // moment; a leak is a count that stays above the baseline.
    int open = OpenFileDescriptors();
    for (int i = 0; i < 20 && open > descriptors; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open = OpenFileDescriptors();
    }
    EXPECT_LE(open, descriptors) << where;
    handles.ExpectUnchanged(where);
    EXPECT_EQ(VisibleTopLevels(), 0) << where;
  }

  int VisibleTopLevels() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(probe, False);
    XQueryTree(probe, DefaultRootWindow(probe), &root, &parent, &children, &count);
    int visible = 0;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(probe, children[i], &attributes) && attributes.map_state == IsViewable) ++visible;
    }
    if (children) XFree(children);
    return visible;
  }

  _XDisplay* probe = nullptr;
  velumor::testing::TempDir dir;
  GtkDialogBackend gtk;
  ScopedDialogBackend use{gtk};
  cCommonDialog dialog;
  velumor::testing::HandleSnapshot handles;
  int descriptors = 0;
};

struct FileArguments {
  std::string Filename, FileTitle, Filter = "Pictures|*.png|All files|*.*";
  bool ReadOnly = false;
  std::int32_t FilterIndex = 2, flags = 0;
};

TEST_F(GtkDialogsOnScreen, OpenAcceptsATypedNameASelectionOfSeveralAndACancel) {
  const auto open = [&](FileArguments& a, bool multiSelect) {
    return dialog.VBGetOpenFileName(a.Filename, a.FileTitle, true, multiSelect, a.ReadOnly, true, a.Filter,
                                    a.FilterIndex, dir.path().string(), "Open a picture", "", kNoOwner, a.flags);
  };
  WarmUp("Open a picture", [&] {
    FileArguments a;
    open(a, false);
  });
  {
    const DialogDriver driver("Open a picture",
                              "xdotool type --delay 20 '" + dir.File("b c.png") + "' && sleep 0.4 && xdotool key Return");
    FileArguments a;
    ASSERT_TRUE(open(a, false));
    EXPECT_EQ(a.Filename, dir.File("b c.png"));
    EXPECT_EQ(a.FileTitle, "b c.png");
    EXPECT_EQ(a.FilterIndex, 2);
    EXPECT_EQ(a.Filter, "All files\0*.*"s);
    EXPECT_EQ(dialog.APIReturn(), 1);
  }
  ExpectNothingLeft("after accepting");
  {
    const DialogDriver driver("Open a picture", "xdotool key ctrl+a && sleep 0.3 && xdotool key Return");
    FileArguments a;
    ASSERT_TRUE(open(a, true));
    EXPECT_EQ(a.Filename, dir.path().string() + "\0a.png\0b c.png"s);
  }
  {
    const DialogDriver driver("Open a picture", "xdotool key Escape");
    FileArguments a;
    a.Filename = "given";
    EXPECT_FALSE(open(a, false));
    EXPECT_EQ(a.Filename, "");
    EXPECT_EQ(a.FilterIndex, -1);
    EXPECT_EQ(dialog.APIReturn(), 0);
  }
  ExpectNothingLeft("after cancelling");
}

TEST_F(GtkDialogsOnScreen, SaveAddsTheDefaultExtensionAndAsksBeforeReplacing) {
  const auto save = [&](FileArguments& a) {
    return dialog.VBGetSaveFileName(a.Filename, a.FileTitle, true, a.Filter, a.FilterIndex, dir.path().string(),
                                    "Save a picture", "png", kNoOwner, a.flags);
  };
  WarmUp("Save a picture", [&] {
    FileArguments a;
    save(a);
  });
  {
    const DialogDriver driver("Save a picture", "xdotool type --delay 20 new && sleep 0.4 && xdotool key Return");
    FileArguments a;
    ASSERT_TRUE(save(a));
    EXPECT_EQ(a.Filename, dir.File("new.png"));
    EXPECT_EQ(a.FileTitle, "new.png");
  }
  {
    // Return asks whether to replace the file; Replace answers.
    const DialogDriver driver("Save a picture",
                              "xdotool type --delay 20 a.png && sleep 0.4 && xdotool key Return && sleep 0.6 && "
                              "xdotool key alt+r");
    FileArguments a;
    ASSERT_TRUE(save(a));
    EXPECT_EQ(a.Filename, dir.File("a.png"));
  }
  {
    const DialogDriver driver("Save a picture", "xdotool key Escape");
    FileArguments a;
    EXPECT_FALSE(save(a));
    EXPECT_EQ(a.FilterIndex, 0);
  }
  ExpectNothingLeft("after the save dialogs");
}

TEST_F(GtkDialogsOnScreen, ColourAndFontChoosers) {
  WarmUp("Color", [&] {
    std::int32_t color = 0;
    dialog.VBChooseColor(color, true, false, false, kNoOwner, 0);
  });
  WarmUp("Font", [&] {
    StdFont font;
    std::int32_t color = 0, flags = 0;
    dialog.VBChooseFont(font, -1, kNoOwner, color, 0, 0, flags);
  });
  {
    const DialogDriver driver("Color", "xdotool key alt+s");
    std::int32_t color = 0x3366CC;
    ASSERT_TRUE(dialog.VBChooseColor(color, true, false, false, kNoOwner, 0));
    EXPECT_EQ(color, 0x3366CC) << "the colour it opened with";
  }
  {
    const DialogDriver driver("Color", "xdotool key Escape");
    std::int32_t color = 0x3366CC;
    EXPECT_FALSE(dialog.VBChooseColor(color, true, true, false, kNoOwner, 0));
    EXPECT_EQ(color, -1);
  }
  {
    const DialogDriver driver("Font", "xdotool key alt+s");
    StdFont font;
    font.Name = "DejaVu Sans";
    font.Size = 12;
    std::int32_t color = 0, flags = 0;
    ASSERT_TRUE(dialog.VBChooseFont(font, -1, kNoOwner, color, 0, 0, flags));
    EXPECT_EQ(font.Name, "DejaVu Sans");
    EXPECT_FLOAT_EQ(font.Size, 12);
    EXPECT_FALSE(font.Bold);
  }
  {
    const DialogDriver driver("Font", "xdotool key Escape");
    StdFont font;
    std::int32_t color = 0, flags = 0;
    EXPECT_FALSE(dialog.VBChooseFont(font, -1, kNoOwner, color, 0, 0, flags));
  }
  ExpectNothingLeft("after the colour and font dialogs");
}

TEST_F(GtkDialogsOnScreen, PrintAndPageSetup) {
  const auto print = [&](Printer* printer) {
    platform::HDC dc = 0;
    std::int32_t range = 0, from = 1, to = 1, copies = 0;
    bool toFile = false, collate = false;
    const bool ok = dialog.VBPrintDlg(dc, range, false, from, to, false, copies, true, false, toFile, collate, false,
                                      kNoOwner, printer, 0);
    return std::tuple(ok, copies, toFile, range);
  };
  WarmUp("Print", [&] { print(nullptr); });
  {
    // The only printer of a test machine prints to a file; it has to be picked first.
    const DialogDriver driver("Print", "sleep 0.3 && xdotool key Down && sleep 0.3 && xdotool key alt+p");
    Printer printer;
    printer.Copies = 7;
    const auto [ok, copies, toFile, range] = print(&printer);
    ASSERT_TRUE(ok);
    EXPECT_EQ(dialog.PrinterDeviceName(), "Print to File");
    EXPECT_TRUE(toFile);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(printer.Copies, 1);
    EXPECT_EQ(range, 0);
  }
  {
    const DialogDriver driver("Print", "xdotool key Escape");
    EXPECT_FALSE(std::get<0>(print(nullptr)));
  }
  const auto pageSetup = [&](std::int32_t& left, std::int32_t& orientation) {
    std::int32_t minLeft = 0, right = 15, minRight = 0, top = 10, minTop = 0, bottom = 12, minBottom = 0, paper = 0,
                 quality = 0;
    return dialog.VBPageSetupDlg(kNoOwner, false, false, false, false, left, minLeft, right, minRight, top, minTop,
                                 bottom, minBottom, paper, orientation, quality, 1, nullptr, 0);
  };
  WarmUp("Page Setup", [&] {
    std::int32_t left = 0, orientation = 0;
    pageSetup(left, orientation);
  });
  {
    const DialogDriver driver("Page Setup", "xdotool key alt+a");
    std::int32_t left = 20, orientation = 0;
    ASSERT_TRUE(pageSetup(left, orientation));
    EXPECT_EQ(left, 20) << "millimetres through the dialog and back";
    EXPECT_EQ(orientation, 1);
  }
  {
    const DialogDriver driver("Page Setup", "xdotool key Escape");
    std::int32_t left = 20, orientation = 0;
    EXPECT_FALSE(pageSetup(left, orientation));
  }
  ExpectNothingLeft("after the print and page-setup dialogs");
}

}  // namespace
}  // namespace velumor
