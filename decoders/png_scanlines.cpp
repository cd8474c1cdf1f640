#include "decoders/internal/png_scanlines.h"

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <velumor/platform/cCDECL.h>
#include <velumor/platform/error.h>
#include <velumor/platform/files.h>

namespace velumor::png {
namespace {

constexpr std::size_t kFileBuffer = 64 * 1024;

// Adler-32 as zlib computes it, sixteen bytes a step: the byte sum from SAD, the weighted sum
// (the first byte of a step counts sixteen times) from multiply-adds, reduced once per block.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  constexpr std::uint32_t kBase = 65521;
  constexpr std::size_t kBlock = 5552 / 16 * 16;  // the lane sums stay within 32 bits
  std::uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i firstWeights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i lastWeights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const auto total = [](__m128i x) {
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(x)));
  };
  while (n >= 16) {
    const std::size_t block = std::min(n / 16 * 16, kBlock);
    __m128i sums = zero, earlierSums = zero, weighted = zero;
    for (std::size_t i = 0; i < block; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      earlierSums = _mm_add_epi32(earlierSums, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights),
                                                       _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights)));
    }
    s2 = (s2 + s1 * block + 16 * total(earlierSums) + total(weighted)) % kBase;
    s1 = (s1 + total(sums)) % kBase;
    p += block;
    n -= block;
  }
  for (; n > 0; --n) {
    s1 += *p++;
    s2 += s1;
  }
  return static_cast<std::uint32_t>((s2 % kBase) << 16 | (s1 % kBase));
}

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
// the input fed a chunk at a time. A raised call error counts as a failed stream. Where zlib lets
// the check be turned off, the Adler-32 is computed here instead (several times faster) and
// compared with the trailer at the stream's end, where zlib would have compared it.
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
    if (!started_) return false;
    try {
      ownCheck_ = static_cast<int>(zlib_.CallFunc("inflateValidate", &z_, 0)) == Z_OK;
    } catch (const Error&) {
      ownCheck_ = false;  // an older zlib checks the data itself
    }
    return true;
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
      KeepTail(piece_);
      piece_ = input_.NextPiece();
      z_.next_in = const_cast<Bytef*>(piece_.data());
      z_.avail_in = static_cast<uInt>(piece_.size());
    }
    const Bytef* const out = z_.next_out;
    int status = Z_STREAM_ERROR;
    try {
      status = static_cast<int>(zlib_.CallFunc("inflate", &z_, Z_NO_FLUSH));
    } catch (const Error&) {
    }
    if (ownCheck_ && (status == Z_OK || status == Z_STREAM_END)) {
      adler_ = Adler32(adler_, out, static_cast<std::size_t>(z_.next_out - out));
      if (status == Z_STREAM_END && adler_ != Trailer()) status = Z_DATA_ERROR;
    }
    if (status == Z_STREAM_END) ended_ = true;
    else if (status != Z_OK) failed_ = true;
    return status == Z_OK;
  }

  // The last four input bytes consumed, which at the stream's end are its Adler-32, big-endian;
  // they may lie in earlier pieces.
  void KeepTail(std::span<const std::uint8_t> consumed) {
    for (const std::uint8_t b : consumed.last(std::min<std::size_t>(4, consumed.size()))) tail_ = tail_ << 8 | b;
  }
  std::uint32_t Trailer() {
    KeepTail(piece_.first(piece_.size() - z_.avail_in));
    piece_ = piece_.last(z_.avail_in);
    return tail_;
  }

  cCDECL& zlib_;
  IdatReader& input_;
  std::size_t left_;
  z_stream z_{};
  std::span<const std::uint8_t> piece_;  // the input piece zlib reads from
  std::uint32_t tail_ = 0;
  std::uint32_t adler_ = 1;
  bool ownCheck_ = false;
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
