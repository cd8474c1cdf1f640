#pragma once
// A pixel as a screenshot shows it.
namespace velumor::testing {

struct ScreenPixel {
  int r, g, b;
  bool operator==(const ScreenPixel&) const = default;
};

}  // namespace velumor::testing
