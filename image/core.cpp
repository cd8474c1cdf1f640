/*
 * Manages the life of a 32-bit image: its bitmap, its pixel pointer and the memory DC used to draw
 * on it. Construction works out which drawing features the system offers, InitializeDIB creates
 * the pixels, and DestroyDIB returns the object to its empty state. A bitmap is selected into the
 * DC by LoadDIBinDC(true) and taken out by LoadDIBinDC(false). previousBitmap_ is non-zero while
 * it is selected, and the methods that delete the DC rely on that.
 */
#include <cstring>
#include <limits>
#include <string>

#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/version.h>

namespace velumor {

using namespace platform;

c32bppDIB::c32bppDIB() { DetectCapabilities(); }

c32bppDIB::~c32bppDIB() { DestroyDIB(); }

void c32bppDIB::DetectCapabilities() {
  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = kExtendedVersionRecordSize;
  if (!GetVersionExA(&version)) {
    // The extended record is not accepted everywhere, so the plain one is tried next. If both
    // fail, the zeroed record falls through to the branch that rules out GDI+.
    version = {};
    version.dwOSVersionInfoSize = kPlainVersionRecordSize;
    if (!GetVersionExA(&version)) version = {};
  }
  // Platform 1 is the Windows 95 line, where minor version 0 is Windows 95 itself. Its successors
  // have AlphaBlend available but not switched on; above major version 4 it is on from the start.
  if (version.dwPlatformId == 1) {
    capabilityFlags_ = version.dwMinorVersion != 0 ? capAlphaBlendAvailable | capLegacyWindows : capNoGdiPlus;
  } else if (version.dwMajorVersion > 4) {
    capabilityFlags_ = capAlphaBlendAvailable | capAlphaBlendOn;
  } else if (version.wServicePackMajor < 6) {
    capabilityFlags_ = capNoGdiPlus;
  } else {
    capabilityFlags_ = 0;
  }
  // Must follow the flags above, because the setter reads capNoGdiPlus before it probes.
  isGDIplusEnabled(true);
  if (isGDIplusEnabled()) highQualityInterpolation_ = true;
}

// Switching on is silently ignored where AlphaBlend is not available.
void c32bppDIB::isAlphaBlendFriendly(bool Enabled) {
  if (!Enabled) {
    capabilityFlags_ &= ~capAlphaBlendOn;
  } else if (capabilityFlags_ & capAlphaBlendAvailable) {
    capabilityFlags_ |= capAlphaBlendOn;
  }
}

void c32bppDIB::isGDIplusEnabled(bool Enabled) {
  // Without a change there is no probe, so GDI+ is tested only when going from off to on.
  if (Enabled == isGDIplusEnabled()) return;
  capabilityFlags_ &= ~capGdiPlusOn;
  if (!Enabled || (capabilityFlags_ & capNoGdiPlus)) return;
  std::uint32_t probeToken = 0;
  if (cGDIPlus().isGDIplusOk(probeToken, false)) capabilityFlags_ |= capGdiPlusOn;
}

bool c32bppDIB::isZlibEnabled() const {
  std::string name;
  std::int32_t identity = 0;
  bool isCdecl = false;
  bool hasCompress2 = false;
  return FindZlib(name, identity, isCdecl, hasCompress2, true);
}

// The caller owns the returned DC and must delete it; the screen DC is released here.
HDC c32bppDIB::CreateScreenCompatibleDC() const {
  const HDC screen = GetDC(0);
  const HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(0, screen);
  return dc;
}

bool c32bppDIB::InitializeDIB(std::int32_t Width, std::int32_t Height) {
  // The old image goes first, so it is lost even when the new size is then refused.
  DestroyDIB();
  if (Width < 0 || Height == 0) return false;
  // The smallest integer has no positive counterpart, so negating it below would overflow.
  if (Height == std::numeric_limits<std::int32_t>::min()) return false;
  if (Height < 0) Height = -Height;
  // Both sides are below 2^31, so their product fits 64 bits; the 4 bytes per pixel might not.
  const std::int64_t pixels = static_cast<std::int64_t>(Width) * Height;
  // The limit is 536,870,911 pixels: 23170 x 23170 passes and 23171 x 23171 does not.
  if (pixels > std::numeric_limits<std::int32_t>::max() / 4) return false;
  const std::int64_t imageSize = pixels * 4;

  BITMAPINFO info = UncompressedDibInfo(Width, Height, 32);
  info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(imageSize);

  const HDC screen = GetDC(0);
  void* bits = nullptr;
  const HBITMAP handle = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits);
  if (handle != 0 && manageOwnDC_ && memoryDC_ == 0) memoryDC_ = CreateCompatibleDC(screen);
  ReleaseDC(0, screen);
  // DestroyDIB has already cleared the fields, so a failure leaves an empty image.
  if (handle == 0) return false;

