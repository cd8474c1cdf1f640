/*
 * Compares how many platform handles are alive at two moments. Constructing a HandleSnapshot
 * records the baseline, and ExpectUnchanged reads the live counts again and checks them against
 * it. The checks are non-fatal, so one call can report several kinds.
 */
#include "tests/support/leak_check.h"

namespace velumor::testing {

using platform::HandleKind;

const char* HandleKindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::DeviceContext: return "device context";
    case HandleKind::Bitmap: return "bitmap";
    case HandleKind::Region: return "region";
    case HandleKind::Brush: return "brush";
    case HandleKind::Icon: return "icon";
    case HandleKind::Window: return "window";
    case HandleKind::GlobalMemory: return "global memory";
    case HandleKind::Module: return "module";
    case HandleKind::File: return "file";
    // Count only sizes the counts_ array, so it shares the "?" result with values outside the
    // enum.
    case HandleKind::Count: break;
  }
  return "?";
}

HandleSnapshot::HandleSnapshot() {
  // Casting the index relies on the enumerators running from 0 up to Count without gaps.
  for (std::size_t k = 0; k < counts_.size(); ++k) {
    counts_[k] = platform::LiveHandleCount(static_cast<HandleKind>(k));
  }
  runningBridges_ = platform::RunningGdiplusCount();
}

void HandleSnapshot::ExpectUnchanged(const char* where) const {
  for (std::size_t k = 0; k < counts_.size(); ++k) {
    const auto kind = static_cast<HandleKind>(k);
    EXPECT_EQ(platform::LiveHandleCount(kind), counts_[k]) << HandleKindName(kind) << " handles " << where;
  }
  EXPECT_EQ(platform::RunningGdiplusCount(), runningBridges_) << "running graphics bridges " << where;
}

}  // namespace velumor::testing
