// Loading dispatch: every byte source goes through DecodeSource, which offers the bytes to the
// PNG, GIF, ICO/CUR and BMP decoders in that order.
#include <algorithm>
#include <cerrno>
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

#include "image/internal/failure_reasons.h"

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
  // Only PNG needs decoding here; other targets go to the picture loader as they are.
  if (data->target != "image/png") return PictureFromBytes(data->bytes, 0, length);
  // A temporary image does the PNG decoding; its pixels are then copied into a bitmap that
  // outlives it.
  c32bppDIB decoded;
  if (!decoded.LoadPicture_Stream(data->bytes)) return nullptr;
  const BITMAPINFO info = UncompressedDibInfo(decoded.Width(), decoded.Height(), 32);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  if (bitmap == 0) return nullptr;
  std::memcpy(bits, decoded.BitsPointer(), static_cast<std::size_t>(decoded.scanWidth()) * decoded.Height());
  auto picture = PictureFromHandle(bitmap, PICTYPE_BITMAP);
  // Without a picture nobody has taken over the bitmap, so it is deleted here.
  if (!picture) DeleteObject(bitmap);
  return picture;
}

// A raised decoder error as a reason: the data ran out where a field should be, or a size
// overflowed its 32 bits.
FailureReason FromRaisedError(const Error& error, std::string_view data = "the data") {
  // The data argument opens the sentence: with "the PNG data" and error 9 the message reads "the
  // PNG data is damaged: it ends inside a field".
  std::string message = std::string(data) + " is damaged: ";
  if (error.Number() == 9) {
    message += "it ends inside a field";
  } else if (error.Number() == 6) {
    message += "a size overflows 32 bits";
  } else {
    message += error.Description();
  }
  return failure::Because(ImageFailure::Damaged, message);
}

// Why the non-PNG decoders left no image: the GIF or ICO/CUR decoder took the data and could not
// decode it, or the BMP decoder (the last resort) said why.
FailureReason AfterOtherDecoders(bool gifClaimed, bool iconClaimed, const cBMPparser& bitmaps) {
  // A decoder that claimed the data ends the search, so its claim explains the failure before the
  // BMP decoder's reason is looked at.
  if (gifClaimed) return failure::Because(ImageFailure::Damaged, "the GIF data is damaged");
  if (iconClaimed) return failure::Because(ImageFailure::Damaged, "the icon data is damaged");
  const FailureReason reason = failure::FromPictureLoader(bitmaps.LastFailure());
  // No image and no reason from the BMP decoder still has to be reported as a failure, never as
  // Ok.
  if (reason.code == ImageFailure::Ok) return failure::Because(ImageFailure::Damaged, "the data is damaged");
  return reason;
}

// Reads the file from its start into memory. Every failure, running out of memory included, gives
// an empty optional, so callers have one case to test.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(HANDLE file) try {
  std::uint32_t high = 0;
  const std::uint32_t size = GetFileSize(file, &high);
  // Lengths are passed on as signed 32-bit numbers, so anything above 0x7FFFFFFF bytes is refused
  // before the buffer is allocated.
  if (size == INVALID_FILE_SIZE || high != 0 || size > 0x7FFFFFFFu) return std::nullopt;
  // The PNG decoder may have read from this handle already, so the position is set back to the
  // start first.
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t read = 0;
  // A short read counts as a failure; otherwise the tail of the buffer would be zeros taken for
  // file data.
  if (!ReadFile(file, bytes.data(), size, &read) || read != size) return std::nullopt;
  return bytes;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace

// LoadPicture_File passes the answer to GetFileHandle; it takes both the alpha blend flag set and
// the legacy flag clear.
bool c32bppDIB::FileNameTestHolds() const {
  return (capabilityFlags_ & capAlphaBlendAvailable) != 0 && (capabilityFlags_ & capLegacyWindows) == 0;
}

