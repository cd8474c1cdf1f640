#pragma once
// Free routines shared by the decoders, the encoder, the image object and the graphics bridge.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <velumor/platform/picture.h>
#include <velumor/platform/types.h>

namespace velumor {

// zlib library identities reported by FindZlib.
inline constexpr std::int32_t kZlibNone = 0;
inline constexpr std::int32_t kZlibDll = 1;   // "zlib.dll"
inline constexpr std::int32_t kZlib1Dll = 2;  // "zlib1.dll"

// Opens for reading (shared read, existing files only) or for writing (exclusive, created or
// truncated, keeping the previous attributes). Returns INVALID_HANDLE_VALUE on failure.
platform::HANDLE GetFileHandle(std::string_view fileName, bool forRead, bool useUnicode = false);
bool FileExists(std::string_view fileName, bool useUnicode = false);
// Resets the attributes to normal, then deletes; false when either step fails.
bool RemoveFile(std::string_view fileName, bool useUnicode = false);

// Probes "zlib1.dll", then "zlib.dll", for a library that exports crc32; leaves nothing loaded.
// The convention test, unless skipped, reports the C calling convention (the only one here).
bool FindZlib(std::string& libraryName, std::int32_t& libraryIdentity, bool& isCdecl, bool& hasCompress2,
              bool skipConventionTest);
bool LibraryExports(std::string_view libraryName, std::string_view functionName);

std::uint32_t SwapLongBytes(std::uint32_t value);
// Bytes per row rounded up to whole 32-bit words; raises an overflow error past 32 bits.
std::int32_t AlignedRowBytes(int bitsPerPixel, std::int32_t width);
// address + offset with wrap-around and never an overflow error.
std::uintptr_t AddOffsetUnsigned(std::uintptr_t address, std::intptr_t offset);

template <class T>
bool IsArrayDimensioned(const std::vector<T>& array) {
  return !array.empty();
}

// A 32-bpp block viewed as rows of whole pixels (B, G, R, A); stride may exceed rowBytes.
struct PixelView {
  std::uint8_t* data;
  std::int32_t rowBytes;
  std::int32_t rows;
  std::int32_t stride;
};

enum class AlphaKind { Unused, Premultiplied, Straight };

// Decides what the fourth bytes mean: sets imageType to 1 (no alpha), 7 (premultiplied) or 6
// (straight) and hasAlpha accordingly; with premultiplyIfNeeded it leaves the block premultiplied.
// An imageType of -1 on entry skips the scan (no alpha).
void AnalyzeAlphaChannel(const PixelView& pixels, bool premultiplyIfNeeded, bool& hasAlpha,
                         std::int32_t& imageType);
// The scan alone, for callers and tests that want the reason.
AlphaKind ClassifyAlpha(const PixelView& pixels);
// Leaves the block premultiplied for its kind: every fourth byte 255 when alpha is unused,
// colours times alpha when straight, untouched when already premultiplied.
void ApplyAlphaKind(const PixelView& pixels, AlphaKind kind);

// --- Platform pictures ---
// A picture from length bytes of array starting at startIndex (the platform loader: BMP, JPEG,
// GIF, ICO, CUR); none when the range lies outside the array or the loader cannot read it.
std::unique_ptr<platform::Picture> PictureFromBytes(const std::vector<std::uint8_t>& array, std::int32_t startIndex,
                                                    std::int32_t length, platform::PictureFailure* reason = nullptr);
// A picture of pictureType (PICTYPE_BITMAP or PICTYPE_ICON) that owns and later destroys handle;
// none when the handle is not of that type (the handle is then left alone).
std::unique_ptr<platform::Picture> PictureFromHandle(platform::HANDLE handle, std::int16_t pictureType);

}  // namespace velumor
