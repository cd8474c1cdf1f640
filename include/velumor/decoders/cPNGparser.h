#pragma once
// The PNG decoder: PNG data from a byte array or an open file into an image object's
// premultiplied pixels, with zlib when present and the decoder's own inflater otherwise.
#include <cstdint>
#include <string_view>
#include <vector>

#include <velumor/platform/types.h>

namespace velumor {

class c32bppDIB;

// Why the last load gave no image (a recognised PNG still returns true without one).
enum class PngFailure {
  Ok,
  NotPNG,                // the signature did not match
  StreamOutOfRange,      // streamOffset / streamLength outside the array
  ChunkBeyondData,       // a chunk's length runs past the end of the data
  BadChunkLength,        // a length with its top bit set
  BadIHDR,
  TooLarge,              // Width x Height x 32 beyond 2^31 - 1 (FitsPixelBitLimit)
  BadPLTE,
  IdatChecksum,
  NoImageData,           // no IDAT data
  BadImageSize,          // no IHDR, or a scanline size beyond 32 bits
  RowsTooLarge,          // the row buffers would outgrow the working-memory limit
  Decompression,
  NoPixelBlock,          // the image object could not create the pixels
  BadFilter,             // an unknown filter type in an interlaced image
  BadPixels,             // a palette index or transparency entry that does not exist, or an
                         // unsupported depth for true colour
};

class cPNGparser {
 public:
  // Stream[streamOffset ... streamOffset + streamLength - 1] is the PNG data. True when it is a
  // PNG (or the graphics bridge loaded it); whether an image came out shows on dibClass.
  // A chunk header cut off by the end of the data raises a subscript-out-of-range error, a
  // chunk length that overflows the running offset raises an overflow error.
  bool LoadStream(const std::vector<std::uint8_t>& Stream, c32bppDIB& dibClass, std::int32_t streamOffset,
                  std::int32_t streamLength, std::uint32_t GlobalToken = 0);
  // The same for a file open for reading (its position moves); Filename is for the bridge.
  bool LoadFile(platform::HANDLE FileHandle, std::string_view Filename, c32bppDIB& dibClass,
                std::uint32_t GlobalToken = 0);

  PngFailure LastFailure() const { return lastFailure_; }
  // The size the last load's header declared (0 x 0 when it was not read), for messages about it.
  std::uint32_t DeclaredWidth() const { return declaredWidth_; }
  std::uint32_t DeclaredHeight() const { return declaredHeight_; }

 private:
  struct Load;
  // The one place that records a finished decode on the image object.
  static void MarkDecoded(c32bppDIB& dibClass, bool alpha);
  // A decoded picture takes the place of the one the target held.
  static void ReplaceImage(c32bppDIB& target, c32bppDIB& decoded);
  bool Run(Load& load);
  PngFailure lastFailure_ = PngFailure::Ok;
  std::uint32_t declaredWidth_ = 0, declaredHeight_ = 0;
};

}  // namespace velumor
