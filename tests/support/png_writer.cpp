/*
 * Builds PNG data from samples, well-formed or deliberately damaged. EncodePng shows the full
 * path: FilteredScanlines packs and filters the rows, ZlibCompress deflates them, and PngWriter
 * frames the result as chunks. Tests can swap a stage, using ZlibStored or DeflateBits with
 * ZlibWrap for the stream, or overriding a chunk's CRC and length. PngWriter appends in call order
 * without checking it, so callers are responsible for a valid sequence.
 */
#include "tests/support/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace velumor::testing {

void AppendBigEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Passing an earlier result as `crc` continues it: Crc32(b, Crc32(a)) is the CRC of a followed by
// b.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::adler32(1, bytes.data(), static_cast<uInt>(bytes.size())));
}

int ChannelsOf(int colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    // Grey and palette have one channel, and invalid types are treated alike so that bad headers
    // can still get scanlines.
    default: return 1;
  }
}

FilterChooser SameFilter(std::uint8_t type) {
  return [type](int, std::int32_t) { return type; };
}

FilterChooser EveryFilter() {
  // Adding the pass shifts the cycle: pass 3 starts with filter 3 and reaches filter 0 at its row
  // 2.
  return [](int pass, std::int32_t row) { return static_cast<std::uint8_t>((row + pass) % 5); };
}

namespace {

// Bits per pixel and the filter unit (bytes per complete pixel, at least 1).
int BitsPerPixel(const PngImage& image) { return ChannelsOf(image.colourType) * image.bitDepth; }
// Pixels under 8 bits would give 0, making a byte its own left neighbour in AppendFiltered; 16-bit
// RGB gives 6.
std::size_t FilterUnit(const PngImage& image) { return std::max(1, BitsPerPixel(image) / 8); }

// Packs one row, or just the columns of it that belong to an interlace pass.
Bytes PackRow(const PngImage& image, std::int32_t y, int startColumn, int columnStep) {
  const int channels = ChannelsOf(image.colourType);
  Bytes row;
  std::uint32_t acc = 0;
  int accBits = 0;
  for (std::int32_t x = startColumn; x < image.width; x += columnStep) {
    for (int c = 0; c < channels; ++c) {
      const std::uint16_t sample = image.Sample(x, y, c);
      if (image.bitDepth == 16) {
        row.push_back(static_cast<std::uint8_t>(sample >> 8));
        row.push_back(static_cast<std::uint8_t>(sample));
        continue;
      }
      // Samples fill a byte from the high bits down, and the mask drops bits beyond the depth. At
      // depth 2, samples 1, 2, 3, 0 become 0x6C. Depths 1, 2, 4 and 8 divide 8, so accBits lands
      // exactly on 8.
      acc = (acc << image.bitDepth) | (sample & ((1u << image.bitDepth) - 1));
      accBits += image.bitDepth;
      if (accBits == 8) {
        row.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        accBits = 0;
      }
    }
  }
  // Left-aligns a partial last byte: three 1-bit samples 1, 0, 1 become 0xA0.
  if (accBits > 0) row.push_back(static_cast<std::uint8_t>(acc << (8 - accBits)));
  return row;
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 15 the estimate is 15, so c is chosen.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// `row` and `previous` are both unfiltered bytes. An empty `previous` marks the first row, whose
// upper neighbours count as 0.
void AppendFiltered(Bytes& out, const Bytes& row, const Bytes& previous, std::uint8_t type, std::size_t unit) {
  out.push_back(type);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= unit ? row[i - unit] : 0;
    const int b = previous.empty() ? 0 : previous[i];
    const int c = (i >= unit && !previous.empty()) ? previous[i - unit] : 0;
    int predictor = 0;
    switch (type) {
      case 1: predictor = a; break;
      case 2: predictor = b; break;
      case 3: predictor = (a + b) / 2; break;
      case 4: predictor = Paeth(a, b, c); break;
      default: break;  // 0, and unknown types, carry the bytes as they are
    }
    // The difference wraps modulo 256, as decoders expect: 5 - 10 is stored as 251.
    out.push_back(static_cast<std::uint8_t>(row[i] - predictor));
  }
}

void AppendPass(Bytes& out, const PngImage& image, int pass, const Adam7Pass& geometry, const FilterChooser& filters) {
  // Without this, a pass with no columns would still emit a filter byte per row. At width 4, pass
  // 2 starts at column 4 and is skipped.
  if (geometry.startColumn >= image.width) return;
  // Starts empty for each pass, because a pass is filtered as an image of its own.
  Bytes previous;
  std::int32_t passRow = 0;
  for (std::int32_t y = geometry.startRow; y < image.height; y += geometry.rowStep, ++passRow) {
    Bytes row = PackRow(image, y, geometry.startColumn, geometry.columnStep);
    AppendFiltered(out, row, previous, filters(pass, passRow), FilterUnit(image));
    // Moved only after filtering, so the next row is predicted from the unfiltered bytes.
    previous = std::move(row);
  }
}

}  // namespace

Bytes FilteredScanlines(const PngImage& image, const FilterChooser& filters) {
  Bytes out;
  if (image.interlace == 1) {
    for (int p = 0; p < 7; ++p) AppendPass(out, image, p + 1, kAdam7[p], filters);
  } else {
    // Start 0 and step 1 visit each pixel once. Any interlace value other than 1 ends up here.
    AppendPass(out, image, 0, {0, 0, 1, 1}, filters);
  }
  return out;
}

