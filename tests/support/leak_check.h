#pragma once
// Asserts that a block of code leaves every kind of platform handle at the count it found.
#include <gtest/gtest.h>

#include <array>

#include <velumor/platform/gdiplus_graphics.h>
#include <velumor/platform/gdiplus_startup.h>
#include <velumor/platform/handles.h>

namespace velumor::testing {

class HandleSnapshot {
 public:
  HandleSnapshot();
  // Adds a gtest failure naming each kind whose live count changed.
  void ExpectUnchanged(const char* where = "") const;
  std::size_t Count(platform::HandleKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }

 private:
  std::array<std::size_t, static_cast<std::size_t>(platform::HandleKind::Count)> counts_{};
  std::size_t runningBridges_ = 0;
};

const char* HandleKindName(platform::HandleKind kind);

// A test whose body must leave every handle and every graphics bridge object as it found them.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    handles_.ExpectUnchanged();
    EXPECT_EQ(platform::LiveGdiplusObjectCount(), bridgeObjects_) << "graphics bridge objects left alive";
  }

 private:
  HandleSnapshot handles_;
  std::size_t bridgeObjects_ = platform::LiveGdiplusObjectCount();
};

}  // namespace velumor::testing
