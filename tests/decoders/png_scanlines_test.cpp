#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include <velumor/platform/cCDECL.h>
#include "decoders/internal/png_scanlines.h"

namespace velumor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// zlib's stream over IDAT data in pieces of every size, the trailer split over several of them:
// the data comes out whole, and the stream ends well exactly when the Adler-32 trailer is right
// (a wrong byte anywhere in it fails the stream, as uncompress() would).
TEST(PngScanlines, ZlibStreamChecksTheAdlerTrailerWhereverTheChunksSplitIt) {
  std::mt19937 random(19);
  // Lengths around the sum's block size and its sixteen-byte steps, and a long one.
  for (const std::size_t length : {std::size_t{0}, std::size_t{15}, std::size_t{5537}, std::size_t{200003}}) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i / 97 * 31 + random() % 6 * 40);
    uLongf packedLength = compressBound(length);
    Bytes packed(packedLength);
    ASSERT_EQ(compress2(packed.data(), &packedLength, data.data(), length, 6), Z_OK);
    packed.resize(packedLength);
    for (const int damaged : {-1, 0, 1, 2, 3}) {  // which trailer byte is wrong, counted from the end
      Bytes stream = packed;
      if (damaged >= 0) stream[stream.size() - 1 - static_cast<std::size_t>(damaged)] ^= 0x10;
      for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        // Chunks of `piece` bytes with 12 bytes of other data between them.
        Bytes file;
        std::vector<png::IdatChunk> chunks;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
          file.insert(file.end(), 12, 0xEE);
          const std::size_t n = std::min(piece, stream.size() - at);
          chunks.push_back({static_cast<std::int64_t>(file.size()), static_cast<std::uint32_t>(n)});
          file.insert(file.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        cCDECL zlib;
        ASSERT_TRUE(zlib.DllLoad("zlib1.dll"));
        png::IdatReader reader(chunks, file);
        reader.Rewind(0);
        const auto scanlines = png::ZlibInflater(zlib, reader, stream.size(), length);
        Bytes out(length);
        EXPECT_EQ(scanlines->Read(out.data(), length), length);
        EXPECT_EQ(out, data);
        EXPECT_EQ(scanlines->Finish(), damaged < 0)
            << length << " bytes, trailer byte " << damaged << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace velumor
