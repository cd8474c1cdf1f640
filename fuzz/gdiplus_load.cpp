// The graphics bridge's picture loader (PNG, JPEG, GIF) on arbitrary bytes, then a save and a
// draw of whatever it decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/picture_limits.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velumor::c32bppDIB owner;
  static const std::uint32_t token = owner.CreateGDIplusToken();
  const std::vector<std::uint8_t> bytes(data, data + size);
  velumor::c32bppDIB image;
  velumor::cGDIPlus bridge;
  if (!bridge.LoadPictureGDIplus("", bytes, image, token)) return 0;
  if (!velumor::platform::FitsPixelBitLimit(image.Width(), image.Height())) __builtin_trap();  // past the size limit
  if (static_cast<std::int64_t>(image.Width()) * image.Height() > 1 << 20) return 0;
  std::vector<std::uint8_t> png;
  bridge.SaveToPNG("", png, image, token);
  velumor::c32bppDIB target;
  if (target.InitializeDIB(64, 64)) {
    bridge.RenderGDIplus(image, target.LoadDIBinDC(true), 30.0f, 60, -5, -5, 70, -40, 0, 0, image.Width(),
                         image.Height(), true, 1, token);
    target.LoadDIBinDC(false);
  }
  return 0;
}
