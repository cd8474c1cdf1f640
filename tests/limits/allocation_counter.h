#pragma once
#include <cstdint>
#include <functional>

namespace velumor::testing {

// The most heap memory in use during work beyond what was in use before it, in bytes.
std::int64_t PeakAllocation(const std::function<void()>& work);

}  // namespace velumor::testing
