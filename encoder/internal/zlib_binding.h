#pragma once
// The encoder's hold on zlib for one save: found at run time, called through cCDECL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <zlib.h>

#include <velumor/platform/cCDECL.h>

namespace velumor::png_encode {

class ZlibBinding {
 public:
  // False when no usable zlib is present; nothing may be written then.
  bool LoadZlib();
  // compress2 at level 9 when the library has it, else compress at zlib's default level. On
  // entry destinationLength is the room, on return the compressed size. True for Z_OK only.
  bool ZlibCompress(std::uint8_t* destination, std::size_t& destinationLength, const std::uint8_t* source,
                    std::size_t sourceLength);
  // The CRC-32 of the bytes, as a number (the chunk writer stores it big-endian).
  std::uint32_t CalcCRC(const std::uint8_t* data, std::size_t length);

  // True when the library also compresses a stream fed piece by piece (deflateInit_,
  // deflateParams, deflate and deflateEnd), which lets a strategy be chosen and the input be
  // made as it is consumed.
  bool Streams() const { return streams_; }
  cCDECL& Caller() { return *ZlibCaller; }

 private:
  std::int32_t ZlibIdentity = 0;  // FindZlib's identity, plus 32 when compress2 is exported
  std::unique_ptr<cCDECL> ZlibCaller;
  bool streams_ = false;
};

// One zlib stream at level 9 whose output is appended to `out` as it comes; `out` may be
// appended to before and after the stream, but not while it runs.
class DeflateStream {
 public:
  DeflateStream(cCDECL& zlib, int strategy, std::vector<std::uint8_t>& out);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  bool Started() const { return started_; }
  bool Write(std::span<const std::uint8_t> piece);
  // Ends the stream; `out` then ends with its last byte.
  bool Finish();

 private:
  bool Run(int flush);
  void End();

  cCDECL& zlib_;
  std::vector<std::uint8_t>& out_;
  std::size_t used_;
  z_stream z_{};
  bool started_ = false;
};

// Room for a one-shot compression of n bytes: n + 1 % + 12, halves to even.
std::size_t CompressionCapacity(std::size_t n);

}  // namespace velumor::png_encode
