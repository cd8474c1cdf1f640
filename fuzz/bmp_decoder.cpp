// The BMP decoder with its platform-loader fallback on arbitrary bytes.
#include <cstdint>
#include <vector>

#include <velumor/decoders/cBMPparser.h>
#include "fuzz/fuzz_support.h"
#include <velumor/platform/error.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velumor;
  const std::vector<std::uint8_t> bytes(data, data + size);
  fuzzing::LeakGuard guard;
  try {
    cBMPparser().LoadStream(bytes, fuzzing::Host(), 0, static_cast<std::int32_t>(size));
  } catch (const Error&) {
    // error 9 for a stream too short for the header fields
  }
  return 0;
}
