#pragma once
// From decompressed scanlines to premultiplied B, G, R, A pixels: layout and sizes, the five
// filters, Adam7 placement and the converters for every colour type and bit depth.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velumor::png {

// Rows of passes 1-7 (Adam7) and of pass 8, the whole image of a non-interlaced file.
struct PassGeometry {
  int startRow, startColumn, rowStep, columnStep;
};
inline constexpr PassGeometry kPassTable[8] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                               {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}, {0, 0, 1, 1}};
const PassGeometry& Pass(int pass);  // pass 1 ... 8

struct PixelLayout {
  int bitsPerPixel;
  int filterUnit;  // bytes per complete pixel; 0 for true colour below 8 bits
};
PixelLayout GetPixelLayout(int colourType, int bitDepth);
std::int64_t RowBytes(std::int64_t pixels, int bitsPerPixel);
std::int32_t PassColumns(std::int32_t width, int pass);
std::int32_t PassRows(std::int32_t height, int pass);
// Bytes of decompressed data the image needs, filter bytes included; 0 when it overflows 32 bits.
std::int32_t ComputeExpectedSize(std::int32_t width, std::int32_t height, int colourType, int bitDepth, int interlace);

std::uint8_t PaethPredictor(int left, int above, int upperLeft);
// Undoes filter `type` (1-4) on one row of `length` bytes; above is nullptr for the first row of
// a pass. unit is the filter unit (at least 1).
void UnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                 std::size_t unit);
// Undoes the Average filter on four consecutive rows `stride` bytes apart (each followed by at
// least one more byte), of `length` bytes of three- or four-byte pixels (at least four
// pixels), with `above` the row before the first.
void AverageFourRows(std::uint8_t* first, std::size_t stride, const std::uint8_t* above, std::size_t length,
                     std::size_t unit);
// The same a byte at a time: what the vector forms must match.
void UnfilterRowScalar(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                       std::size_t unit);
// Whether the filters and the converters take their plain paths; only tests turn them on.
bool ScalarPathsOnly();
namespace testing {
void UseScalarPaths(bool on);
}  // namespace testing

// What the converters need to know about the image.
struct ImageFormat {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::int32_t transparentKey = -1;  // -1: no tRNS; see the tRNS reader for its meanings
  std::span<const std::uint8_t> palette;
  std::span<const std::uint8_t> transparency;
};

// For colour types 0 and 3 without a palette: the grey ramp, or black (white entry 1 at depth 1).
void BuildDefaultPalette(const ImageFormat& format, std::vector<std::uint8_t>& palette);

enum class PixelFailure { None, BadFilter, BadPaletteIndex, BadTransparency, UnsupportedLayout };

// Decompressed scanlines as the decoder reads them, in order.
class ScanlineSource {
 public:
  virtual ~ScanlineSource() = default;
  // The next n bytes into `to`; fewer only once the stream has ended or failed.
  virtual std::size_t Read(std::uint8_t* to, std::size_t n) = 0;
  // The stream already failed.
  virtual bool Failed() const = 0;
};

// The row buffer of a decode: a batch of stored rows, filter bytes included, after the row
// above them; at least two of the longest rows of any pass. This is all the memory a decode
// needs beside the pixel block.
std::int64_t DecodeWorkBytes(const ImageFormat& format);

struct DecodeOutcome {
  bool streamFailed = false;  // the scanlines stopped short because the stream failed
  PixelFailure pixels = PixelFailure::None;
  std::int32_t rowsTouched = 0;  // image rows 0 ... rowsTouched - 1 may hold written pixels
};

// Reads every pass (passes 1 to 7 of an interlaced image, else the whole image as one), a row at
// a time, unfilters it against the row above and writes its pixels straight into the bottom-up
// pixel block (width x 4 bytes a row), which must start all zero. Rows the stream does not reach
// count as zeros. Stops at the first failure; the rest of the stream is left unread.
DecodeOutcome DecodeImage(const ImageFormat& format, ScanlineSource& scanlines, std::uint8_t* pixels);

}  // namespace velumor::png
