#pragma once
// The PNG form an image is written in: the smallest of indexed, grey (with a transparent level),
// truecolour (with a colour key) and truecolour with alpha that decodes to exactly its pixels,
// and the unfiltered samples in that form, made a row at a time as the filters take them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <velumor/decoders/modParsers.h>

namespace velumor::png_encode {

struct ColourForm {
  int ColorType = 6;
  // -1: no tRNS chunk. Type 0: the transparent grey level; type 2: the key colour (v, v, v) as
  // 0x00BBGGRR; type 3: any other value means TransparencyChunk is due.
  std::int32_t TransparentKey = -1;
  std::vector<std::uint8_t> PaletteChunk;       // R, G, B per entry
  std::vector<std::uint8_t> TransparencyChunk;  // alpha of each leading non-opaque entry
  // Writes the rowBytes samples of one image row (0 = the bottom row of the block) to `out`.
  // It reads the analysed pixels, which must outlive the form.
  std::function<void(std::int32_t row, std::uint8_t* out)> FillRow;
  std::size_t rowBytes = 0;
  int bytesPerPixel = 4;
};

// The straight colour stored for premultiplied colour byte c at alpha a: the smallest value
// that premultiplies back to c, so the file decodes to the very same pixels.
std::uint8_t StraightColour(std::uint8_t c, std::uint8_t a);

// True with an indexed or grey form when the block has at most 256 distinct pixel values.
bool TryPaletteImage(const PixelView& pixels, bool hasAlpha, ColourForm& form);
// Truecolour, keyed when the alpha is two-level and some grey (v, v, v) is unused.
void PrepareTrueColor(const PixelView& pixels, bool hasAlpha, ColourForm& form);

inline ColourForm AnalyseColours(const PixelView& pixels, bool hasAlpha) {
  ColourForm form;
  if (!TryPaletteImage(pixels, hasAlpha, form)) {
    form = ColourForm{};
    PrepareTrueColor(pixels, hasAlpha, form);
  }
  return form;
}

}  // namespace velumor::png_encode
