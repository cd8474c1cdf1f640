/*
 * Copies a band of rows from a bitmap object into a caller's 24- or 32-bit buffer, or describes
 * the bitmap when no buffer is given. With null bits the header is output; otherwise it is input
 * and sets the depth, width and row order wanted. Scan lines count from the bottom of the image
 * whatever the bitmap's own storage order, and each passes through ConvertRow.
 */
#include <algorithm>
#include <cstring>

#include <velumor/platform/gdi.h>
#include "platform/gdi/internal/gdi_objects.h"

namespace velumor::platform {
namespace {

void ConvertRow(const std::uint8_t* source, int sourceBits, std::uint8_t* out, int outBits, std::int32_t width) {
  if (sourceBits == outBits) {
    std::memcpy(out, source, static_cast<std::size_t>(width) * (outBits / 8));
    return;
  }
  const int in = sourceBits / 8;
  const int step = outBits / 8;
  for (std::int32_t x = 0; x < width; ++x, source += in, out += step) {
    out[0] = source[0];
    out[1] = source[1];
    out[2] = source[2];
    if (step == 4) out[3] = 0;  // a 24-bit source has no fourth byte to give
  }
}

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t startScan, std::uint32_t scanLines, void* bits,
              BITMAPINFO* info, std::uint32_t usage) {
  const Bitmap* source = FindBitmap(bitmap);
  // The DC supplies no pixels, so 0 is accepted, but any other value must name an existing one.
  if (!source || info == nullptr || usage != DIB_RGB_COLORS || (dc != 0 && !FindDC(dc))) return 0;
  BITMAPINFOHEADER& header = info->bmiHeader;
  if (bits == nullptr) {
    header = {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = source->width;
    header.biHeight = source->height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<std::uint16_t>(source->bitsPerPixel);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<std::uint32_t>(source->stride) * static_cast<std::uint32_t>(source->height);
    return source->height;
  }
  const int outBits = header.biBitCount;
  const bool sourceOk = source->bitsPerPixel == 24 || source->bitsPerPixel == 32;
  if (!sourceOk || (outBits != 24 && outBits != 32) || header.biCompression != BI_RGB) return 0;
  if (header.biWidth != source->width || startScan >= static_cast<std::uint32_t>(source->height)) return 0;
  const std::int32_t outRows = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  const std::uint32_t available = static_cast<std::uint32_t>(source->height) - startScan;
  // The smallest limit wins: from a bitmap 100 high, startScan 90 with 20 lines asked for yields
  // at most 10.
  const std::int32_t lines = static_cast<std::int32_t>(
      std::min({scanLines, available, static_cast<std::uint32_t>(outRows)}));
  const std::int64_t outStride = ((static_cast<std::int64_t>(source->width) * outBits + 31) & ~31) / 8;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::int32_t i = 0; i < lines; ++i) {
    const std::int32_t fromBottom = static_cast<std::int32_t>(startScan) + i;
    const std::uint8_t* row = source->RowFromTop(source->height - 1 - fromBottom);
    // A top-down buffer takes the same band upside down: of 10 lines, the lowest goes to row 9.
    const std::int32_t outRow = header.biHeight > 0 ? i : lines - 1 - i;
    ConvertRow(row, source->bitsPerPixel, out + outRow * outStride, outBits, source->width);
  }
  return lines;
}

}  // namespace velumor::platform
