#include "decoders/internal/png_scanlines.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <velumor/platform/cCDECL.h>
#include <velumor/platform/error.h>
#include <velumor/platform/files.h>

namespace velumor::png {
namespace {

constexpr std::size_t kFileBuffer = 64 * 1024;

class OwnScanlines : public Scanlines {
 public:
  OwnScanlines(IdatReader& input, std::uint64_t inputSize, std::size_t outputSize)
      : stream_(input, inputSize, outputSize) {}
  std::size_t Read(std::uint8_t* to, std::size_t n) override { return stream_.Read(to, n); }
  bool Failed() const override { return stream_.Ended() && stream_.Status() != InflateStatus::Ok; }
  bool Finish() override { return stream_.Finish() == InflateStatus::Ok; }

 private:
  InflateStream stream_;
};

// Scanlines already decompressed whole, or none when that failed.
class WholeScanlines : public Scanlines {
 public:
  explicit WholeScanlines(std::vector<std::uint8_t> data, bool failed) : data_(std::move(data)), failed_(failed) {}
  std::size_t Read(std::uint8_t* to, std::size_t n) override {
    if (failed_) return 0;
    const std::size_t k = std::min(n, data_.size() - at_);
    std::memcpy(to, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  bool Failed() const override { return failed_; }
  bool Finish() override { return !failed_; }

 private:
  std::vector<std::uint8_t> data_;
  bool failed_;
  std::size_t at_ = 0;
};

// inflate() called the way uncompress() calls it, with the output handed out as it comes and
// the input fed a chunk at a time. A raised call error counts as a failed stream.
class ZlibScanlines : public Scanlines {
 public:
  ZlibScanlines(cCDECL& zlib, IdatReader& input, std::size_t outputSize)
      : zlib_(zlib), input_(input), left_(outputSize) {}
  ~ZlibScanlines() override {
    if (!started_) return;
    try {
      zlib_.CallFunc("inflateEnd", &z_);
    } catch (const Error&) {
    }
  }

  // False when this zlib cannot stream.
  bool Start() {
    try {
      started_ = static_cast<int>(zlib_.CallFunc("inflateInit_", &z_, ZLIB_VERSION, static_cast<int>(sizeof z_))) == Z_OK;
    } catch (const Error&) {
      started_ = false;
    }
    return started_;
  }

  std::size_t Read(std::uint8_t* to, std::size_t n) override {
    n = std::min(n, left_);
    z_.next_out = to;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0 && Step()) {
    }
    const std::size_t got = n - z_.avail_out;
    left_ -= got;
    return got;
  }
  bool Failed() const override { return failed_; }
  bool Finish() override {
    // With the output full, what is left may only be the end of the stream.
    std::uint8_t none = 0;
    z_.next_out = &none;
    z_.avail_out = 0;
    while (Step()) {
    }
    return ended_ && !failed_;
  }

 private:
  // One call of inflate(); false once the stream ended or failed.
  bool Step() {
    if (ended_ || failed_) return false;
    if (z_.avail_in == 0) {
      const std::span<const std::uint8_t> piece = input_.NextPiece();
      z_.next_in = const_cast<Bytef*>(piece.data());
      z_.avail_in = static_cast<uInt>(piece.size());
    }
    int status = Z_STREAM_ERROR;
    try {
      status = static_cast<int>(zlib_.CallFunc("inflate", &z_, Z_NO_FLUSH));
    } catch (const Error&) {
    }
    if (status == Z_STREAM_END) ended_ = true;
    else if (status != Z_OK) failed_ = true;
    return status == Z_OK;
  }

  cCDECL& zlib_;
  IdatReader& input_;
  std::size_t left_;
  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// For a zlib without inflate(): the whole data through uncompress(), as one call.
std::unique_ptr<Scanlines> Uncompress(cCDECL& zlib, IdatReader& input, std::uint64_t inputSize, std::size_t outputSize) {
  std::vector<std::uint8_t> compressed(static_cast<std::size_t>(inputSize));
  input.Read(compressed.data(), compressed.size());
  std::vector<std::uint8_t> scanlines(outputSize, 0);
  unsigned long length = outputSize;
  bool ok = false;
  try {
    ok = static_cast<std::int32_t>(
             zlib.CallFunc("uncompress", scanlines.data(), &length, compressed.data(), compressed.size())) == 0;
  } catch (const Error&) {
  }
  return std::make_unique<WholeScanlines>(std::move(scanlines), !ok);
}

}  // namespace

IdatReader::IdatReader(const std::vector<IdatChunk>& chunks, std::span<const std::uint8_t> bytes)
    : chunks_(chunks), bytes_(bytes) {}

IdatReader::IdatReader(const std::vector<IdatChunk>& chunks, platform::HANDLE file)
    : chunks_(chunks), file_(file), fromFile_(true) {}

IdatReader::~IdatReader() = default;

void IdatReader::Rewind(std::uint64_t spareZeros) {
  chunk_ = 0;
  within_ = 0;
  spare_ = spareZeros;
}

std::span<const std::uint8_t> IdatReader::Take(std::size_t most, std::uint8_t* into) {
  while (chunk_ < chunks_.size() && within_ == chunks_[chunk_].length) {
    ++chunk_;
    within_ = 0;
  }
  if (chunk_ == chunks_.size() || most == 0) return {};
  const IdatChunk& chunk = chunks_[chunk_];
  const std::int64_t at = chunk.offset + within_;
  if (!fromFile_) {
    const std::size_t k = std::min<std::size_t>(most, chunk.length - within_);
    within_ += static_cast<std::uint32_t>(k);
    return bytes_.subspan(static_cast<std::size_t>(at), k);
  }
  if (!into) {
    if (!fileBuffer_) fileBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kFileBuffer);
    into = fileBuffer_.get();
    most = std::min(most, kFileBuffer);
  }
  const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(most, chunk.length - within_));
  within_ += k;
  if (filePosition_ != at) platform::SetFilePointer(file_, static_cast<std::int32_t>(at), nullptr, platform::FILE_BEGIN);
  std::uint32_t got = 0;
  platform::ReadFile(file_, into, k, &got);
  if (got < k) std::memset(into + got, 0, k - got);
  filePosition_ = got == k ? at + k : -1;
  return {into, k};
}

std::size_t IdatReader::Read(std::uint8_t* to, std::size_t room) {
  std::size_t done = 0;
  while (done < room) {
    const std::span<const std::uint8_t> piece = Take(room - done, to + done);
    if (piece.empty()) break;
    if (piece.data() != to + done) std::memcpy(to + done, piece.data(), piece.size());
    done += piece.size();
  }
  const auto zeros = static_cast<std::size_t>(std::min<std::uint64_t>(spare_, room - done));
  std::memset(to + done, 0, zeros);
  spare_ -= zeros;
  return done + zeros;
}

std::span<const std::uint8_t> IdatReader::NextPiece() { return Take(kFileBuffer, nullptr); }

std::unique_ptr<Scanlines> OwnInflater(IdatReader& input, std::uint64_t inputSize, std::size_t outputSize) {
  return std::make_unique<OwnScanlines>(input, inputSize, outputSize);
}

std::unique_ptr<Scanlines> ZlibInflater(cCDECL& zlib, IdatReader& input, std::uint64_t inputSize,
                                        std::size_t outputSize) {
  auto streaming = std::make_unique<ZlibScanlines>(zlib, input, outputSize);
  if (streaming->Start()) return streaming;
  return Uncompress(zlib, input, inputSize, outputSize);
}

}  // namespace velumor::png
