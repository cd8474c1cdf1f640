// The platform picture loader on arbitrary bytes, each picture converted as the loading
// dispatch converts it (icons through the ICO decoder, the rest through the BMP decoder).
#include <cstdint>
#include <span>

#include <velumor/decoders/cBMPparser.h>
#include <velumor/decoders/cICOparser.h>
#include "fuzz/fuzz_support.h"
#include <velumor/platform/error.h>
#include <velumor/platform/picture.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velumor;
  fuzzing::LeakGuard guard;
  const auto picture = platform::OleLoadPicture(std::span(data, size));
  if (!picture) return 0;
  try {
    if (picture->Type() == platform::PICTYPE_ICON) {
      cICOparser().ConvertstdPicTo32bpp(picture.get(), fuzzing::Host());
    } else {
      cBMPparser().ConvertstdPicTo32bpp(picture.get(), fuzzing::Host());
    }
  } catch (const Error&) {
  }
  return 0;
}
