#pragma once
// The decompressed scanlines of a PNG as a stream: the IDAT data read chunk by chunk from where
// it lies (the caller's bytes or the file), inflated by zlib or by the decoder's own inflater.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <velumor/platform/types.h>

#include "decoders/internal/png_inflate.h"
#include "decoders/internal/png_pixels.h"

namespace velumor {
class cCDECL;
}

namespace velumor::png {

// Where one IDAT chunk's data starts in the PNG data, and its length.
struct IdatChunk {
  std::int64_t offset;
  std::uint32_t length;
};

// The IDAT data of every chunk in order, then optionally zeros, read from the PNG's bytes or
// from its file (where a short read gives zeros, as in the chunk walk).
class IdatReader : public InflateSource {
 public:
  IdatReader(const std::vector<IdatChunk>& chunks, std::span<const std::uint8_t> bytes);
  IdatReader(const std::vector<IdatChunk>& chunks, platform::HANDLE file);
  ~IdatReader() override;

  // Back to the first chunk; spareZeros zeros follow the data.
  void Rewind(std::uint64_t spareZeros);
  std::size_t Read(std::uint8_t* to, std::size_t room) override;
  // The next piece of data (without the zeros), in place where the source allows it; empty at
  // the end.
  std::span<const std::uint8_t> NextPiece();

 private:
  // Up to `most` bytes of the current chunk; a file is read into `into` (or the own buffer).
  std::span<const std::uint8_t> Take(std::size_t most, std::uint8_t* into);

  const std::vector<IdatChunk>& chunks_;
  std::span<const std::uint8_t> bytes_;
  platform::HANDLE file_ = 0;
  bool fromFile_ = false;
  std::size_t chunk_ = 0;
  std::uint32_t within_ = 0;  // bytes of the current chunk already delivered
  std::uint64_t spare_ = 0;
  std::int64_t filePosition_ = -1;
  std::unique_ptr<std::uint8_t[]> fileBuffer_;
};

// Decompressed scanlines in order, from one of the inflaters.
class Scanlines : public ScanlineSource {
 public:
  // Runs the stream to its end: true when it decoded whole and no longer than outputSize.
  virtual bool Finish() = 0;
};

// The own inflater over the data and its spare zeros (inputSize bytes in all).
std::unique_ptr<Scanlines> OwnInflater(IdatReader& input, std::uint64_t inputSize, std::size_t outputSize);
// zlib's inflate() over the data alone; it succeeds where uncompress() into outputSize bytes
// would. A zlib without the streaming exports gets the whole data through uncompress().
std::unique_ptr<Scanlines> ZlibInflater(cCDECL& zlib, IdatReader& input, std::uint64_t inputSize,
                                        std::size_t outputSize);

}  // namespace velumor::png
