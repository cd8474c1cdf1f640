// Saving: bitmaps, PNG through the graphics bridge or the built-in encoder, and the PNG options.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <limits>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/decoders/modParsers.h>
#include <velumor/encoder/cPNGwriter.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/message_box.h>
#include <velumor/platform/library.h>
#include <velumor/platform/safe_write.h>

#include "image/internal/failure_reasons.h"

namespace velumor {
namespace {

// Turns the current image into bitmap or PNG bytes and either returns them in a vector or writes
// them to a file. The file savers first check for a name and an image, then ask about overwriting,
// then encode and write. Two PNG encoders back each other up, and whether PngOptions exists
// decides which goes first. The file savers and the PNG stream saver record their outcome in
// lastFailure_, while SaveToStream reports only true or false.
constexpr std::uint32_t kBitmapHeaderBytes = 54;
constexpr std::uint32_t kQuestionIcon = 0x20;

void PutLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  // Lowest byte first: 54 over four bytes is stored as 54, 0, 0, 0. The caller must provide room
  // for the bytes, and a count above 4 would shift past the width of the value.
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Asked before anything is written; the default button is No.
bool OverwriteConfirmed() {
  return platform::ShowMessageBox("Overwrite existing file?", "Overwrite Confirmation",
                                  platform::MB_YESNO | kQuestionIcon | platform::MB_DEFBUTTON2) == platform::IDYES;
}

// The bridge encodes into bytes; the file, when there is one, is written here so that it is
// replaced only when complete.
bool BridgePng(c32bppDIB& image, std::string_view Filename, std::vector<std::uint8_t>& outStream) {
  cGDIPlus bridge;
  if (!bridge.SaveToPNG({}, outStream, image, image.gdiToken())) {
    outStream.clear();
    return false;
  }
  // Without a file name the encoded bytes stay in outStream as the result; with one they are only
  // an intermediate and are cleared whether or not the write succeeds.
  if (Filename.empty()) return true;
  const bool written = platform::SafeWriteFile(Filename, outStream);
  outStream.clear();
  return written;
}

std::string NothingToSave(std::string_view Filename) {
  return Filename.empty() ? "no file name given" : "no image to save";
}

// Why no PNG encoder could run, when that is the reason.
std::optional<FailureReason> NoPngEncoder(const c32bppDIB& image) {
  // One available encoder is enough to rule this reason out, so the caller then reports a
  // different failure.
  if (image.isZlibEnabled() || platform::GraphicsBridgeInstalled()) return std::nullopt;
  return failure::Because(ImageFailure::NoEncoder, "no PNG encoder: zlib and the graphics bridge are both missing");
}

}  // namespace

bool c32bppDIB::Saved() {
  lastFailure_ = failure::Ok();
  return true;
}

// The constant false lets a caller record the reason and leave in a single return statement.
bool c32bppDIB::Refused(FailureReason reason) {
  lastFailure_ = std::move(reason);
  return false;
}

// The try block spans the whole function, so a failed allocation also ends as false with an empty
// outStream.
bool c32bppDIB::SaveToStream(std::vector<std::uint8_t>& outStream) try {
  outStream.clear();
  if (handle_ == 0) return false;
  const int bitsPerPixel = alpha_ ? 32 : 24;
  // Widened to 64 bits before multiplying, so the limit check below sees the true size. Bitmap
  // rows are padded to four bytes: a 3 by 2 image without alpha has rows of 12 bytes, not 9, and
  // 24 in total.
  const std::int64_t imageSize = static_cast<std::int64_t>(AlignedRowBytes(bitsPerPixel, width_)) * height_;
  if (imageSize + kBitmapHeaderBytes > std::numeric_limits<std::int32_t>::max()) RaiseOverflow("c32bppDIB");
  std::vector<std::uint8_t> rows;
  if (alpha_) {
    rows.assign(bits_, bits_ + imageSize);
  } else if (!GetDIBbits(rows, true, true, false, true, true, 0, 0, 0, 0, true)) {
    return false;
  }
  // The header is computed from imageSize, so rows of another length would contradict it.
  if (rows.size() != static_cast<std::size_t>(imageSize)) return false;

  // Zero filling also sets the fields not written below, among them the compression field, where 0
  // means uncompressed.
  outStream.assign(kBitmapHeaderBytes, 0);
  std::uint8_t* h = outStream.data();
  h[0] = 'B';
  h[1] = 'M';
  // The file size counts the header too: 24 bytes of rows give 78.
  PutLittleEndian(h + 2, static_cast<std::uint32_t>(imageSize) + kBitmapHeaderBytes, 4);
  PutLittleEndian(h + 10, kBitmapHeaderBytes, 4);
  PutLittleEndian(h + 14, 40, 4);
  PutLittleEndian(h + 18, static_cast<std::uint32_t>(width_), 4);
  // A positive height declares the rows bottom-up, which matches the memory order of bits_ copied
  // above.
  PutLittleEndian(h + 22, static_cast<std::uint32_t>(height_), 4);
  PutLittleEndian(h + 26, 1, 2);
  PutLittleEndian(h + 28, static_cast<std::uint32_t>(bitsPerPixel), 2);
  PutLittleEndian(h + 34, static_cast<std::uint32_t>(imageSize), 4);
  outStream.insert(outStream.end(), rows.begin(), rows.end());
  return true;
} catch (const std::exception&) {
  outStream.clear();
  return false;
}

bool c32bppDIB::SaveToFile(std::string_view Filename, bool PromptOverwrite) {
  if (Filename.empty() || handle_ == 0) return Refused(failure::Because(ImageFailure::NoImage, NothingToSave(Filename)));
  // The order matters: the question appears only when prompting was requested and the file exists,
  // and a No leaves before any encoding is done.
  if (PromptOverwrite && FileExists(Filename, FileNameTestHolds()) && !OverwriteConfirmed()) {
    return Refused(failure::Because(ImageFailure::Declined, "not replaced (the overwrite question was answered No)"));
  }
  std::vector<std::uint8_t> bytes;
  if (!SaveToStream(bytes)) {
    return Refused(failure::Because(ImageFailure::TooLarge, "the bitmap would exceed 2^31 - 1 bytes"));
  }
  errno = 0;  // what a failed write leaves here says why
  if (platform::SafeWriteFile(Filename, bytes)) return Saved();
  return Refused(DescribeWriteFailure(Filename, errno));
}

bool c32bppDIB::SaveToFile_PNG(std::string_view Filename, bool PromptOverwrite) {
  if (Filename.empty() || handle_ == 0) return Refused(failure::Because(ImageFailure::NoImage, NothingToSave(Filename)));
  if (PromptOverwrite && FileExists(Filename, FileNameTestHolds()) && !OverwriteConfirmed()) {
    return Refused(failure::Because(ImageFailure::Declined, "not replaced (the overwrite question was answered No)"));
  }
  std::vector<std::uint8_t> scratch;
  errno = 0;  // what a failed write leaves here says why
  bool saved = false;
  // Without options the bridge leads and a default writer is the fallback; with options the
  // configured writer leads. The second encoder runs only if the first returns false.
  if (!PngOptions) {
    saved = BridgePng(*this, Filename, scratch) || cPNGwriter().WritePNG(*this, Filename, scratch);
  } else {
    saved = PngOptions->WritePNG(*this, Filename, scratch) || BridgePng(*this, Filename, scratch);
  }
  // Copied at once, because the calls made before the failure is described could change errno.
  const int error = errno;
  if (saved) return Saved();
  // Checked only after both attempts failed, so a missing encoder is reported in preference to a
  // write error.
  if (const auto none = NoPngEncoder(*this)) return Refused(*none);
  return Refused(DescribeWriteFailure(Filename, error));
}

bool c32bppDIB::SaveToStream_PNG(std::vector<std::uint8_t>& outStream) {
  outStream.clear();
  if (handle_ == 0) return Refused(failure::Because(ImageFailure::NoImage, "no image to save"));
  bool saved = false;
  if (!PngOptions) {
    saved = BridgePng(*this, {}, outStream) || cPNGwriter().WritePNG(*this, {}, outStream);
  } else {
    // The empty name makes BridgePng leave its bytes in outStream.
    saved = PngOptions->WritePNG(*this, {}, outStream) || BridgePng(*this, {}, outStream);
  }
  if (saved) return Saved();
  if (const auto none = NoPngEncoder(*this)) return Refused(*none);
  return Refused(failure::Because(ImageFailure::WriteFailed, "neither PNG encoder could encode it"));
}

bool c32bppDIB::PngPropertySet(std::int32_t PropertyID, const std::optional<Variant>& PropertyValue,
                               std::string_view LargeBlockCaption) {
  // Dropping the whole object discards every option and puts the bridge first again.
  if (PropertyID == -1) {
    PngOptions.reset();
    return true;
  }
  // No value means remove the option. With no options object this returns false and does not
  // create one, so the encoder order is unchanged.
  if (!PropertyValue) return PngOptions && PngOptions->RemoveOption(PropertyID, LargeBlockCaption);
  // Created even when the value is refused: from then on the built-in encoder goes first.
  if (!PngOptions) PngOptions = std::make_unique<cPNGwriter>();
  return PngOptions->SetOption(PropertyID, *PropertyValue, LargeBlockCaption);
}

Variant c32bppDIB::PngPropertyGet(std::int32_t PropertyID, std::string_view LargeBlockCaption) const {
  if (PngOptions) return PngOptions->GetOption(PropertyID, LargeBlockCaption);
  // With no options object, reading creates none and answers with fixed defaults: -1 for the
  // background, date 0 for the time and an empty string for any other ID.
  if (PropertyID == pngOptBackground) return std::int32_t{-1};
  if (PropertyID == pngOptTime) return VariantDate{0};
  return std::string{};
}

}  // namespace velumor
