#pragma once
// The desktop's element colours by index (0 scroll bar, 1 desktop, 2 active caption, ...), from
// one fixed light scheme.
#include <velumor/platform/types.h>

namespace velumor::platform {

inline constexpr int COLOR_BTNFACE = 15;

// 0 for an index outside the scheme (0 to 30).
COLORREF GetSysColor(int index);

}  // namespace velumor::platform
