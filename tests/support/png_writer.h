#pragma once
// Builds PNG data for tests: chosen chunks (with correct, wrong or zero CRCs and any length
// field), scanlines filtered with chosen filter types, zlib streams from zlib itself or made of
// stored blocks, and a raw deflate bit writer for hand-made blocks.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumor::testing {

using Bytes = std::vector<std::uint8_t>;

void AppendBigEndian32(Bytes& out, std::uint32_t value);
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Channels per pixel of a colour type (0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA).
int ChannelsOf(int colourType);

// An image as samples: Width x Height pixels, ChannelsOf(colourType) samples each, row-major
// from the top; each sample holds bitDepth bits (palette indices for colour type 3).
struct PngImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitDepth = 8;
  int colourType = 6;
  int interlace = 0;
  std::vector<std::uint16_t> samples;

  std::uint16_t Sample(std::int32_t x, std::int32_t y, int channel) const {
    return samples[(static_cast<std::size_t>(y) * width + x) * ChannelsOf(colourType) + channel];
  }
};

// The seven interlace passes: start row, start column, row step, column step.
struct Adam7Pass {
  int startRow, startColumn, rowStep, columnStep;
};
inline constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                        {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// Chooses the filter type (0-4, or any byte to test bad ones) of row `row` of pass `pass`
// (1-7 for interlaced images, 0 for the single pass of a plain one).
using FilterChooser = std::function<std::uint8_t(int pass, std::int32_t row)>;
FilterChooser SameFilter(std::uint8_t type);
// Cycles through 0, 1, 2, 3, 4 row by row.
FilterChooser EveryFilter();

// Packs and filters the image's scanlines, each led by its filter byte; interlaced images as the
// seven reduced images one after another (empty passes contribute nothing).
Bytes FilteredScanlines(const PngImage& image, const FilterChooser& filters);

// zlib's own compression (level 0-9, any strategy).
Bytes ZlibCompress(std::span<const std::uint8_t> raw, int level = 9, int strategy = 0);
// A zlib stream of stored blocks of at most blockSize bytes each, with a correct Adler-32.
Bytes ZlibStored(std::span<const std::uint8_t> raw, std::size_t blockSize = 65535);
std::uint32_t Adler32(std::span<const std::uint8_t> bytes);

// Least-significant-bit-first bit writer for hand-made deflate data.
class DeflateBits {
 public:
  void Put(std::uint32_t value, int count);
  // Huffman codes are sent most significant bit first.
  void PutCode(std::uint32_t code, int length);
  void AlignToByte();
  void PutByte(std::uint8_t byte);
  Bytes Take();  // pads the last byte with zeros

 private:
  Bytes bytes_;
  std::uint32_t pending_ = 0;
  int pendingBits_ = 0;
};
// Wraps raw deflate data as a zlib stream: header 78 9C, data, Adler-32 of `decoded`.
Bytes ZlibWrap(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> decoded);

// Chunk by chunk PNG data.
class PngWriter {
 public:
  PngWriter& Signature();
  PngWriter& Raw(std::span<const std::uint8_t> bytes);
  // A chunk with its correct CRC, or with the CRC given; lengthField replaces the stored length.
  PngWriter& Chunk(std::string_view type, std::span<const std::uint8_t> data,
                   std::optional<std::uint32_t> crc = std::nullopt,
                   std::optional<std::uint32_t> lengthField = std::nullopt);
  PngWriter& IHDR(std::int32_t width, std::int32_t height, int bitDepth, int colourType, int interlace = 0,
                  int compression = 0, int filter = 0, std::optional<std::uint32_t> crc = std::nullopt);
  PngWriter& IEND();
  // The data split over IDAT chunks of at most chunkSize bytes.
  PngWriter& IDATs(std::span<const std::uint8_t> zlibData, std::size_t chunkSize = 1u << 30);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Signature, IHDR, optional PLTE and tRNS, the image's scanlines (EveryFilter unless given)
// compressed by zlib at level 9, in one IDAT, and IEND.
struct PngOptions {
  std::optional<Bytes> palette;  // RGB triples
  std::optional<Bytes> transparency;
  std::optional<FilterChooser> filters;
  int level = 9;
};
Bytes EncodePng(const PngImage& image, const PngOptions& options = {});

}  // namespace velumor::testing
