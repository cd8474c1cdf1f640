// The ICO/CUR decoder on arbitrary bytes; the first byte picks the requested size and depth.
#include <cstdint>
#include <vector>

#include <velumor/decoders/cICOparser.h>
#include "fuzz/fuzz_support.h"
#include <velumor/platform/error.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velumor;
  if (size < 1) return 0;
  static constexpr std::int32_t kSizes[] = {0, 16, 32, 48};
  static constexpr std::int32_t kDepths[] = {32, 24, 8, 1};
  const std::int32_t side = kSizes[data[0] & 3];
  const std::int32_t depth = kDepths[(data[0] >> 2) & 3];
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  fuzzing::LeakGuard guard;
  try {
    std::int32_t length = 0;
    cICOparser parser;
    if (parser.LoadStream(bytes, side, side, &fuzzing::Host(), 0, length, depth, 0)) {
      for (std::int32_t i = 1; i <= parser.IconCount(); ++i) {
        (void)parser.Width(i);
        (void)parser.BitDepth(i);
      }
    }
  } catch (const Error&) {
    // error 9 (entry data outside the stream) and 6 (size sum overflow) are results
  }
  return 0;
}