// Moves the whole image, with its type, alpha state and kept source bytes, into target and leaves
// this object empty. DestroyDIB must stay last, after target has taken everything. lastFailure_ is
// not carried over, so a restored image keeps the reason of the load that failed.
void c32bppDIB::HandImageTo(c32bppDIB& target) {
  LoadDIBinDC(false);
  target.AdoptPixelBlock(*this);
  target.imageType_ = imageType_;
  target.alpha_ = alpha_;
  target.originalFormatBytes_ = std::move(originalFormatBytes_);
  DestroyDIB();
}

// Wraps Decode so that a load either replaces the image or changes nothing but lastFailure_. The
// source is file, or bytes when file is INVALID_HANDLE_VALUE. Raised errors are passed on after
// the old image is back: LoadPicture_File turns them into false, while LoadPicture_Stream lets
// them reach its caller.
bool c32bppDIB::DecodeSource(HANDLE file, std::string_view Filename, const std::vector<std::uint8_t>* bytes,
                             std::int32_t iconCx, std::int32_t iconCy, std::int32_t streamStart,
                             std::int32_t streamLength, bool SaveFormat, std::int32_t iconBitDepth) {
  // The held image waits aside: a load that gives no image puts it back.
  std::optional<c32bppDIB> previous;
  // With no image held, previous stays empty and a failed load leaves the object empty.
  if (handle_ != 0) HandImageTo(previous.emplace());
  // Drops whatever a decoder left half built before the old image moves back in.
  const auto restore = [&](FailureReason reason) {
    DestroyDIB();
    if (previous) previous->HandImageTo(*this);
    lastFailure_ = std::move(reason);
  };
  FailureReason reason;
  try {
    reason = Decode(file, Filename, bytes, iconCx, iconCy, streamStart, streamLength, SaveFormat, iconBitDepth);
  } catch (const Error& error) {
    restore(FromRaisedError(error));
    throw;
  } catch (const std::bad_alloc&) {
    restore(failure::Because(ImageFailure::TooLarge, "the picture does not fit in memory"));
    throw;
  }
  // Both tests are needed: a decoder can report no failure and still leave no pixel block.
  if (reason.code == ImageFailure::Ok && handle_ != 0) {
    lastFailure_ = failure::Ok();
    return true;
  }
  if (reason.code == ImageFailure::Ok) reason = failure::Because(ImageFailure::Damaged, "the data is damaged");
  restore(std::move(reason));
  return false;
}

