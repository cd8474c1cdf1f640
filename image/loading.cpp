// Loading dispatch: every byte source goes through DecodeSource, which offers the bytes to the
// PNG, GIF, ICO/CUR and BMP decoders in that order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>

#include <velumor/decoders/cBMPparser.h>
#include <velumor/decoders/cGIFparser.h>
#include <velumor/decoders/cICOparser.h>
#include <velumor/decoders/cPNGparser.h>
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/clipboard.h>
#include <velumor/platform/error.h>
#include <velumor/platform/files.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>
#include <velumor/platform/message_box.h>
#include <velumor/platform/picture.h>

namespace velumor {

using namespace platform;

namespace {

// Shorter sources cannot hold any format we read; they never reach a decoder.
constexpr std::int32_t kMinimumSourceBytes = 57;

// The clipboard's picture as a bitmap picture: BMP bytes through the picture loader, PNG bytes
// through the PNG decoder into a bitmap the picture then owns.
std::unique_ptr<Picture> ClipboardPicture() {
  auto data = ReadClipboardImage();
  if (!data) return nullptr;
  const auto length = static_cast<std::int32_t>(data->bytes.size());
  if (data->target != "image/png") return PictureFromBytes(data->bytes, 0, length);
  c32bppDIB decoded;
  if (!decoded.LoadPicture_Stream(data->bytes)) return nullptr;
  const BITMAPINFO info = UncompressedDibInfo(decoded.Width(), decoded.Height(), 32);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  if (bitmap == 0) return nullptr;
  std::memcpy(bits, decoded.BitsPointer(), static_cast<std::size_t>(decoded.scanWidth()) * decoded.Height());
  auto picture = PictureFromHandle(bitmap, PICTYPE_BITMAP);
  if (!picture) DeleteObject(bitmap);
  return picture;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(HANDLE file) try {
  std::uint32_t high = 0;
  const std::uint32_t size = GetFileSize(file, &high);
  if (size == INVALID_FILE_SIZE || high != 0 || size > 0x7FFFFFFFu) return std::nullopt;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t read = 0;
  if (!ReadFile(file, bytes.data(), size, &read) || read != size) return std::nullopt;
  return bytes;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace

bool c32bppDIB::FileNameTestHolds() const {
  return (capabilityFlags_ & capAlphaBlendAvailable) != 0 && (capabilityFlags_ & capLegacyWindows) == 0;
}

bool c32bppDIB::DecodeSource(HANDLE file, std::string_view Filename, const std::vector<std::uint8_t>* bytes,
                             std::int32_t iconCx, std::int32_t iconCy, std::int32_t streamStart,
                             std::int32_t streamLength, bool SaveFormat, std::int32_t iconBitDepth) {
  DestroyDIB();
  iconCx = std::max(iconCx, 0);
  iconCy = std::max(iconCy, 0);
  if (iconBitDepth < 0 || iconBitDepth > 32) iconBitDepth = 32;

  bool claimed = false;
  try {
    cPNGparser png;
    claimed = file != INVALID_HANDLE_VALUE ? png.LoadFile(file, Filename, *this, gdiToken_)
                                           : png.LoadStream(*bytes, *this, streamStart, streamLength, gdiToken_);
  } catch (const Error& error) {
    // The PNG decoder's raised errors reach the user; the other decoders still get their turn.
    ShowMessageBox(error.Description(), "", MB_OK);
    DestroyDIB();
  }

  std::vector<std::uint8_t> fileBytes;
  if (!claimed) {
    if (file != INVALID_HANDLE_VALUE) {
      auto whole = ReadWholeFile(file);
      if (!whole) return false;
      fileBytes = std::move(*whole);
      bytes = &fileBytes;
      streamStart = 0;
      streamLength = static_cast<std::int32_t>(fileBytes.size());
    }
    if (!cGIFparser().LoadStream(*bytes, *this, streamStart, streamLength)) {
      cICOparser icons;
      std::int32_t iconLength = streamLength;
      if (!icons.LoadStream(*bytes, iconCx, iconCy, this, streamStart, iconLength, iconBitDepth, gdiToken_)) {
        cBMPparser().LoadStream(*bytes, *this, streamStart, streamLength);
      }
    }
  }
  if (handle_ == 0) return false;
  if (!SaveFormat) return true;
  if (bytes != nullptr) {
    // A copy that does not fit in memory is simply not kept; the image itself is loaded.
    try {
      originalFormatBytes_ = *bytes;
    } catch (const std::bad_alloc&) {
      originalFormatBytes_.clear();
    }
    return true;
  }
  // A PNG decoded straight from the file: read the file once more, whole.
  if (auto whole = ReadWholeFile(file)) originalFormatBytes_ = std::move(*whole);
  return true;
}

bool c32bppDIB::LoadPicture_File(std::string_view Filename, std::int32_t iconCx, std::int32_t iconCy, bool SaveFormat,
                                 std::int32_t iconBitDepth) {
  const HANDLE file = GetFileHandle(Filename, true, FileNameTestHolds());
  if (file == INVALID_HANDLE_VALUE) return false;
  bool loaded = false;
  try {
    std::uint32_t high = 0;
    const std::uint32_t size = GetFileSize(file, &high);
    if (high != 0 || (size != INVALID_FILE_SIZE && size >= kMinimumSourceBytes)) {
      loaded = DecodeSource(file, Filename, nullptr, iconCx, iconCy, 0, 0, SaveFormat, iconBitDepth);
    }
  } catch (const std::exception&) {
    loaded = false;
  }
  CloseHandle(file);
  return loaded;
}

bool c32bppDIB::LoadPicture_Stream(const std::vector<std::uint8_t>& inStream, std::int32_t iconCx, std::int32_t iconCy,
                                   std::int32_t streamStart, std::int32_t streamLength, bool SaveFormat,
                                   std::int32_t iconBitDepth) {
  if (!IsArrayDimensioned(inStream)) return false;
  const auto size = static_cast<std::int64_t>(inStream.size());
  if (streamStart < 0) streamStart = 0;
  if (streamStart >= size) return false;
  // A slice that runs past the array is cut at its end, so no decoder reads beyond it.
  if (streamLength == 0 || streamStart + static_cast<std::int64_t>(streamLength) > size) {
    streamLength = static_cast<std::int32_t>(size - streamStart);
  }
  if (streamLength < kMinimumSourceBytes) return false;
  return DecodeSource(INVALID_HANDLE_VALUE, {}, &inStream, iconCx, iconCy, streamStart, streamLength, SaveFormat,
                      iconBitDepth);
}

bool c32bppDIB::LoadPicture_Resource(const ResourceId& ResIndex, const ResourceSection& ResSection,
                                     platform::ResourceProvider* VBglobal, std::int32_t iconCx, std::int32_t iconCy,
                                     std::int32_t streamStart, std::int32_t streamLength, std::int32_t iconBitDepth) {
  ResourceProvider& owner = VBglobal != nullptr ? *VBglobal : LibraryResources();
  try {
    if (const auto* section = std::get_if<std::string>(&ResSection)) {
      const auto bytes = owner.CustomResource(ResIndex, *section);
      if (!bytes) return false;
      // Resources never leave a copy of their bytes behind.
      LoadPicture_Stream(*bytes, iconCx, iconCy, streamStart, streamLength, false, iconBitDepth);
    } else {
      const auto kind = std::get<std::int32_t>(ResSection);
      if (kind < 0 || kind > 2) return false;
      const auto bytes = owner.PictureResource(ResIndex, static_cast<PictureResourceKind>(kind));
      if (!bytes) return false;
      const auto picture = PictureFromBytes(*bytes, 0, static_cast<std::int32_t>(bytes->size()));
      // A resource that is no readable picture was never fetched: the current image stays.
      if (!picture) return false;
      LoadPicture_StdPicture(picture.get());
    }
  } catch (const std::exception&) {
    return false;
  }
  return handle_ != 0;
}

bool c32bppDIB::LoadPicture_StdPicture(const Picture* Picture) {
  DestroyDIB();
  if (Picture == nullptr) return false;
  if (Picture->Type() == PICTYPE_ICON) {
    cICOparser().ConvertstdPicTo32bpp(Picture, *this);
  } else if (Picture->Type() != PICTYPE_NONE) {
    cBMPparser().ConvertstdPicTo32bpp(Picture, *this, 0);
  }
  return handle_ != 0;
}

bool c32bppDIB::LoadPicture_ByHandle(HANDLE Handle) {
  if (Handle == 0) return false;
  std::unique_ptr<platform::Picture> picture;
  const std::uint32_t type = GetObjectType(Handle);
  if (type == OBJ_BITMAP || type == OBJ_METAFILE || type == OBJ_ENHMETAFILE) {
    picture = PictureFromHandle(Handle, PICTYPE_BITMAP);
  } else {
    ICONINFO info{};
    if (!GetIconInfo(Handle, &info)) return false;
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    picture = PictureFromHandle(Handle, PICTYPE_ICON);
  }
  return LoadPicture_StdPicture(picture.get());
}

bool c32bppDIB::LoadPicture_ClipBoard() {
  try {
    // The X clipboard offers both bitmap formats together and never a metafile, so one query
    // (a round trip to the selection owner) answers for all four.
    if (!IsClipboardFormatAvailable(CF_DIB)) return false;
    const auto picture = ClipboardPicture();
    return LoadPicture_StdPicture(picture.get());
  } catch (const std::exception&) {
    return false;
  }
}

bool c32bppDIB::LoadPicture_FromOrignalFormat(std::int32_t iconCx, std::int32_t iconCy, std::int32_t iconBitDepth) {
  const std::vector<std::uint8_t> source = originalFormatBytes_;
  return LoadPicture_Stream(source, iconCx, iconCy, 0, 0, true, iconBitDepth);
}

}  // namespace velumor
