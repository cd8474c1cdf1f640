/*
 * Opens, tests and deletes files, probes for a zlib library, and prepares 32-bit pixels and
 * pictures for the image code. The file helpers share one choice between the wide and the ANSI
 * calls. For alpha, ClassifyAlpha only reads the pixels and ApplyAlphaKind rewrites them in place
 * to suit the result; AnalyzeAlphaChannel runs the two in that order. The functions keep no state
 * between calls.
 */
#include <velumor/decoders/modParsers.h>

#include <limits>

#include <velumor/platform/error.h>
#include <velumor/platform/files.h>
#include <velumor/platform/library.h>

namespace velumor {
namespace {

bool UseWideServices(bool useUnicode) {
  return useUnicode || platform::IsWindowUnicode(platform::GetDesktopWindow());
}

}  // namespace

platform::HANDLE GetFileHandle(std::string_view fileName, bool forRead, bool useUnicode) {
  using namespace platform;
  const bool wide = UseWideServices(useUnicode);
  auto create = wide ? &CreateFileW : &CreateFileA;
  if (forRead) {
    return create(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0xA7);
  }
  // The attributes are fetched before CREATE_ALWAYS empties an existing file, so that the new one
  // gets them back. For a missing file the failure value must be replaced, since it is not a
  // usable attribute set.
  std::uint32_t attributes = wide ? GetFileAttributesW(fileName) : GetFileAttributesA(fileName);
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = FILE_ATTRIBUTE_NORMAL;
  return create(fileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, attributes);
}

bool FileExists(std::string_view fileName, bool useUnicode) {
  using namespace platform;
  const std::uint32_t attributes =
      UseWideServices(useUnicode) ? GetFileAttributesW(fileName) : GetFileAttributesA(fileName);
  return attributes != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(std::string_view fileName, bool useUnicode) {
  using namespace platform;
  if (UseWideServices(useUnicode)) {
    // A read-only file cannot be deleted, so its attributes are reset first; if that fails, the
    // delete is not tried.
    return SetFileAttributesW(fileName, FILE_ATTRIBUTE_NORMAL) && DeleteFileW(fileName);
  }
  return SetFileAttributesA(fileName, FILE_ATTRIBUTE_NORMAL) && DeleteFileA(fileName);
}

// Tries zlib1.dll, then zlib.dll, and takes a library only if it exports crc32. libraryIdentity is
// both the loop counter and the result. isCdecl keeps the caller's value when nothing is found or
// the convention test is skipped.
bool FindZlib(std::string& libraryName, std::int32_t& libraryIdentity, bool& isCdecl, bool& hasCompress2,
              bool skipConventionTest) {
  using namespace platform;
  libraryName = "zlib1.dll";
  libraryIdentity = kZlib1Dll;
  hasCompress2 = false;
  HMODULE library = 0;
  while (libraryIdentity >= 1) {
    library = LoadLibraryA(libraryName);
    if (library != 0) {
      hasCompress2 = GetProcAddress(library, "compress2") != nullptr;
      if (GetProcAddress(library, "crc32") != nullptr) break;
      FreeLibrary(library);
      library = 0;
      // The flag was read from a library now rejected and must not carry over to the next
      // candidate.
      hasCompress2 = false;
    }
    libraryName = "zlib.dll";
    --libraryIdentity;
  }
  // One calling convention on this platform, so no machine-code scan is needed.
  if (library != 0 && !skipConventionTest) isCdecl = true;
  // Only the name and identity are returned, so the caller has to load the library again to use
  // it.
  if (library != 0) FreeLibrary(library);
  if (libraryIdentity == kZlibNone) libraryName.clear();
  return libraryIdentity != kZlibNone;
}

bool LibraryExports(std::string_view libraryName, std::string_view functionName) {
  const platform::HMODULE library = platform::LoadLibraryA(libraryName);
  if (library == 0) return false;
  const bool exported = platform::GetProcAddress(library, functionName) != nullptr;
  platform::FreeLibrary(library);
  return exported;
}

// Reverses the byte order: 0x11223344 becomes 0x44332211, and a second call restores it.
std::uint32_t SwapLongBytes(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

std::int32_t AlignedRowBytes(int bitsPerPixel, std::int32_t width) {
  // Summed in 64 bits so that the range test below sees the true value, rounding term included.
  const std::int64_t bits = static_cast<std::int64_t>(bitsPerPixel) * width + 31;
  if (bits > std::numeric_limits<std::int32_t>::max() || bits < std::numeric_limits<std::int32_t>::min()) {
    RaiseOverflow("modParsers");
  }
  // Rounds down to a multiple of 32 bits after the 31 was added: 24 bits by 5 pixels is 120, plus
  // 31 is 151, cut to 128, or 16 bytes.
  return static_cast<std::int32_t>((bits & ~std::int64_t{31}) / 8);
}

std::uintptr_t AddOffsetUnsigned(std::uintptr_t address, std::intptr_t offset) {
  return address + static_cast<std::uintptr_t>(offset);
}

// Premultiplied holds until a pixel contradicts it. Colour under zero alpha is only a suspicion,
// because an image with zero alpha throughout has an unused channel; with any nonzero alpha
// elsewhere, before or after, it means Straight.
AlphaKind ClassifyAlpha(const PixelView& pixels) {
  enum { kClean = 0, kColourUnderZero = 1, kStraight = 2 };
  int state = kClean;
  std::int64_t zeroAlpha = 0;
  std::int64_t fullAlpha = 0;
  bool stopped = false;
  for (std::int32_t row = 0; row < pixels.rows && !stopped; ++row) {
    const std::uint8_t* p = pixels.data + static_cast<std::ptrdiff_t>(row) * pixels.stride;
    for (std::int32_t x = 0; x + 3 < pixels.rowBytes; x += 4) {
      const std::uint8_t b = p[x], g = p[x + 1], r = p[x + 2], a = p[x + 3];
      if (a == 0) {
        if (state == kClean && (r | g | b) != 0) state = kColourUnderZero;
        ++zeroAlpha;
      } else if (a == 255) {
        if (state == kColourUnderZero) { state = kStraight; stopped = true; break; }
        ++fullAlpha;
      } else {
        // Premultiplied colour cannot exceed its alpha, so blue 100 with alpha 80 settles the
        // matter and ends the scan.
        if (state == kColourUnderZero || b > a || g > a || r > a) { state = kStraight; stopped = true; break; }
      }
    }
  }
  const std::int64_t total = static_cast<std::int64_t>(pixels.rowBytes / 4) * pixels.rows;
  // Uniform 0 or uniform 255 carries no transparency information. An image without pixels also
  // lands here, as both counts equal a total of 0.
  if (!stopped && (zeroAlpha == total || fullAlpha == total)) return AlphaKind::Unused;
  return state == kClean ? AlphaKind::Premultiplied : AlphaKind::Straight;
}

void AnalyzeAlphaChannel(const PixelView& pixels, bool premultiplyIfNeeded, bool& hasAlpha,
                         std::int32_t& imageType) {
  // An imageType of -1 on entry skips the scan and treats alpha as unused; the variable is then
  // overwritten with the result.
  const AlphaKind kind = imageType == -1 ? AlphaKind::Unused : ClassifyAlpha(pixels);
  hasAlpha = kind != AlphaKind::Unused;
  imageType = kind == AlphaKind::Unused ? 1 : kind == AlphaKind::Premultiplied ? 7 : 6;
  if (premultiplyIfNeeded) ApplyAlphaKind(pixels, kind);
}

void ApplyAlphaKind(const PixelView& pixels, AlphaKind kind) {
  if (kind == AlphaKind::Premultiplied) return;
  for (std::int32_t row = 0; row < pixels.rows; ++row) {
    std::uint8_t* p = pixels.data + static_cast<std::ptrdiff_t>(row) * pixels.stride;
    for (std::int32_t x = 0; x + 3 < pixels.rowBytes; x += 4) {
      std::uint8_t* pixel = p + x;
      if (kind == AlphaKind::Unused) {
        // Unused alpha may be zero throughout, which would make the picture invisible, so it is
        // made opaque.
        pixel[3] = 255;
        continue;
      }
      const unsigned a = pixel[3];
      if (a == 255) continue;
      if (a == 0) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        continue;
      }
      // Truncating division: colour 200 at alpha 128 gives 25600 / 255, stored as 100. Running
      // this twice would darken the pixels again.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(pixel[c] * a / 255);
    }
  }
}

}  // namespace velumor

namespace velumor {

std::unique_ptr<platform::Picture> PictureFromBytes(const std::vector<std::uint8_t>& array, std::int32_t startIndex,
                                                    std::int32_t length, platform::PictureFailure* reason) {
  // The start is checked before the subtraction, which therefore cannot wrap. With 10 bytes and
  // start 8, length 2 passes and 3 is refused.
  if (startIndex < 0 || length <= 0 || static_cast<std::size_t>(startIndex) > array.size() ||
      static_cast<std::size_t>(length) > array.size() - static_cast<std::size_t>(startIndex)) {
    if (reason != nullptr) *reason = platform::PictureFailure::Empty;
    return nullptr;
  }
  return platform::OleLoadPicture(
      std::span(array.data() + startIndex, static_cast<std::size_t>(length)), reason);
}

std::unique_ptr<platform::Picture> PictureFromHandle(platform::HANDLE handle, std::int16_t pictureType) {
  // The true argument gives the picture ownership of the handle, so the caller must not free it as
  // well once the picture exists.
  return platform::OleCreatePictureIndirect(pictureType, handle, true);
}

}  // namespace velumor
