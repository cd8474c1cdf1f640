// Composes an inner image onto an outer one, the way the skin window does, and saves the result.
//   example_compose OUTER INNER X Y OPACITY OUT.png
#include <velumor/velumor.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s OUTER INNER X Y OPACITY OUT.png\n", argv[0]);
    return 2;
  }
  velumor::c32bppDIB outer;
  velumor::c32bppDIB inner;
  if (!outer.LoadPicture_File(argv[1]) || !inner.LoadPicture_File(argv[2])) {
    std::fprintf(stderr, "could not load %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  // Drawing into another image goes through that image's own memory DC.
  const velumor::platform::HDC canvas = outer.LoadDIBinDC(true);
  const bool drawn = inner.Render(canvas, std::atoi(argv[3]), std::atoi(argv[4]), 0, 0, 0, 0, 0, 0,
                                  std::atoi(argv[5]), true, true, &outer);
  outer.LoadDIBinDC(false);
  std::vector<std::uint8_t> unused;
  if (!drawn || !velumor::cGDIPlus().SaveToPNG(argv[6], unused, outer, outer.gdiToken())) {
    std::fprintf(stderr, "could not compose or save %s\n", argv[6]);
    return 1;
  }
  return 0;
}