Bytes ZlibCompress(std::span<const std::uint8_t> raw, int level, int strategy) {
  z_stream stream{};
  // Window bits of 15, being positive, ask for a zlib header and Adler-32 trailer instead of raw
  // deflate.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&stream, raw.size()) + 16);
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized from deflateBound so that a single call can finish the stream.
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked after deflateEnd, so the stream state is released before the throw.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// blockSize must be 1 to 65535: the length field has 16 bits, and 0 would never advance through
// non-empty input.
Bytes ZlibStored(std::span<const std::uint8_t> raw, std::size_t blockSize) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  // Runs at least once, so empty input still gets the final block a stream needs.
  do {
    const std::size_t n = std::min(blockSize, raw.size() - at);
    const bool last = at + n == raw.size();
    // Bit 0 marks the last block and the zero type bits mean stored; the rest of the byte is
    // padding.
    out.push_back(last ? 1 : 0);
    // The length is little-endian, followed by its complement: 5 is written as 05 00 FA FF.
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  AppendBigEndian32(out, Adler32(raw));
  return out;
}

// Bits collect from the low end of pending_, which is flushed at 8. Put(1, 1) then Put(1, 2)
// leaves the value 3 in three pending bits. `count` must not exceed 32.
void DeflateBits::Put(std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    pending_ |= ((value >> i) & 1u) << pendingBits_;
    if (++pendingBits_ == 8) {
      bytes_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ = 0;
      pendingBits_ = 0;
    }
  }
}

// Sends single bits from the top, since Put alone would reverse the code: 110 goes out as 1, 1, 0.
void DeflateBits::PutCode(std::uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
}

void DeflateBits::AlignToByte() {
  if (pendingBits_ > 0) Put(0, 8 - pendingBits_);
}

// Lands on a byte boundary only if the writer is already aligned, so call AlignToByte first for
// stored data.
void DeflateBits::PutByte(std::uint8_t byte) { Put(byte, 8); }

// Moves the bytes out, leaving the writer empty.
Bytes DeflateBits::Take() {
  AlignToByte();
  return std::move(bytes_);
}

// `decoded` must be what `deflate` expands to, or the checksum will not match.
Bytes ZlibWrap(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> decoded) {
  Bytes out = {0x78, 0x9C};
  out.insert(out.end(), deflate.begin(), deflate.end());
  AppendBigEndian32(out, Adler32(decoded));
  return out;
}

PngWriter& PngWriter::Signature() {
  static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return Raw(kSignature);
}

PngWriter& PngWriter::Raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Overriding the length changes only that field; the data written and the default CRC still cover
// all of `data`. A well-formed chunk needs a four-character type.
PngWriter& PngWriter::Chunk(std::string_view type, std::span<const std::uint8_t> data, std::optional<std::uint32_t> crc,
                            std::optional<std::uint32_t> lengthField) {
  AppendBigEndian32(bytes_, lengthField.value_or(static_cast<std::uint32_t>(data.size())));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  bytes_.insert(bytes_.end(), typed.begin(), typed.end());
  AppendBigEndian32(bytes_, crc.value_or(Crc32(typed)));
  return *this;
}

PngWriter& PngWriter::IHDR(std::int32_t width, std::int32_t height, int bitDepth, int colourType, int interlace,
                           int compression, int filter, std::optional<std::uint32_t> crc) {
  Bytes data;
  AppendBigEndian32(data, static_cast<std::uint32_t>(width));
  AppendBigEndian32(data, static_cast<std::uint32_t>(height));
  // The header stores interlace last, unlike the parameter order.
  for (int v : {bitDepth, colourType, compression, filter, interlace}) data.push_back(static_cast<std::uint8_t>(v));
  return Chunk("IHDR", data, crc);
}

PngWriter& PngWriter::IEND() { return Chunk("IEND", {}); }

PngWriter& PngWriter::IDATs(std::span<const std::uint8_t> zlibData, std::size_t chunkSize) {
  std::size_t at = 0;
  // Empty data still produces one empty IDAT. Ten bytes with chunkSize 4 split into 4, 4 and 2;
  // chunkSize must not be 0 when there is data.
  do {
    const std::size_t n = std::min(chunkSize, zlibData.size() - at);
    Chunk("IDAT", zlibData.subspan(at, n));
    at += n;
  } while (at < zlibData.size());
  return *this;
}

Bytes EncodePng(const PngImage& image, const PngOptions& options) {
  PngWriter png;
  png.Signature().IHDR(image.width, image.height, image.bitDepth, image.colourType, image.interlace);
  // PNG requires PLTE before tRNS and both before IDAT. Neither is checked against the colour
  // type.
  if (options.palette) png.Chunk("PLTE", *options.palette);
  if (options.transparency) png.Chunk("tRNS", *options.transparency);
  const Bytes raw = FilteredScanlines(image, options.filters ? *options.filters : EveryFilter());
  png.IDATs(ZlibCompress(raw, options.level));
  png.IEND();
  return png.bytes();
}

}  // namespace velumor::testing
