// Uses the installed package the way an application would.
#include <velumor/velumor.h>

#include <cstdio>

int main() {
  velumor::c32bppDIB image;
  if (!image.InitializeDIB(4, 3) || image.scanWidth() != 16 || !image.Alpha()) {
    std::puts("consumer: InitializeDIB failed");
    return 1;
  }
  image.DestroyDIB();
  std::printf("consumer: ok, velumor %s, flags %d\n", VELUMOR_VERSION, image.CapabilityFlags());
  return 0;
}
