// libFuzzer target: the PNG decoder's own inflater fed a piece at a time must accept, reject and
// produce exactly what it does with the whole stream at once, for any bytes, output size, band
// and staging size (small ones make its windows slide all the time).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoders/internal/png_inflate.h"

namespace {

// Hands the input over in pieces whose sizes the fuzzer's bytes choose.
class Pieces : public velumor::png::InflateSource {
 public:
  Pieces(const std::uint8_t* data, std::size_t size, std::uint8_t seed) : data_(data), size_(size), seed_(seed) {}
  std::size_t Read(std::uint8_t* to, std::size_t room) override {
    seed_ = static_cast<std::uint8_t>(seed_ * 37 + 11);
    const std::size_t k = std::min({room, size_ - at_, std::size_t{1} + seed_ % 97});
    std::memcpy(to, data_ + at_, k);
    at_ += k;
    return k;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint8_t seed_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t outputSize = (std::size_t{data[0]} << 8 | data[1]) * 5;  // up to 320 KB
  const std::size_t band = std::size_t{1} << (data[2] % 19);
  const std::size_t staging = 32 + (std::size_t{1} << (data[3] % 17));
  const std::uint8_t* stream = data + 4;
  const std::size_t streamSize = size - 4;

  std::vector<std::uint8_t> whole(outputSize, 0);
  const auto wholeStatus = velumor::png::Inflate({stream, streamSize}, whole);

  Pieces pieces(stream, streamSize, data[2]);
  velumor::png::InflateStream streamed(pieces, streamSize, outputSize, {band, staging});
  std::vector<std::uint8_t> out(outputSize, 0);
  std::size_t at = 0;
  for (std::uint8_t step = data[3]; at < outputSize; step = static_cast<std::uint8_t>(step * 13 + 7)) {
    const std::size_t got = streamed.Read(out.data() + at, std::min<std::size_t>(outputSize - at, 1 + step * 41));
    if (got == 0) break;
    at += got;
  }
  const auto streamedStatus = streamed.Finish();
  if (streamedStatus != wholeStatus) __builtin_trap();
  if (wholeStatus == velumor::png::InflateStatus::Ok && out != whole) __builtin_trap();
  return 0;
}
