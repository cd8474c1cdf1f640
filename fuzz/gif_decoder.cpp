// The GIF decoder on arbitrary bytes, read from a non-zero offset inside a larger buffer.
#include <cstdint>
#include <vector>

#include <velumor/decoders/cGIFparser.h>
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velumor;
  std::vector<std::uint8_t> bytes(3, 0xEE);
  bytes.insert(bytes.end(), data, data + size);
  fuzzing::LeakGuard guard;
  cGIFparser().LoadStream(bytes, fuzzing::Host(), 3, static_cast<std::int32_t>(size));
  return 0;
}
