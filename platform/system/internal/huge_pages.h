#pragma once
// Large pixel blocks on the processor's large pages.
#include <cstddef>

namespace velumor::platform {

// Asks the kernel to back the 2 MB-aligned inside of a block of at least 4 MB with huge pages
// (transparent huge pages, where the system allows them on request). A fresh block then faults
// in with a 512th of the page faults and is released as fast: a one-shot decode of a large
// picture spends about half as long in the kernel. Contents and addresses do not change.
void AdviseHugePages(void* block, std::size_t bytes);

}  // namespace velumor::platform