  handle_ = handle;
  bits_ = static_cast<std::uint8_t*>(bits);
  width_ = Width;
  height_ = Height;
  alpha_ = true;
  imageType_ = fmtCreated;
  return true;
}

// The order matters: a bitmap can't be deleted while selected into a DC, so the previous one is
// put back and the DC deleted first. A second call finds zero handles and does nothing more.
void c32bppDIB::DestroyDIB() {
  if (memoryDC_ != 0) {
    if (previousBitmap_ != 0) SelectObject(memoryDC_, previousBitmap_);
    DeleteDC(memoryDC_);
    memoryDC_ = 0;
  }
  if (handle_ != 0) {
    DeleteObject(handle_);
    originalFormatBytes_.clear();
    originalFormatBytes_.shrink_to_fit();
  }
  width_ = height_ = 0;
  handle_ = 0;
  bits_ = nullptr;
  previousBitmap_ = 0;
  alpha_ = false;
  imageType_ = fmtNoImage;
}

// Clears the pixels to transparent black but keeps the bitmap, its size and the original format
// bytes.
void c32bppDIB::EraseDIB() {
  if (handle_ == 0) return;
  std::memset(bits_, 0, static_cast<std::size_t>(width_) * height_ * 4);
  imageType_ = fmtCreated;
  alpha_ = true;
}

HDC c32bppDIB::LoadDIBinDC(bool bLoad) {
  if (bLoad) {
    if (handle_ == 0) return 0;
    if (memoryDC_ == 0) memoryDC_ = CreateScreenCompatibleDC();
    // Selected only once. A repeated load would otherwise store the image's own bitmap as the
    // previous one, and it could never be deselected.
    if (previousBitmap_ == 0 && memoryDC_ != 0) previousBitmap_ = SelectObject(memoryDC_, handle_);
    return memoryDC_;
  }
  if (previousBitmap_ != 0) SelectObject(memoryDC_, previousBitmap_);
  // A DC that is not kept lives only from load to unload.
  if (!manageOwnDC_ && memoryDC_ != 0) {
    DeleteDC(memoryDC_);
    memoryDC_ = 0;
  }
  previousBitmap_ = 0;
  return 0;
}

// Switching off deletes the DC at once, even if the image is selected in it. Switching on without
// an image creates none yet; InitializeDIB does that later.
void c32bppDIB::ManageOwnDC(bool bManage) {
  if (!bManage) {
    if (memoryDC_ != 0) {
      if (handle_ != 0 && previousBitmap_ != 0) SelectObject(memoryDC_, previousBitmap_);
      previousBitmap_ = 0;
      DeleteDC(memoryDC_);
      memoryDC_ = 0;
    }
  } else if (memoryDC_ == 0 && handle_ != 0) {
    memoryDC_ = CreateScreenCompatibleDC();
  }
  manageOwnDC_ = bManage;
}

// A result of 0 means no token. Any other value is meant to be handed back to DestroyGDIplusToken.
std::uint32_t c32bppDIB::CreateGDIplusToken() {
  std::uint32_t token = 0;
  return cGDIPlus().isGDIplusOk(token, true) ? token : 0;
}

bool c32bppDIB::DestroyGDIplusToken(std::uint32_t Token) {
  if (Token == 0) return false;
  return cGDIPlus().ManageToken(Token, true);
}

bool c32bppDIB::GetOrginalFormat(std::vector<std::uint8_t>& outStream) const {
  // The caller's vector is replaced even when there are no original bytes and the result is false.
  outStream = originalFormatBytes_;
  return IsArrayDimensioned(outStream);
}

}  // namespace velumor