// Tries the decoders in turn and returns Ok or the reason there is no image. It clears the object
// first, so it relies on DecodeSource having set the old image aside. From then on handle_ tells
// whether a decoder succeeded.
FailureReason c32bppDIB::Decode(HANDLE file, std::string_view Filename, const std::vector<std::uint8_t>* bytes,
                                std::int32_t iconCx, std::int32_t iconCy, std::int32_t streamStart,
                                std::int32_t streamLength, bool SaveFormat, std::int32_t iconBitDepth) {
  DestroyDIB();
  iconCx = std::max(iconCx, 0);
  iconCy = std::max(iconCy, 0);
  // A depth outside 0 to 32 becomes 32, so -1 and 48 both do; 0 goes through unchanged.
  if (iconBitDepth < 0 || iconBitDepth > 32) iconBitDepth = 32;

  bool claimed = false;
  FailureReason reason;
  try {
    cPNGparser png;
    // bytes is dereferenced only when there is no file, so a caller without a file must pass it.
    claimed = file != INVALID_HANDLE_VALUE ? png.LoadFile(file, Filename, *this, gdiToken_)
                                           : png.LoadStream(*bytes, *this, streamStart, streamLength, gdiToken_);
    // A claimed PNG is final even if it failed: the other decoders are skipped and this reason is
    // returned.
    if (claimed) reason = failure::FromPng(png.LastFailure(), png.DeclaredWidth(), png.DeclaredHeight());
  } catch (const Error& error) {
    // The PNG decoder's raised errors reach the user; the other decoders still get their turn.
    ShowMessageBox(error.Description(), "", MB_OK);
    // A partly built image would make handle_ nonzero and pass for a success below. claimed is
    // still false here because the throw came before its assignment.
    DestroyDIB();
    reason = FromRaisedError(error, "the PNG data");
  }

  std::vector<std::uint8_t> fileBytes;
  if (!claimed) {
    if (file != INVALID_HANDLE_VALUE) {
      auto whole = ReadWholeFile(file);
      if (!whole) return failure::Because(ImageFailure::ReadFailed, "the file could not be read whole");
      fileBytes = std::move(*whole);
      // From here the file is treated as a stream starting at 0. fileBytes is declared outside
      // this block so that bytes still points to live data when the source copy is made further
      // down.
      bytes = &fileBytes;
      streamStart = 0;
      streamLength = static_cast<std::int32_t>(fileBytes.size());
    }
    // A claim is not a success: GIF data that is recognised but fails to decode still stops the
    // search, and AfterOtherDecoders calls it damaged.
    const bool gifClaimed = cGIFparser().LoadStream(*bytes, *this, streamStart, streamLength);
    bool iconClaimed = false;
    cBMPparser bitmaps;
    if (!gifClaimed) {
      cICOparser icons;
      // The icon decoder gets its own copy of the length, so the BMP decoder below is sure to see
      // the original streamLength.
      std::int32_t iconLength = streamLength;
      iconClaimed = icons.LoadStream(*bytes, iconCx, iconCy, this, streamStart, iconLength, iconBitDepth, gdiToken_);
      if (!iconClaimed) bitmaps.LoadStream(*bytes, *this, streamStart, streamLength);
    }
    // A reason left by a raised PNG error is kept, since it says more than the failure of the
    // decoders tried after it.
    if (handle_ == 0 && reason.code == ImageFailure::Ok) reason = AfterOtherDecoders(gifClaimed, iconClaimed, bitmaps);
  }
  // Once any decoder has produced an image, an earlier PNG reason no longer matters and Ok is
  // returned below.
  if (handle_ == 0) return reason;
  if (!SaveFormat) return failure::Ok();
  // bytes is set for streams and for files read whole for the later decoders; it is null only when
  // the PNG decoder claimed a file.
  if (bytes != nullptr) {
    // A copy that does not fit in memory is simply not kept; the image itself is loaded.
    try {
      originalFormatBytes_ = *bytes;
    } catch (const std::bad_alloc&) {
      originalFormatBytes_.clear();
    }
    return failure::Ok();
  }
  // A PNG decoded straight from the file: read the file once more, whole.
  if (auto whole = ReadWholeFile(file)) originalFormatBytes_ = std::move(*whole);
  // If the second read fails, only the source copy is lost; the load still succeeds.
  return failure::Ok();
}

// Opens the file, turns away sources that are too small, and leaves the rest to DecodeSource.
// Exceptions end here as false, so the handle is closed after them too.
bool c32bppDIB::LoadPicture_File(std::string_view Filename, std::int32_t iconCx, std::int32_t iconCy, bool SaveFormat,
                                 std::int32_t iconBitDepth) {
  // Cleared so that OpenFailure sees the error of this open and not an older one.
  errno = 0;
  const HANDLE file = GetFileHandle(Filename, true, FileNameTestHolds());
  if (file == INVALID_HANDLE_VALUE) {
    lastFailure_ = failure::OpenFailure(Filename, errno);
    return false;
  }
  bool loaded = false;
  try {
    std::uint32_t high = 0;
    const std::uint32_t size = GetFileSize(file, &high);
    // size is only the low half of the file's length: a file of 4 GiB plus 10 bytes gives high 1
    // and size 10, and must not be taken for a short one. With high 0, 56 bytes are refused and 57
    // go on.
    if (high != 0 || (size != INVALID_FILE_SIZE && size >= kMinimumSourceBytes)) {
      loaded = DecodeSource(file, Filename, nullptr, iconCx, iconCy, 0, 0, SaveFormat, iconBitDepth);
    } else {
      // INVALID_FILE_SIZE is a failure mark, not a length, so it is reported as 0 bytes.
      lastFailure_ = failure::TooShort(size == INVALID_FILE_SIZE ? 0 : size);
    }
  } catch (const std::exception&) {
    // An exception out of DecodeSource comes after it has restored the old image and set
    // lastFailure_, so only the answer is left to settle.
    loaded = false;
  }
  CloseHandle(file);
  return loaded;
}

