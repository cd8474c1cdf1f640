#pragma once
// Looking into the PNG files the encoder writes: their chunks, their image data, what libpng and
// our own decoder make of them, and images made from pixel lists.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <velumor/image/c32bppDIB.h>

#include "tests/support/pixel_image.h"

namespace velumor::testing {

using Bytes = std::vector<std::uint8_t>;

struct PngChunk {
  std::string type;
  Bytes data;
};

// The chunks after the signature; a gtest failure for a bad signature, framing or CRC.
std::vector<PngChunk> ReadChunks(const Bytes& png);
std::vector<std::string> ChunkTypes(const Bytes& png);
const PngChunk* FindChunk(const std::vector<PngChunk>& chunks, const std::string& type);
// The IHDR colour type, or -1.
int ColourTypeOf(const Bytes& png);
// The inflated IDAT data (the filtered rows).
Bytes FilteredRows(const Bytes& png);
// The filter-type byte of each row.
Bytes FilterTypes(const Bytes& png);

// An image of width x height pixels given top row first. alpha false makes the image opaque
// (its Alpha flag false); true keeps the bytes as given with Alpha true.
std::unique_ptr<c32bppDIB> MakeImage(int width, int height, const std::vector<Bgra>& pixels, bool alpha);
// The image's pixel block, bottom row first, as it is held.
Bytes PixelBlock(const c32bppDIB& image);

// libpng's reading as straight R, G, B, A, top row first, then premultiplied the way the engine
// stores pixels (bottom-up B, G, R, A); false when libpng refuses the data.
bool LibpngPremultiplied(const Bytes& png, int& width, int& height, Bytes& block);
// `pngcheck -v` on the data; false with its output in `report` when it complains.
bool PngcheckAccepts(const Bytes& png, std::string& report);

}  // namespace velumor::testing
