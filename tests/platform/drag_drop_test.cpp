/*
 * Drops URI lists from a dragging program onto a window and checks what the registered target
 * receives. DropUris returns that program's exit status, and RecordingTarget keeps the delivered
 * data. The server has to run before the window is created, and drops are accepted only between
 * RegisterDragDrop and RevokeDragDrop.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <velumor/platform/drag_drop.h>
#include <velumor/platform/windows.h>
#include "tests/support/x_drop.h"
#include "tests/support/x_server.h"

namespace velumor::platform {
namespace {

// Data is only a reference during the callback, so it is copied. An empty optional means that no
// drop has arrived.
struct RecordingTarget final : DropTarget {
  std::optional<DataObject> last;
  void OnDrop(DataObject& Data, int, int) override { last = Data; }
};

// Exit statuses of the dragging program.
constexpr int kFinished = 0, kNotAware = 3;

TEST(DragDrop, OnlyWindowsThatOptInTakeDropsAndTextComesAsText) {
  velumor::testing::XvfbServer server;
  ASSERT_TRUE(server.ok());
  const HWND window = CreateWindowExA(0, "target", 0, 10, 10, 100, 60, 0, nullptr);
  ASSERT_NE(window, 0u);
  ShowWindow(window, SW_SHOW);
  RecordingTarget target;
  EXPECT_EQ(velumor::testing::DropUris(window, 5, 5, {"file:///tmp/a"}), kNotAware);

  ASSERT_TRUE(RegisterDragDrop(window, &target));
  ASSERT_EQ(velumor::testing::DropUris(window, 5, 5, {"http://example.org/a.png"}), kFinished);
  ASSERT_TRUE(target.last.has_value());
  EXPECT_FALSE(target.last->GetFormat(CF_HDROP)) << "no local file, no file list";
  EXPECT_TRUE(target.last->GetFormat(CF_TEXT));
  // Even a single URI keeps the CR LF that ends each line of a URI list.
  EXPECT_EQ(target.last->Text(), "http://example.org/a.png\r\n");

  // Clearing the record ensures that the checks below see the second drop and not the first.
  target.last.reset();
  ASSERT_EQ(velumor::testing::DropUris(window, 5, 5, {"file:///tmp/a%20b", "file:///tmp/c"}), kFinished);
  ASSERT_TRUE(target.last.has_value());
  ASSERT_EQ(target.last->Files().Count(), 2);
  EXPECT_EQ(target.last->Files()(1), "/tmp/a b");
  EXPECT_EQ(target.last->Files()(2), "/tmp/c");

  EXPECT_TRUE(RevokeDragDrop(window));
  EXPECT_EQ(velumor::testing::DropUris(window, 5, 5, {"file:///tmp/a"}), kNotAware);
  EXPECT_FALSE(RegisterDragDrop(0, &target));
  DestroyWindow(window);
}

}  // namespace
}  // namespace velumor::platform
