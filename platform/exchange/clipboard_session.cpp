// OpenClipboard ... CloseClipboard: the file-drop blocks handed out in between, freed on closing.
#include <string_view>
#include <vector>

#include <velumor/platform/clipboard.h>
#include <velumor/platform/drop_data.h>
#include <velumor/platform/global_memory.h>
#include "platform/window_system.h"

namespace velumor::platform {
namespace {

// Each handle given out by GetClipboardData stays in blocks, so it belongs to the session and not
// to the caller.
struct ClipboardSession {
  bool open = false;
  std::vector<HGLOBAL> blocks;
};
ClipboardSession& Session() {
  static ClipboardSession session;
  return session;
}

}  // namespace

// Opening a session that is already open succeeds and keeps its blocks; a single close then ends
// it.
bool OpenClipboard(HWND /*owner*/) {
  if (std::string_view(WindowSystemName()) == "none") return false;
  Session().open = true;
  return true;
}

bool CloseClipboard() {
  ClipboardSession& session = Session();
  if (!session.open) return false;
  for (const HGLOBAL block : session.blocks) GlobalFree(block);
  // Clears the flag and the freed handles together, so the next close cannot free the same blocks
  // again.
  session = {};
  return true;
}

HANDLE GetClipboardData(std::uint32_t format) {
  ClipboardSession& session = Session();
  if (!session.open || format != CF_HDROP) return 0;
  // Names are read anew on each call, so two calls give two separate blocks.
  const auto names = ReadClipboardFileNames();
  if (names.empty()) return 0;
  const HGLOBAL block = CreateFileDropBlock(names, /*wide=*/true);
  if (block) session.blocks.push_back(block);
  return block;
}

}  // namespace velumor::platform
