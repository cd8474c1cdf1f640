#pragma once
// Shared by the fuzz targets: one image object reused across inputs and a check that no input
// leaves a platform handle behind.
#include <cstdio>
#include <cstdlib>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/handles.h>

namespace velumor::fuzzing {

inline std::size_t LiveHandles() {
  std::size_t total = 0;
  for (int k = 0; k < static_cast<int>(platform::HandleKind::Count); ++k) {
    total += platform::LiveHandleCount(static_cast<platform::HandleKind>(k));
  }
  return total;
}

inline c32bppDIB& Host() {
  static c32bppDIB* host = new c32bppDIB();
  return *host;
}

class LeakGuard {
 public:
  LeakGuard() : before_(LiveHandles()) {}
  ~LeakGuard() {
    Host().DestroyDIB();
    if (LiveHandles() != before_) {
      std::fprintf(stderr, "handle leak: %zu live before, %zu after\n", before_, LiveHandles());
      std::abort();
    }
  }

 private:
  std::size_t before_;
};

}  // namespace velumor::fuzzing