// Settles the slice of inStream to decode, then hands it to DecodeSource. A slice refused here
// leaves the current image untouched.
bool c32bppDIB::LoadPicture_Stream(const std::vector<std::uint8_t>& inStream, std::int32_t iconCx, std::int32_t iconCy,
                                   std::int32_t streamStart, std::int32_t streamLength, bool SaveFormat,
                                   std::int32_t iconBitDepth) {
  const auto size = static_cast<std::int64_t>(inStream.size());
  if (streamStart < 0) streamStart = 0;
  if (!IsArrayDimensioned(inStream) || streamStart >= size) {
    lastFailure_ = failure::TooShort(0);
    return false;
  }
  // A slice that runs past the array is cut at its end, so no decoder reads beyond it.
  if (streamLength == 0 || streamStart + static_cast<std::int64_t>(streamLength) > size) {
    // Length 0 means the rest of the array. With 100 bytes, start 40 and length 80, the end would
    // be 120, so the length becomes 60.
    streamLength = static_cast<std::int32_t>(size - streamStart);
  }
  // A negative length is not caught by the cut above; it ends here and is reported as 0 bytes.
  if (streamLength < kMinimumSourceBytes) {
    lastFailure_ = failure::TooShort(std::max(streamLength, 0));
    return false;
  }
  return DecodeSource(INVALID_HANDLE_VALUE, {}, &inStream, iconCx, iconCy, streamStart, streamLength, SaveFormat,
                      iconBitDepth);
}

// A string section names custom data, which goes through LoadPicture_Stream; a number from 0 to 2
// picks a picture kind, which goes through the picture loader and LoadPicture_StdPicture. The icon
// size, depth and slice arguments affect only the string route.
bool c32bppDIB::LoadPicture_Resource(const ResourceId& ResIndex, const ResourceSection& ResSection,
                                     platform::ResourceProvider* VBglobal, std::int32_t iconCx, std::int32_t iconCy,
                                     std::int32_t streamStart, std::int32_t streamLength, std::int32_t iconBitDepth) {
  // Without a provider from the caller, the library's own resources are searched.
  ResourceProvider& owner = VBglobal != nullptr ? *VBglobal : LibraryResources();
  const auto missing = [this] {
    lastFailure_ = failure::Because(ImageFailure::NoSuchFile, "no such resource");
    return false;
  };
  try {
    if (const auto* section = std::get_if<std::string>(&ResSection)) {
      const auto bytes = owner.CustomResource(ResIndex, *section);
      if (!bytes) return missing();
      // Resources never leave a copy of their bytes behind.
      return LoadPicture_Stream(*bytes, iconCx, iconCy, streamStart, streamLength, false, iconBitDepth);
    }
    const auto kind = std::get<std::int32_t>(ResSection);
    // Checked before the cast below, so no number outside the three kinds becomes a
    // PictureResourceKind.
    if (kind < 0 || kind > 2) return missing();
    const auto bytes = owner.PictureResource(ResIndex, static_cast<PictureResourceKind>(kind));
    if (!bytes) return missing();
    PictureFailure why = PictureFailure::Ok;
    const auto picture = PictureFromBytes(*bytes, 0, static_cast<std::int32_t>(bytes->size()), &why);
    // A resource that is no readable picture was never fetched: the current image stays.
    if (!picture) {
      lastFailure_ = failure::FromPictureLoader(why);
      return false;
    }
    return LoadPicture_StdPicture(picture.get());
  } catch (const std::exception&) {
    return false;
  }
}

