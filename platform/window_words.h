#pragma once
// The words GetWindowLongA and SetWindowLongA reach, which every backend's windows keep alike:
// the style, the extended style, the owner, and the layered content that WS_EX_LAYERED governs.
// How a window follows a change (decorations, shape, repaint) stays its backend's.
#include <cstdint>
#include <vector>

#include <velumor/platform/windows.h>

namespace velumor::platform {

struct WindowWords {
  HWND owner = 0;
  std::int32_t style = 0;
  std::int32_t exStyle = 0;
  // Layered content from UpdateLayeredWindow (premultiplied BGRA rows, top-down), or a colour key.
  bool hasLayeredContent = false;
  std::vector<std::uint8_t> layeredPixels;
  std::uint8_t constantAlpha = 255;
  bool colorKeyed = false;
  COLORREF colorKey = 0;
};

// GetWindowLongA's answer: the style words and the owner slot, 0 for other indexes.
std::int32_t ReadWindowWord(const WindowWords& words, int index);

// What a SetWindowLongA asks of the window once WriteWindowWord has stored the word.
enum class WordChange { Unchanged, Border, LayeredOn, LayeredOff, Owner };
struct WordWrite {
  std::int32_t previous;
  WordChange change;
};

// Stores a style word and tells what changed; a window that stops being layered loses its
// layered content and colour key here. The owner slot is only read: the backend checks and sets
// the new owner (WordChange::Owner).
WordWrite WriteWindowWord(WindowWords& words, int index, std::int32_t value);

}  // namespace velumor::platform
