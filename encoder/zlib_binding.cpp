/*
 * Binds a zlib library at run time and compresses through it, either in one call or as a stream.
 * LoadZlib must succeed first; until then compression fails and the CRC is 0. A DeflateStream
 * appends to the caller's vector, which it keeps larger than its contents while running, so the
 * vector's size is exact only after a successful Finish or the destructor.
 */
#include "encoder/internal/zlib_binding.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <velumor/decoders/modParsers.h>

namespace velumor::png_encode {
namespace {

constexpr std::int32_t kHasCompress2 = 32;
constexpr int kBestCompression = 9;
// The output grows by at least this much at a time, so deflate is called on whole blocks.
constexpr std::size_t kOutputStep = 64 * 1024;

}  // namespace

// The members change only once the library has loaded, so a failed attempt leaves an earlier
// binding in place.
bool ZlibBinding::LoadZlib() {
  std::string name;
  std::int32_t identity = kZlibNone;
  bool isCdecl = false;
  bool hasCompress2 = false;
  if (!FindZlib(name, identity, isCdecl, hasCompress2, false)) return false;
  // Every library here is called through function pointers, whatever the probe reports.
  auto caller = std::make_unique<cCDECL>();
  if (!caller->DllLoad(name)) return false;
  ZlibCaller = std::move(caller);
  // The flag for compress2 is added to the identity, and ZlibCompress tests it to choose its call.
  ZlibIdentity = identity + (hasCompress2 ? kHasCompress2 : 0);
  // Streaming needs all four functions. If one is absent the load still succeeds, with streams_
  // false.
  streams_ = std::ranges::all_of(std::initializer_list<const char*>{"deflateInit_", "deflateParams", "deflate", "deflateEnd"},
                                 [&](const char* export_) { return LibraryExports(name, export_); });
  return true;
}

// destinationLength is the buffer's capacity on entry and the compressed size on success. On
// failure it keeps its old value.
bool ZlibBinding::ZlibCompress(std::uint8_t* destination, std::size_t& destinationLength, const std::uint8_t* source,
                               std::size_t sourceLength) {
  if (!ZlibCaller) return false;
  unsigned long length = destinationLength;
  const auto status = static_cast<int>(
      (ZlibIdentity & kHasCompress2) != 0
          ? ZlibCaller->CallFunc("compress2", destination, &length, source, sourceLength, kBestCompression)
          : ZlibCaller->CallFunc("compress", destination, &length, source, sourceLength));
  if (status != Z_OK || length > destinationLength) return false;
  destinationLength = length;
  return true;
}

std::uint32_t ZlibBinding::CalcCRC(const std::uint8_t* data, std::size_t length) {
  if (!ZlibCaller) return 0;
  return static_cast<std::uint32_t>(ZlibCaller->CallFunc("crc32", 0, data, length));
}

// deflateInit2_ takes more arguments than a cCDECL call carries; deflateParams, before any
// input, sets the strategy to the same effect (window and memory level stay zlib's defaults).
DeflateStream::DeflateStream(cCDECL& zlib, int strategy, std::vector<std::uint8_t>& out)
    : zlib_(zlib), out_(out), used_(out.size()) {
  // zlib compares the version and structure size with its own and refuses a mismatch.
  if (static_cast<int>(zlib_.CallFunc("deflateInit_", &z_, kBestCompression, ZLIB_VERSION,
                                      static_cast<int>(sizeof z_))) != Z_OK) {
    return;
  }
  started_ = true;
  // deflateInit_ has already allocated state, so a failure here must release it. End also clears
  // started_, which makes later Write and Finish calls return false.
  if (static_cast<int>(zlib_.CallFunc("deflateParams", &z_, kBestCompression, strategy)) != Z_OK) End();
}

// An Error must not leave a destructor, as that would terminate the program. The resize then drops
// the unused tail of the vector.
DeflateStream::~DeflateStream() {
  try {
    End();
  } catch (const Error&) {
  }
  out_.resize(used_);
}

void DeflateStream::End() {
  if (!started_) return;
  // Cleared before the call, so deflateEnd runs at most once even if it throws or End is called
  // again by the destructor.
  started_ = false;
  zlib_.CallFunc("deflateEnd", &z_);
}

bool DeflateStream::Write(std::span<const std::uint8_t> piece) {
  // Nothing to feed: calling deflate without input could look like a stall to Run.
  if (piece.empty()) return started_;
  z_.next_in = const_cast<Bytef*>(piece.data());
  z_.avail_in = static_cast<uInt>(piece.size());
  return Run(Z_NO_FLUSH);
}

bool DeflateStream::Finish() {
  z_.next_in = nullptr;
  z_.avail_in = 0;
  return Run(Z_FINISH);
}

bool DeflateStream::Run(int flush) {
  if (!started_) return false;
  for (;;) {
    // Grows when less than 32 KB is free, by 64 KB or half of what is used, whichever is larger:
    // 200,000 used bytes add 100,000. The resize may move the buffer, so next_out is set again
    // afterwards.
    if (out_.size() - used_ < kOutputStep / 2) out_.resize(used_ + std::max(kOutputStep, used_ / 2));
    // Capped at 1 GB because avail_out is narrower than std::size_t on 64-bit platforms.
    const std::size_t room = std::min<std::size_t>(out_.size() - used_, 1u << 30);
    z_.next_out = out_.data() + used_;
    z_.avail_out = static_cast<uInt>(room);
    const uInt before = z_.avail_in;
    const auto status = static_cast<int>(zlib_.CallFunc("deflate", &z_, flush));
    used_ += room - z_.avail_out;
    if (z_.avail_in == before && z_.avail_out == room && status != Z_STREAM_END) return false;  // no progress
    if (flush == Z_FINISH && status == Z_STREAM_END) {
      out_.resize(used_);
      return true;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) return false;
    if (flush != Z_FINISH && z_.avail_in == 0 && z_.avail_out > 0) return true;
  }
}

std::size_t CompressionCapacity(std::size_t n) {
  // One percent plus 12 bytes of headroom: 1000 gives 1022, and 0 gives 12.
  return static_cast<std::size_t>(std::nearbyint(static_cast<double>(n) + static_cast<double>(n) * 0.01 + 12.0));
}

}  // namespace velumor::png_encode
