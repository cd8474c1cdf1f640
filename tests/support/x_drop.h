#pragma once
// Drops from another X client: runs the test suite's dragging program against one of our windows
// while this process handles its window events.
#include <string>
#include <vector>

#include <velumor/platform/types.h>

namespace velumor::testing {

// Drags the URIs onto the window's client point (x, y) and drops them; returns the dragging
// program's exit status (0: the drop was accepted and finished; see tests/fakes/xdnd_source.cpp).
int DropUris(platform::HWND window, int x, int y, const std::vector<std::string>& uris);

}  // namespace velumor::testing