// Converts a picture object into this image, setting the old one aside as DecodeSource does. A
// null or empty picture answers false and the old image comes back.
bool c32bppDIB::LoadPicture_StdPicture(const Picture* Picture) {
  std::optional<c32bppDIB> previous;
  if (handle_ != 0) HandImageTo(previous.emplace());
  DestroyDIB();
  // Icons have their own converter; every other type except PICTYPE_NONE goes through the BMP one.
  if (Picture != nullptr && Picture->Type() == PICTYPE_ICON) {
    cICOparser().ConvertstdPicTo32bpp(Picture, *this);
  } else if (Picture != nullptr && Picture->Type() != PICTYPE_NONE) {
    cBMPparser().ConvertstdPicTo32bpp(Picture, *this, 0);
  }
  if (handle_ != 0) {
    lastFailure_ = failure::Ok();
    return true;
  }
  // The converters' own answers are not used: a zero handle_ is what marks the failure.
  if (previous) previous->HandImageTo(*this);
  lastFailure_ = Picture == nullptr || Picture->Type() == PICTYPE_NONE
                     ? failure::Because(ImageFailure::UnknownFormat, "no picture")
                     : failure::Because(ImageFailure::TooLarge, "the picture does not fit in a pixel block");
  return false;
}

// Finds out what kind of handle it got, wraps it in a picture and leaves the conversion to
// LoadPicture_StdPicture.
bool c32bppDIB::LoadPicture_ByHandle(HANDLE Handle) {
  const FailureReason notAPicture = failure::Because(ImageFailure::UnknownFormat, "not a bitmap, metafile or icon handle");
  if (Handle == 0) {
    lastFailure_ = notAPicture;
    return false;
  }
  std::unique_ptr<platform::Picture> picture;
  const std::uint32_t type = GetObjectType(Handle);
  // Metafiles are passed with the bitmap type as well; only icons need a different one.
  if (type == OBJ_BITMAP || type == OBJ_METAFILE || type == OBJ_ENHMETAFILE) {
    picture = PictureFromHandle(Handle, PICTYPE_BITMAP);
  } else {
    ICONINFO info{};
    // A handle of no listed object type may still be an icon, and asking for its icon info is the
    // test.
    if (!GetIconInfo(Handle, &info)) {
      lastFailure_ = notAPicture;
      return false;
    }
    // GetIconInfo creates both bitmaps for the caller. Only its success matters here, so they are
    // deleted at once or they would leak.
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    picture = PictureFromHandle(Handle, PICTYPE_ICON);
  }
  // If no picture could be made, the null pointer is handled there: false, with the old image
  // kept.
  return LoadPicture_StdPicture(picture.get());
}

bool c32bppDIB::LoadPicture_ClipBoard() {
  try {
    // The X clipboard offers both bitmap formats together and never a metafile, so one query
    // (a round trip to the selection owner) answers for all four.
    if (!IsClipboardFormatAvailable(CF_DIB)) {
      lastFailure_ = failure::Because(ImageFailure::UnknownFormat, "the clipboard holds no picture");
      return false;
    }
    const auto picture = ClipboardPicture();
    // A format was on offer, so getting no picture now is reported as damage and not as an empty
    // clipboard.
    if (!picture) {
      lastFailure_ = failure::Because(ImageFailure::Damaged, "the clipboard's picture is damaged");
      return false;
    }
    return LoadPicture_StdPicture(picture.get());
  } catch (const std::exception&) {
    lastFailure_ = failure::Because(ImageFailure::ReadFailed, "the clipboard could not be read");
    return false;
  }
}

// Decodes the kept source bytes again, for instance to get another icon size, and asks for them to
// be kept once more.
bool c32bppDIB::LoadPicture_FromOrignalFormat(std::int32_t iconCx, std::int32_t iconCy, std::int32_t iconBitDepth) {
  // The copy is needed: DecodeSource moves originalFormatBytes_ away with the old image, which
  // would empty the stream while it is being read.
  const std::vector<std::uint8_t> source = originalFormatBytes_;
  // Start 0 and length 0 select the whole copy; with no kept bytes the load answers false and the
  // image stays.
  return LoadPicture_Stream(source, iconCx, iconCy, 0, 0, true, iconBitDepth);
}

}  // namespace velumor
