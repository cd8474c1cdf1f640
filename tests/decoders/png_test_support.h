#pragma once
// Shared by the PNG decoder's tests: one load through each entry point, and the expected pixels
// of a test image worked out from the sample values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velumor/decoders/cPNGparser.h>
#include "tests/support/png_writer.h"

namespace velumor::testing {

struct Decoded {
  bool returned = false;
  PngFailure failure = PngFailure::Ok;
  bool hasImage = false;
  std::int32_t width = 0, height = 0;
  bool alpha = false;
  std::int32_t imageType = 0;
  Bytes pixels;  // bottom-up B, G, R, A as the image object holds them
};

enum class Zlib { Present, Absent };
// The graphics bridge is taken away unless a test asks for it, so that the built-in decoder is
// what runs.
enum class Bridge { Absent, Present };

// Loads through LoadStream (the bytes as a stream at an offset inside a larger array) and checks
// that nothing leaked once the image object is gone.
Decoded DecodeStream(const Bytes& png, Zlib zlib = Zlib::Present, Bridge bridge = Bridge::Absent);
// Writes the bytes to a file and loads through LoadFile.
Decoded DecodeFile(const Bytes& png, Zlib zlib = Zlib::Present, Bridge bridge = Bridge::Absent);

// Premultiplied bottom-up pixels of `image`: the grey ramp for grey, `palette` for colour type 3,
// the tRNS rules for `transparency`, high bytes of 16-bit samples.
Bytes ExpectedPixels(const PngImage& image, const std::optional<Bytes>& palette = std::nullopt,
                     const std::optional<Bytes>& transparency = std::nullopt);

}  // namespace velumor::testing
