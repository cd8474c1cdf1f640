/*
 * Reads and writes the per-window words by index, so that backends share one set of rules. A write
 * returns the previous word with the change the backend must then act on.
 */
#include "platform/window_words.h"

namespace velumor::platform {

std::int32_t ReadWindowWord(const WindowWords& words, int index) {
  switch (index) {
    case GWL_STYLE: return words.style;
    case GWL_EXSTYLE: return words.exStyle;
    case GWL_HWNDPARENT: return static_cast<std::int32_t>(words.owner);
    default: return 0;
  }
}

WordWrite WriteWindowWord(WindowWords& words, int index, std::int32_t value) {
  switch (index) {
    case GWL_STYLE: {
      const std::int32_t previous = words.style;
      words.style = value;
      // XOR leaves just the bits that differ, so rewriting the same border bit reports Unchanged.
      return {previous, (previous ^ value) & WS_BORDER ? WordChange::Border : WordChange::Unchanged};
    }
    case GWL_EXSTYLE: {
      const std::int32_t previous = words.exStyle;
      words.exStyle = value;
      if (!((previous ^ value) & WS_EX_LAYERED)) return {previous, WordChange::Unchanged};
      if (value & WS_EX_LAYERED) return {previous, WordChange::LayeredOn};
      // No longer layered: back to painted content, opaque and unkeyed.
      words.hasLayeredContent = false;
      words.layeredPixels.clear();
      words.colorKeyed = false;
      words.constantAlpha = 255;
      return {previous, WordChange::LayeredOff};
    }
    // The value is ignored and nothing is stored; previous is the owner still in place.
    case GWL_HWNDPARENT: return {static_cast<std::int32_t>(words.owner), WordChange::Owner};
    default: return {0, WordChange::Unchanged};
  }
}

}  // namespace velumor::platform
