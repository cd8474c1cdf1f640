#pragma once
// A pixel as a screenshot shows it.
#include <ostream>

namespace velumor::testing {

struct ScreenPixel {
  int r, g, b;
  bool operator==(const ScreenPixel&) const = default;
};
inline void PrintTo(const ScreenPixel& p, std::ostream* out) { *out << "(" << p.r << ", " << p.g << ", " << p.b << ")"; }

}  // namespace velumor::testing
