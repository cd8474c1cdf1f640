/*
 * Drops file URIs onto a form from another X client and checks what the form's drop handler
 * receives. Record installs a handler that copies the position and the names into a Drop, and
 * DropUris then plays the dragging client. One test drops on the form's own window, the other on
 * the window of a skin, which must first be registered with AcceptDropsOn.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <velumor/control/Skin.h>
#include <velumor/control/host_form.h>
#include <velumor/image/c32bppDIB.h>
#include "tests/control/skin_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/x_drop.h"
#include "tests/support/x_session.h"

namespace velumor {
namespace {

using testing::XSession;

// Greek, CJK, an emoji, a space and a percent sign, and the URIs a file manager sends for them.
const std::vector<std::string> kNames = {"/tmp/\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1 1.png",
                                         "/tmp/\xE5\x86\x99\xE7\x9C\x9F 100%.png", "/tmp/\xF0\x9F\x8C\x85.bmp"};
// Entry by entry the encoded form of kNames: the UTF-8 bytes CE B5 become %CE%B5, a space %20 and
// a percent sign %25.
const std::vector<std::string> kUris = {"file:///tmp/%CE%B5%CE%B9%CE%BA%CF%8C%CE%BD%CE%B1%201.png",
                                        "file:///tmp/%E5%86%99%E7%9C%9F%20100%25.png",
                                        "file:///tmp/%F0%9F%8C%85.bmp"};

struct Drop {
  int events = 0;
  bool gotNames = false;
  std::vector<std::string> names;
  int x = -1, y = -1;
};

void Record(HostForm& form, Drop& drop) {
  // The handler keeps a reference to drop, which must therefore outlive any drop on the form.
  form.onDrop = [&drop](platform::DataObject& data, int x, int y) {
    ++drop.events;
    drop.x = x;
    drop.y = y;
    drop.gotNames = c32bppDIB().GetDroppedFileNames(&data);
    // Files() counts from 1, unlike the vector it is copied into.
    for (std::int32_t i = 1; i <= data.Files().Count(); ++i) drop.names.push_back(data.Files()(i));
  };
}

TEST(HostFormDrop, FilesDroppedFromAnotherClientReachGetDroppedFileNamesExactly) {
  XSession session(/*compositor=*/false);
  ASSERT_TRUE(session.ok());
  // Taken after the session has started, so only handles the form opens can show up as a
  // difference.
  const testing::HandleSnapshot before;
  {
    HostForm form("Drop host", 120, 80, 0x00C0C0C0);
    form.Show();
    XSession::Pump();
    Drop drop;
    Record(form, drop);
    ASSERT_EQ(testing::DropUris(form.hwnd(), 30, 40, kUris), 0) << "the drag was not accepted and finished";
    EXPECT_EQ(drop.events, 1);
    EXPECT_TRUE(drop.gotNames);
    EXPECT_EQ(drop.names, kNames);
    EXPECT_EQ(drop.x, 30);
    EXPECT_EQ(drop.y, 40);
  }
  before.ExpectUnchanged("after the form is gone");
}

TEST(HostFormDrop, ASkinnedFormTakesDropsOnItsSkinWindow) {
  XSession session(/*compositor=*/false);
  ASSERT_TRUE(session.ok());
  testing::ImageFiles files;
  files.Add("outer.png", 120, 80, testing::OuterSkin);
  HostForm form("Skinned host", 120, 80, 0x00FF00FF);
  FormContainer container(form, /*userMode=*/true);
  container.Properties().WriteProperty("ImageOuterPath", std::string("outer.png"), std::string());
  Skin skin(container);
  // Reading the properties in run mode is what creates the skin window, so the path must be in the
  // bag before this call.
  skin.ReadProperties(container.Properties());
  ASSERT_NE(skin.SkinWindow(), nullptr);
  form.AcceptDropsOn(skin.SkinWindow()->hWnd());
  XSession::Pump();
  Drop drop;
  Record(form, drop);
  ASSERT_EQ(testing::DropUris(skin.SkinWindow()->hWnd(), 60, 40, {kUris[0], "http://example.org/x.png"}), 0);
  EXPECT_EQ(drop.names, std::vector<std::string>{kNames[0]}) << "only local files are listed";
  skin.UnloadSkin();
}

}  // namespace
}  // namespace velumor
