/*
 * Takes PNG data apart for assertions and builds the images to encode. ReadChunks checks the
 * framing, and the helpers that look at chunk types, the header or the rows each parse the data
 * again through it. LibpngPremultiplied decodes independently of that path into a bottom-up block
 * that can be compared with PixelBlock, while PngcheckAccepts hands the data to an external
 * program.
 */
#include "tests/support/png_readback.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "tests/support/temp_dir.h"

namespace velumor::testing {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  // Widening before the shift keeps a high first byte out of the sign bit of int. Bytes 00 00 01
  // 02 give 258.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::vector<PngChunk> ReadChunks(const Bytes& png) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<PngChunk> chunks;
  if (png.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  std::size_t at = 8;
  while (at < png.size()) {
    // The smallest chunk takes 12 bytes: length, type and CRC of 4 each, with no data.
    if (png.size() - at < 12) {
      ADD_FAILURE() << "chunk header cut off at " << at;
      return chunks;
    }
    const std::uint32_t length = BigEndian32(png.data() + at);
    // The check above keeps this subtraction from wrapping, and a huge length field is compared
    // without being added to an offset.
    if (png.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk data cut off at " << at;
      return chunks;
    }
    const std::uint8_t* type = png.data() + at + 4;
    // The CRC covers the type and the data but not the length field.
    const auto crc = static_cast<std::uint32_t>(::crc32(0, type, length + 4));
    // A wrong CRC is reported but the chunk is kept and the walk goes on, whereas broken framing
    // ends it with the chunks found so far.
    EXPECT_EQ(BigEndian32(type + 4 + length), crc) << "CRC of chunk at " << at;
    chunks.push_back({std::string(type, type + 4), Bytes(type + 4, type + 4 + length)});
    // A 13-byte IHDR at offset 8 puts the next chunk at 8 + 12 + 13 = 33.
    at += 12 + length;
  }
  return chunks;
}

std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  for (const PngChunk& chunk : ReadChunks(png)) types.push_back(chunk.type);
  return types;
}

// Returns the first match, or null. The pointer refers into `chunks`, so that vector must outlive
// it and stay unmodified.
const PngChunk* FindChunk(const std::vector<PngChunk>& chunks, const std::string& type) {
  for (const PngChunk& chunk : chunks) {
    if (chunk.type == type) return &chunk;
  }
  return nullptr;
}

int ColourTypeOf(const Bytes& png) {
  const auto chunks = ReadChunks(png);
  const PngChunk* header = FindChunk(chunks, "IHDR");
  // Width and height take bytes 0-7 and the bit depth byte 8, which leaves the colour type at 9.
  return header != nullptr && header->data.size() == 13 ? header->data[9] : -1;
}

// Expects 8-bit samples, no interlacing and all image data in one IDAT, since only the first IDAT
// is inflated.
Bytes FilteredRows(const Bytes& png) {
  const auto chunks = ReadChunks(png);
  const PngChunk* header = FindChunk(chunks, "IHDR");
  const PngChunk* data = FindChunk(chunks, "IDAT");
  if (header == nullptr || data == nullptr) return {};
  const std::uint32_t width = BigEndian32(header->data.data());
  const std::uint32_t height = BigEndian32(header->data.data() + 4);
  // Indexed by colour type; 1 and 5 are not PNG colour types.
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  // The extra byte per row is the filter type: 3x2 RGBA needs 2 * (3 * 4 + 1) = 26 bytes.
  Bytes rows(static_cast<std::size_t>(height) * (width * kChannels[header->data[9]] + 1));
  uLongf length = rows.size();
  // `length` goes in as the capacity and comes out as the bytes written, so data that is too short
  // fails the size comparison and data that is too long fails in uncompress.
  if (::uncompress(rows.data(), &length, data->data.data(), data->data.size()) != Z_OK || length != rows.size()) {
    ADD_FAILURE() << "IDAT does not inflate to the image's rows";
    return {};
  }
  return rows;
}

Bytes FilterTypes(const Bytes& png) {
  const auto chunks = ReadChunks(png);
  const PngChunk* header = FindChunk(chunks, "IHDR");
  const Bytes rows = FilteredRows(png);
  // An image of height 0 has no rows and returns here, before the division by rowCount.
  if (header == nullptr || rows.empty()) return {};
  const std::size_t rowCount = BigEndian32(header->data.data() + 4);
  const std::size_t stride = rows.size() / rowCount;
  Bytes types;
  for (std::size_t r = 0; r < rowCount; ++r) types.push_back(rows[r * stride]);
  return types;
}

std::unique_ptr<c32bppDIB> MakeImage(int width, int height, const std::vector<Bgra>& pixels, bool alpha) {
  auto image = std::make_unique<c32bppDIB>();
  if (!image->InitializeDIB(width, height)) ADD_FAILURE() << "no image of " << width << "x" << height;
  if (pixels.size() != static_cast<std::size_t>(width) * height) ADD_FAILURE() << "pixel count";
  if (alpha) {
    FillImage(*image, [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; });
    return image;
  }
  // The opaque route overwrites the fourth byte with 255, so any alpha in `pixels` is ignored.
  Bytes rows;
  for (const Bgra& p : pixels) rows.insert(rows.end(), {p[0], p[1], p[2], 255});
  image->SetDIBbits(rows, true, true, false, false);
  EXPECT_FALSE(image->Alpha());
  return image;
}

Bytes PixelBlock(const c32bppDIB& image) {
  return Bytes(image.BitsPointer(), image.BitsPointer() + static_cast<std::size_t>(image.scanWidth()) * image.Height());
}

// The output parameters are written only after both libpng steps succeed; on false they keep their
// old values.
bool LibpngPremultiplied(const Bytes& png, int& width, int& height, Bytes& block) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&reader, png.data(), png.size()) == 0) return false;
  // Must be set between the two read calls: PNG_IMAGE_SIZE and the conversion both depend on it.
  reader.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(reader));
  if (png_image_finish_read(&reader, nullptr, rgba.data(), 0, nullptr) == 0) return false;
  width = static_cast<int>(reader.width);
  height = static_cast<int>(reader.height);
  block.assign(rgba.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* s = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      std::uint8_t* d = block.data() + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
      const unsigned a = s[3];
      // Swaps red and blue while premultiplying, and the division truncates: 200 at alpha 128
      // gives 25600 / 255 = 100.
      d[0] = static_cast<std::uint8_t>(s[2] * a / 255);
      d[1] = static_cast<std::uint8_t>(s[1] * a / 255);
      d[2] = static_cast<std::uint8_t>(s[0] * a / 255);
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
  return true;
}

// `report` receives the output on success too. The folder lives until the return, so the file
// exists while pngcheck reads it.
bool PngcheckAccepts(const Bytes& png, std::string& report) {
  TempDir folder;
  const std::string file = folder.File("checked.png");
  WriteAll(file, png);
  const std::string command = "pngcheck -v '" + file + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    report = "pngcheck could not be started";
    return false;
  }
  report.clear();
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
  // Zero means the command exited normally with status 0; a missing pngcheck makes the shell exit
  // non-zero, so that also returns false.
  return ::pclose(pipe) == 0;
}

}  // namespace velumor::testing
